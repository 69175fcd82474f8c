/*
 * Parses the message numbers, lets chooseMessages open the folder and pick the messages, then
 * hands the choice to the dry run's report or to the purge.
 */
#include "choice.h"
#include "commands.h"
#include "console.h"
#include "purgereport.h"

int purgeCommand(const QStringList &arguments, const Options &options)
{
    const QString &fileName = arguments.at(0);
    // Every number is checked before anything is removed.
    QList<NumberRange> numbers;
    if (const int code = parseNumbers(arguments.mid(1), numbers); code != Success)
        return code;
    Quillon::MBox box;
    QList<MessageInfo> chosen;
    if (const int code = chooseMessages(box, fileName, numbers, options,
                                        options.dryRun ? Access::Read : Access::Write, chosen);
        code != Success)
        return code;
    // Counted before the purge, so that the summary tells the folder's size as it was.
    const qsizetype total = box.entries().size();
    if (options.dryRun) {
        // The rows are in chosen already, so printing them need not hold up other users of the
        // folder.
        box.unlock();
        printDryRun(chosen, total, options);
        return Success;
    }
    return purgeChosen(box, chosen, total, options);
}
