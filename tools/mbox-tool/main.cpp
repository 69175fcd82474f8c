#include "commands.h"
#include "console.h"

#include <QCoreApplication>
#include <QHash>

namespace {

struct Command
{
    const char *name;
    const char *synopsis;
    const char *summary;
    int minimumArguments;
    int maximumArguments; // -1: no limit
    int (*run)(const QStringList &, const Options &);
};

const Command commands[] = {
    {"list", "list [--json] FILE",
     "one row per message: number, offset, size, sender, date, subject", 1, 1, listCommand},
    {"show", "show FILE N", "the raw text of message N", 2, 2, showCommand},
    {"headers", "headers FILE N", "the separator line and header block of message N", 2, 2,
     headersCommand},
    {"append", "append FILE [MESSAGE_FILE]",
     "append a message (standard input without MESSAGE_FILE)", 1, 2, appendCommand},
    {"copy", "copy FILE TARGET", "copy the folder to TARGET, which must not exist", 2, 2,
     copyCommand},
    {"purge", "purge FILE N...", "remove messages in place and print where the others moved", 2, -1,
     purgeCommand},
    {"check", "check FILE", "report what other mbox programs could trip over", 1, 1, checkCommand},
};

const char globalOptions[] = "Options:\n"
                             "  --lock=lockfile|dotlock|dotlock-privileged|none   how to lock the "
                             "folder (default none)\n"
                             "  --read-only   never change the folder\n"
                             "  --help        this text, or a command's with COMMAND --help\n"
                             "  --version     the version\n";

QString toolHelp()
{
    QString text = QStringLiteral("usage: mbox-tool [OPTIONS] COMMAND ARGS...\n\nCommands:\n");
    for (const Command &command : commands)
        text += QStringLiteral("  %1\n      %2\n")
                    .arg(QLatin1String(command.synopsis), QLatin1String(command.summary));
    return text + QLatin1Char('\n') + QLatin1String(globalOptions)
        + QStringLiteral("\nMessages are numbered from 1 in file order.");
}

QString commandHelp(const Command &command)
{
    return QStringLiteral("usage: mbox-tool [OPTIONS] %1\n%2\n\n%3")
        .arg(QLatin1String(command.synopsis), QLatin1String(command.summary),
             QLatin1String(globalOptions))
        .trimmed();
}

const Command *findCommand(const QString &name)
{
    for (const Command &command : commands) {
        if (name == QLatin1String(command.name))
            return &command;
    }
    return nullptr;
}

bool parseLockType(const QString &value, Quillon::MBox::LockType &lockType)
{
    static const QHash<QString, Quillon::MBox::LockType> names = {
        {QStringLiteral("lockfile"), Quillon::MBox::LockfileProgram},
        {QStringLiteral("dotlock"), Quillon::MBox::DotlockProgram},
        {QStringLiteral("dotlock-privileged"), Quillon::MBox::DotlockProgramPrivileged},
        {QStringLiteral("none"), Quillon::MBox::NoLocking},
    };
    const auto found = names.constFind(value);
    if (found == names.cend())
        return false;
    lockType = *found;
    return true;
}

struct Invocation
{
    Options options;
    QStringList positional;
    bool help = false;
    bool version = false;
};

// Options may stand anywhere; "--" ends them, so that a file named "-x" can be given.
int parseArguments(const QStringList &arguments, Invocation &invocation)
{
    bool optionsEnded = false;
    for (const QString &argument : arguments) {
        if (optionsEnded || !argument.startsWith(QLatin1Char('-'))
            || argument == QLatin1String("-")) {
            invocation.positional.append(argument);
        } else if (argument == QLatin1String("--")) {
            optionsEnded = true;
        } else if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            invocation.help = true;
        } else if (argument == QLatin1String("--version")) {
            invocation.version = true;
        } else if (argument == QLatin1String("--read-only")) {
            invocation.options.readOnly = true;
        } else if (argument == QLatin1String("--json")) {
            invocation.options.json = true;
        } else if (argument.startsWith(QLatin1String("--lock="))) {
            if (!parseLockType(argument.mid(7), invocation.options.lockType))
                return fail(UsageError,
                            QStringLiteral("unknown lock type '%1'").arg(argument.mid(7)));
        } else {
            return fail(UsageError,
                        QStringLiteral("unknown option '%1' (see mbox-tool --help)").arg(argument));
        }
    }
    return Success;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    Invocation invocation;
    if (const int code = parseArguments(app.arguments().mid(1), invocation); code != Success)
        return code;

    if (invocation.version) {
        printLine(QStringLiteral("mbox-tool " MBOX_TOOL_VERSION));
        return Success;
    }
    if (invocation.positional.isEmpty()) {
        if (invocation.help) {
            printLine(toolHelp());
            return Success;
        }
        return fail(UsageError, QStringLiteral("no command given (see mbox-tool --help)"));
    }

    const Command *command = findCommand(invocation.positional.first());
    if (!command)
        return fail(UsageError,
                    QStringLiteral("unknown command '%1' (see mbox-tool --help)")
                        .arg(invocation.positional.first()));
    if (invocation.help) {
        printLine(commandHelp(*command));
        return Success;
    }
    const QStringList arguments = invocation.positional.mid(1);
    if (arguments.size() < command->minimumArguments
        || (command->maximumArguments >= 0 && arguments.size() > command->maximumArguments))
        return fail(UsageError,
                    QStringLiteral("usage: mbox-tool %1").arg(QLatin1String(command->synopsis)));
    if (invocation.options.json && command->run != listCommand)
        return fail(UsageError, QStringLiteral("--json goes with list only"));
    return command->run(arguments, invocation.options);
}
