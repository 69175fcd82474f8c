#include "choice.h"
#include "commands.h"
#include "console.h"
#include "files.h"
#include "purgereport.h"
#include "storedmessages.h"

namespace {

// Saves the chosen messages of FILE in the target; with purgeAfter, then
// purges them from FILE, never before the target holds them on disk. A kill
// between the two leaves them in both folders, never in neither.
int exportMessages(const QStringList &arguments, const Options &options, bool purgeAfter)
{
    const QString &fileName = arguments.at(0);
    QList<NumberRange> numbers;
    if (const int code = parseNumbers(arguments.mid(1), numbers); code != Success)
        return code;
    if (sameFile(fileName, options.target))
        return fail(Failure, QStringLiteral("%1: is the folder itself").arg(options.target));
    Quillon::MBox box;
    QList<MessageInfo> chosen;
    const Access access = purgeAfter ? Access::Write : Access::Read;
    if (const int code = chooseMessages(box, fileName, numbers, options, access, chosen);
        code != Success)
        return code;
    const qsizetype total = box.entries().size();
    if (!chosen.isEmpty()) {
        if (const int code = copyStoredMessages(box, entriesOf(chosen), options.target, options);
            code != Success)
            return code;
        markFolderChanged();
    }
    // With --json the purge's report is the whole output, so that it parses.
    if (!options.json)
        printLine(QStringLiteral("exported %1 of %2 to %3")
                      .arg(chosen.size())
                      .arg(counted(total, QStringLiteral("message")), options.target));
    return purgeAfter ? purgeChosen(box, chosen, total, options) : Success;
}

} // namespace

int exportCommand(const QStringList &arguments, const Options &options)
{
    if (!options.maildir.isEmpty())
        return exportToMaildir(arguments, options);
    if (!options.emlDirectory.isEmpty())
        return exportToEml(arguments, options);
    return exportMessages(arguments, options, false);
}

int moveCommand(const QStringList &arguments, const Options &options)
{
    return exportMessages(arguments, options, true);
}
