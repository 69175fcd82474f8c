/*
 * Turns the command line into one call of a command function and its result into the exit code.
 * parseArguments() sorts the words into options and positional arguments, the first of which names
 * a row of the command table. That row supplies the help text, the limits on the number of
 * arguments, the options that may go with the command, and the function to run. The checks come
 * before the call, so a usage error found here leaves the folder untouched. After the call, a
 * failed output can still change the outcome.
 */
#include "commands.h"
#include "console.h"

#include <quillon/filenames.h>

#include <QCoreApplication>
#include <QHash>

namespace {

// The options beyond the global ones that a command takes.
enum Accepts {
    // Each value is a bit of its own, so that a command's row can join several with | and a check
    // can test one with &.
    NoMore = 0,
    Json = 1,
    Filtering = 2,
    Verbose = 4,
    DryRun = 8,
    Target = 16,
    NeedsChoice = 32, // numbers or filters: never every message by default
    FromStandardInput = 64, // FILE may be "-": the command only reads it
    SplitBy = 128,
    FileTargets = 256, // --maildir, --eml
};

// The help texts and the checks in main() are driven by these rows, so a new command needs a row
// here and, for a new kind of option, a bit in Accepts and a case in acceptsOf().
struct Command
{
    const char *name;
    const char *synopsis;
    const char *summary;
    // Counts what follows the command's name, so FILE is the first. main() takes the first
    // argument without a test for an empty list and relies on this being at least 1.
    int minimumArguments;
    int maximumArguments; // -1: no limit
    int accepts; // Accepts
    int (*run)(const QStringList &, const Options &);
};

// toolHelp() prints the rows in this order. The synopsis also serves as the usage message when
// arguments are missing or too many, so it has to agree with the limits and bits beside it.
const Command commands[] = {
    {"list", "list [--json|--verbose] FILE [N...] [FILTERS]",
     "one row per message: number, date, sender, size, subject (and offset in a pipe)", 1, -1,
     Json | Verbose | Filtering | FromStandardInput, listCommand},
    {"count", "count FILE [N...] [FILTERS]", "the number of messages chosen", 1, -1,
     Filtering | FromStandardInput, countCommand},
    {"show", "show FILE N... [FILTERS]",
     "the text of the message; of several, an mbox folder of them", 1, -1,
     NeedsChoice | Filtering | FromStandardInput, showCommand},
    {"headers", "headers FILE N... [FILTERS]", "the separator line and header block of messages", 1,
     -1, NeedsChoice | Filtering | FromStandardInput, headersCommand},
    {"append", "append FILE [MESSAGE_FILE]",
     "append a message (standard input without MESSAGE_FILE, or with -); FILE is made when "
     "missing",
     1, 2, NoMore, appendCommand},
    {"import", "import FILE SOURCE",
     "append every message of the folder SOURCE (- for one read from standard input), or of the "
     "Maildir or directory of .eml files SOURCE",
     2, 2, NoMore, importCommand},
    {"export", "export FILE [N...] [FILTERS] --to TARGET",
     "append messages to the folder TARGET, made when missing; with --maildir DIR or --eml DIR "
     "in place of --to, write them into the Maildir DIR or as DIR/N.eml",
     1, -1, NeedsChoice | Filtering | Target | FileTargets, exportCommand},
    {"move", "move FILE [N...] [FILTERS] --to TARGET [--verbose|--json]",
     "export, then purge what TARGET holds now", 1, -1,
     NeedsChoice | Filtering | Target | Verbose | Json, moveCommand},
    {"copy", "copy FILE TARGET", "copy the folder to TARGET, which must not exist", 2, 2, NoMore,
     copyCommand},
    {"purge", "purge FILE [N...] [FILTERS] [--dry-run] [--verbose|--json]",
     "remove messages in place and print a summary", 1, -1,
     NeedsChoice | Filtering | Verbose | Json | DryRun, purgeCommand},
    {"split", "split FILE [N...] [FILTERS] --by year|month --to DIR",
     "append each message to DIR/YYYY.mbox or DIR/YYYY-MM.mbox by its Date field (undated.mbox "
     "without one); DIR is made when missing",
     1, -1, Filtering | Target | SplitBy, splitCommand},
    {"check", "check FILE", "report what other mbox programs could trip over", 1, 1,
     FromStandardInput, checkCommand},
};

const char globalOptions[]
    = "Options:\n"
      "  --lock=lockfile|dotlock|dotlock-privileged|none   how to lock the folder (default "
      "none)\n"
      "  --read-only   never change the folder\n"
      "  --help        this text, or a command's with COMMAND --help\n";

const char standardInputHelp[] = "FILE may be - for a folder read from standard input.\n";

// Rows go out as they are read, with no copy of them kept: the lock ends with
// the reading, which waits for whoever reads the rows.
const char listLockHelp[]
    = "With --lock, the lock is held until the last message is read, and rows are written as\n"
      "they are read: a reader that stops reading them, as a pager does, holds the lock\n"
      "meanwhile. Write the rows to a file to hold it only as long as the reading takes.\n";

const char choiceHelp[]
    = "N: a number from 1, a range 3-7, 5- (to the end), last, last-2, or lists 1,4,9.\n"
      "FILTERS (one kind given more than once: any of them; different kinds: all):\n"
      "  --from TEXT, --subject TEXT   in the decoded field, any case\n"
      "  --since DATE, --before DATE   YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS], local time\n"
      "  --grep REGEX                  over the header block\n"
      "  --body REGEX                  over the text after the header block\n";

QString toolHelp()
{
    QString text = QStringLiteral("usage: mbox-tool [OPTIONS] COMMAND ARGS...\n\nCommands:\n");
    for (const Command &command : commands)
        text += QStringLiteral("  %1\n      %2\n")
                    .arg(QLatin1String(command.synopsis), QLatin1String(command.summary));
    // --version is added here and not in globalOptions, since that text also ends the help of a
    // single command.
    return text + QLatin1Char('\n') + QLatin1String(globalOptions)
        + QStringLiteral("  --version     the version\n\n") + QLatin1String(choiceHelp)
        + QStringLiteral("list, count, show, headers and check: ")
        + QLatin1String(standardInputHelp)
        + QStringLiteral("\nMessages are numbered from 1 in file order.");
}

// What the options beyond the global ones do, for the commands that take them.
QString commandOptionsHelp(const Command &command)
{
    // list gives --verbose and --json another meaning than the commands that change a folder, so
    // their texts depend on the name and not on the bits alone.
    const bool list = QLatin1String(command.name) == QLatin1String("list");
    QString text;
    // Tested before Target because split has both bits, and its --to names a directory instead of
    // a folder.
    if (command.accepts & SplitBy)
        text += QStringLiteral("  --to DIR      the directory that gets the folders, made when "
                               "missing\n"
                               "  --by year|month   one folder a year or a month\n");
    else if (command.accepts & Target)
        text += QStringLiteral(
            "  --to TARGET   the folder that gets the messages, made when missing\n");
    if (command.accepts & FileTargets)
        text += QStringLiteral("  --maildir DIR   the Maildir that gets the messages, made when "
                               "missing\n"
                               "  --eml DIR       the directory that gets them as N.eml, made when "
                               "missing\n");
    if (command.accepts & DryRun)
        text += QStringLiteral("  --dry-run     only say what would go\n");
    if (command.accepts & Verbose)
        text += list
            ? QStringLiteral("  --verbose     on a terminal, the offset and the exact size too\n")
            : QStringLiteral(
                "  --verbose     each message moved in FILE, with its old and new offset\n");
    if (command.accepts & Json)
        text += list
            ? QStringLiteral("  --json        the rows as one JSON array, every field whole\n")
            : QStringLiteral("  --json        the report as one JSON object\n");
    return text;
}

// Only what the command takes.
QString commandHelp(const Command &command)
{
    QString text = QStringLiteral("usage: mbox-tool [OPTIONS] %1\n%2\n\n")
                       .arg(QLatin1String(command.synopsis), QLatin1String(command.summary));
    // The options text is empty for commands such as copy, which take global options alone; the
    // test keeps a stray blank line out of their help.
    if (const QString options = commandOptionsHelp(command); !options.isEmpty())
        text += options + QLatin1Char('\n');
    if (QLatin1String(command.name) == QLatin1String("list"))
        text += QLatin1String(listLockHelp);
    if (command.accepts & FromStandardInput)
        text += QLatin1String(standardInputHelp);
    if (command.accepts & Filtering)
        text += QLatin1String(choiceHelp);
    // trimmed() takes off the line feed that ends the global options, as the text is handed to
    // printLine().
    return (text + QLatin1Char('\n') + QLatin1String(globalOptions)).trimmed();
}

const Command *findCommand(const QString &name)
{
    for (const Command &command : commands) {
        if (name == QLatin1String(command.name))
            return &command;
    }
    return nullptr;
}

// The names must match exactly, in lower case. For an unknown name lockType keeps its old value
// and the caller reports the error.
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
    // Kept apart from options because a value there does not tell which option set it, and
    // checkCommandOptions() has to name the one that does not fit.
    QStringList given; // options beyond the global ones, as named
    bool help = false;
    bool version = false;
};

// The options that take a value, as "--from TEXT" or "--from=TEXT".
int setValueOption(const QString &name, const QString &value, Options &options)
{
    // Filters go first and may be given repeatedly, as each is added to the list; for the options
    // below, a later value replaces an earlier one.
    if (isFilterOption(name))
        return addFilter(name, value, options.filters);
    if (name == QLatin1String("--to"))
        options.target = value;
    else if (name == QLatin1String("--maildir"))
        options.maildir = value;
    else if (name == QLatin1String("--eml"))
        options.emlDirectory = value;
    else if (name == QLatin1String("--by")) {
        // Checked while parsing, so a wrong value is reported even for a command that does not
        // take --by.
        if (value != QLatin1String("year") && value != QLatin1String("month"))
            return fail(UsageError,
                        QStringLiteral("--by takes year or month, not '%1'").arg(value));
        options.splitBy = value;
    } else if (name == QLatin1String("--lock")) {
        if (!parseLockType(value, options.lockType))
            return fail(UsageError, QStringLiteral("unknown lock type '%1'").arg(value));
    }
    return Success;
}

// Tells parseArguments() whether the next word belongs to the option. A name listed here also
// needs a branch in setValueOption(), which reports Success for one it does not know.
bool takesValue(const QString &name)
{
    static const QStringList names = {"--to", "--maildir", "--eml", "--by", "--lock"};
    return isFilterOption(name) || names.contains(name);
}

// Gets the whole argument and is called just for those without an equals sign, so "--json=1" is
// refused before it comes here.
int setFlag(const QString &argument, Invocation &invocation)
{
    if (argument == QLatin1String("--help") || argument == QLatin1String("-h"))
        invocation.help = true;
    else if (argument == QLatin1String("--version"))
        invocation.version = true;
    else if (argument == QLatin1String("--read-only"))
        invocation.options.readOnly = true;
    else if (argument == QLatin1String("--json"))
        invocation.options.json = true;
    else if (argument == QLatin1String("--verbose"))
        invocation.options.verbose = true;
    else if (argument == QLatin1String("--dry-run"))
        invocation.options.dryRun = true;
    else
        return fail(UsageError,
                    QStringLiteral("unknown option '%1' (see mbox-tool --help)").arg(argument));
    return Success;
}

// Options may stand anywhere; "--" ends them, so that a file named "-x" can be given.
int parseArguments(const QStringList &arguments, Invocation &invocation)
{
    bool optionsEnded = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // A lone "-" stands for standard input and is positional, like all that follows "--".
        if (optionsEnded || !argument.startsWith(QLatin1Char('-'))
            || argument == QLatin1String("-")) {
            invocation.positional.append(argument);
            continue;
        }
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        // Split at the first equals sign, so the value may hold more of them: "--subject=a=b"
        // gives the name "--subject" and the value "a=b".
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        const QString name = equals < 0 ? argument : argument.left(equals);
        int code = Success;
        // --lock takes its value after an equals sign only. In "--lock dotlock" it goes to
        // setFlag(), which does not know it and reports an unknown option, so the next word is not
        // mistaken for its value.
        if (!takesValue(name) || (name == QLatin1String("--lock") && equals < 0)) {
            code = equals < 0 ? setFlag(argument, invocation)
                              : fail(UsageError,
                                     QStringLiteral("unknown option '%1' (see "
                                                    "mbox-tool --help)")
                                         .arg(argument));
        } else if (equals >= 0) {
            code = setValueOption(name, argument.mid(equals + 1), invocation.options);
        } else if (i + 1 < arguments.size()) {
            // The next word is taken as it is, even when it begins with a dash, and ++i keeps the
            // loop from reading it again: "--subject -x" searches for "-x".
            code = setValueOption(name, arguments.at(++i), invocation.options);
        } else {
            code = fail(UsageError, QStringLiteral("%1 needs a value").arg(name));
        }
        if (code != Success)
            return code;
        // The global options go with any command, so they are left out of the list that is checked
        // against the command's bits.
        if (name != QLatin1String("--lock") && name != QLatin1String("--read-only")
            && name != QLatin1String("--help") && name != QLatin1String("-h")
            && name != QLatin1String("--version"))
            invocation.given.append(name);
    }
    return Success;
}

// Expects a name that parseArguments() has accepted. What matches none of the tests is a filter
// option, so a new option without a test here would be let through wherever filters are.
int acceptsOf(const QString &option)
{
    if (option == QLatin1String("--json"))
        return Json;
    if (option == QLatin1String("--verbose"))
        return Verbose;
    if (option == QLatin1String("--dry-run"))
        return DryRun;
    if (option == QLatin1String("--to"))
        return Target;
    if (option == QLatin1String("--by"))
        return SplitBy;
    if (option == QLatin1String("--maildir") || option == QLatin1String("--eml"))
        return FileTargets;
    return Filtering;
}

// Every option must be one that the command takes, and export and move need --to.
int checkCommandOptions(const Command &command, const Invocation &invocation)
{
    for (const QString &option : invocation.given) {
        // "count --json FILE" stops here: the row of count has the bits Filtering and
        // FromStandardInput, and Json is neither.
        if (!(command.accepts & acceptsOf(option)))
            return fail(
                UsageError,
                QStringLiteral("%1 does not go with %2").arg(option, QLatin1String(command.name)));
    }
    const Options &options = invocation.options;
    // An empty value, as in "--to=", counts as no target, so a command that needs one answers with
    // its usage.
    const int targets = int(!options.target.isEmpty()) + int(!options.maildir.isEmpty())
        + int(!options.emlDirectory.isEmpty());
    if (targets > 1)
        return fail(UsageError, QStringLiteral("--to, --maildir and --eml exclude each other"));
    // The positional words still include the command's name, so a message number is the third:
    // "show FILE" has two and no choice, "show FILE 3" has three.
    const bool noChoice = invocation.positional.size() < 3 && !invocation.options.filters.any();
    // Any one of the three target options satisfies Target here; the loop above has already
    // refused --maildir and --eml for commands other than export.
    if (((command.accepts & Target) && targets == 0)
        || ((command.accepts & SplitBy) && invocation.options.splitBy.isEmpty())
        || ((command.accepts & NeedsChoice) && noChoice))
        return fail(UsageError,
                    QStringLiteral("usage: mbox-tool %1").arg(QLatin1String(command.synopsis)));
    if (invocation.options.json && invocation.options.verbose)
        return fail(UsageError, QStringLiteral("--json and --verbose exclude each other"));
    return Success;
}

} // namespace

int main(int argc, char *argv[])
{
    // Made before any text is handled: on Unix it sets the locale from the environment, and
    // inLocaleEncoding() looks up the character set once and keeps it.
    const QCoreApplication app(argc, argv);
    // From the command line's bytes: the application's list replaces bytes
    // that are not UTF-8, and a file name must keep them all.
    QStringList arguments;
    // Starts at 1 to pass over the program's own name.
    for (int i = 1; i < argc; ++i)
        arguments.append(Quillon::FileNames::decodeName(argv[i]));
    Invocation invocation;
    if (const int code = parseArguments(arguments, invocation); code != Success)
        return code;

    // Answered before a command is looked up, so --version works with no command or an unknown
    // one; an error in the options still comes first.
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
    // Help comes before the arguments are counted, so that "purge --help" works without a FILE.
    if (invocation.help) {
        printLine(commandHelp(*command));
        return Success;
    }
    const QStringList commandArguments = invocation.positional.mid(1);
    // With a maximum of -1 the upper limit is not tested, as for commands that take a list of
    // message numbers.
    if (commandArguments.size() < command->minimumArguments
        || (command->maximumArguments >= 0 && commandArguments.size() > command->maximumArguments))
        return fail(UsageError,
                    QStringLiteral("usage: mbox-tool %1").arg(QLatin1String(command->synopsis)));
    // A folder that comes through a pipe can be read, not changed.
    if (isStandardInput(commandArguments.first()) && !(command->accepts & FromStandardInput))
        return fail(UsageError,
                    QStringLiteral("%1 does not read its folder from standard input (for a file "
                                   "named -, write ./-)")
                        .arg(QLatin1String(command->name)));
    // Left until the number of arguments is known to fit, so a missing FILE is reported before an
    // option that does not go with the command.
    if (const int code = checkCommandOptions(*command, invocation); code != Success)
        return code;
    // The run's code is kept, because a failed output matters only after a success; a command that
    // failed returns its own code.
    const int code = command->run(commandArguments, invocation.options);
    // A listing cut short by a full disk or a closed pipe is no success; a
    // change that was made is one, or a second run would act on moved numbers.
    if (code == Success && outputFailed()) {
        if (folderChanged())
            return fail(Success,
                        QStringLiteral("the folder was changed, but the report "
                                       "cannot be written"));
        return fail(Failure, QStringLiteral("cannot write the output"));
    }
    return code;
}
