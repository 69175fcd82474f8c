/*
 * Carries out the list and count commands on a folder opened through openForWalk(). list passes
 * the fields of each chosen message to a row writer as walkChosen() reaches it, and a row that
 * cannot be written stops the walk. count needs a walk for filters alone; without them it works
 * from the message numbers and the number of entries. Both unlock the box before their last
 * output.
 */
#include "choice.h"
#include "commands.h"
#include "console.h"
#include "messagetable.h"

int listCommand(const QStringList &arguments, const Options &options)
{
    Quillon::MBox box;
    Walk walk;
    walk.detail = Detail::Fields;
    walk.rowsOnTerminal = true;
    walk.countsAttachments = options.json;
    if (const int code = openForWalk(box, arguments, options, walk); code != Success)
        return code;
    RowWriter rows(RowWriter::formatFor(options.json), columnLimitsOf(box.entries()),
                   options.verbose);
    const int code
        = walkChosen(box, arguments.at(0), walk, options, [&rows](const MessageInfo &row) {
              // A reader that went away ends the walk.
              return rows.write(row) ? int(Success)
                                     : fail(Failure, QStringLiteral("cannot write the output"));
          });
    box.unlock();
    if (code == Success)
        rows.finish();
    return code;
}

int countCommand(const QStringList &arguments, const Options &options)
{
    Quillon::MBox box;
    Walk walk;
    if (const int code = openForWalk(box, arguments, options, walk); code != Success)
        return code;
    qsizetype count = 0;
    if (!options.filters.any()) {
        // The numbers alone: no message is read.
        QList<IndexSpan> spans;
        const int code
            = resolveNumbers(walk.numbers, box.entries().size(), shownName(arguments.at(0)), spans);
        if (code != Success)
            return code;
        // The size comes from the spans: with 10 entries, the choice 3-7 counts 5 without a look
        // at the messages.
        count = indexCount(spans);
    } else {
        const int code
            = walkChosen(box, arguments.at(0), walk, options, [&count](const MessageInfo &) {
                  ++count;
                  return int(Success);
              });
        if (code != Success)
            return code;
    }
    // Unlocked before printing, so that a slow reader of the output does not prolong the lock.
    box.unlock();
    printLine(QString::number(count));
    return Success;
}
