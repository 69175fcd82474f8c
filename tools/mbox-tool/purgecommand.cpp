#include "commands.h"
#include "console.h"

int purgeCommand(const QStringList &arguments, const Options &options)
{
    Quillon::MBox box;
    if (const int code = openFolder(box, arguments.at(0), options, Access::Write); code != Success)
        return code;

    // Every number is checked before anything is removed.
    QList<Quillon::MBoxEntry> doomed;
    for (const QString &number : arguments.mid(1)) {
        Quillon::MBoxEntry entry;
        if (const int code = entryNumbered(box, number, entry); code != Success)
            return code;
        doomed.append(entry);
    }

    QList<QPair<Quillon::MBoxEntry, Quillon::MBoxEntry>> moves;
    if (!box.purge(doomed, &moves))
        return fail(Failure, QStringLiteral("%1: purge failed").arg(arguments.at(0)));
    for (const auto &move : std::as_const(moves))
        printLine(QStringLiteral("moved %1 -> %2")
                      .arg(move.first.messageOffset())
                      .arg(move.second.messageOffset()));
    return Success;
}
