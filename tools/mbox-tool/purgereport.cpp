/*
 * Carries out a purge, or describes one, and reports it as text or JSON. A real purge collects the
 * moves of the messages that stay, gives up the folder's lock and only then prints. A dry run
 * works from the chosen rows alone and never touches the box. Both reports take the total from
 * their caller, who must have counted it before the purge.
 */
#include "purgereport.h"

#include "choice.h"
#include "console.h"
#include "messagetable.h"
#include "progress.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

using Moves = QList<QPair<Quillon::MBoxEntry, Quillon::MBoxEntry>>;

QJsonArray numbersOf(const QList<MessageInfo> &chosen)
{
    QJsonArray numbers;
    for (const MessageInfo &info : chosen)
        numbers.append(qint64(info.number));
    return numbers;
}

// Each move pairs a message's entry before the purge with its entry after it, so "from" is the old
// offset and "to" the new one.
void printJson(const QList<MessageInfo> &chosen, qsizetype total, const Moves &moves)
{
    QJsonArray moved;
    for (const auto &move : moves)
        moved.append(QJsonObject {{QStringLiteral("from"), qint64(move.first.messageOffset())},
                                  {QStringLiteral("to"), qint64(move.second.messageOffset())}});
    const QJsonObject report {{QStringLiteral("purged"), numbersOf(chosen)},
                              {QStringLiteral("messages"), qint64(total)},
                              {QStringLiteral("moves"), moved}};
    writeBytes(QJsonDocument(report).toJson());
}

} // namespace

int purgeChosen(Quillon::MBox &box, const QList<MessageInfo> &chosen, qsizetype total,
                const Options &options)
{
    Moves moves;
    // With nothing chosen the folder is left alone, but the summary still comes, as "purged 0 of
    // 10 messages; 0 moved".
    if (!chosen.isEmpty()) {
        // Its scope ends with this block, so the status line is gone before the report is printed.
        const SlowWorkNotice notice(QStringLiteral("purging %1").arg(box.fileName()));
        if (!box.purge(entriesOf(chosen), &moves))
            return fail(Failure, QStringLiteral("%1: purge failed").arg(box.fileName()));
        // Reached only after a purge that succeeded and had messages to remove.
        markFolderChanged();
    }
    box.unlock();
    // The JSON lists the moves with or without --verbose, which matters to the text output alone.
    if (options.json)
        return printJson(chosen, total, moves), Success;
    if (options.verbose) {
        for (const auto &move : std::as_const(moves))
            printLine(QStringLiteral("moved %1 -> %2")
                          .arg(move.first.messageOffset())
                          .arg(move.second.messageOffset()));
    }
    printLine(QStringLiteral("purged %1 of %2; %3 moved")
                  .arg(chosen.size())
                  .arg(counted(total, QStringLiteral("message")))
                  .arg(moves.size()));
    return Success;
}

void printDryRun(const QList<MessageInfo> &chosen, qsizetype total, const Options &options)
{
    if (options.json) {
        // The key differs from the "purged" of a real run, so that a program reading the report
        // can tell the two apart.
        const QJsonObject report {{QStringLiteral("wouldPurge"), numbersOf(chosen)},
                                  {QStringLiteral("messages"), qint64(total)},
                                  {QStringLiteral("rows"), jsonRows(chosen)}};
        writeBytes(QJsonDocument(report).toJson());
        return;
    }
    printTable(chosen);
    printLine(QStringLiteral("would purge %1 of %2")
                  .arg(chosen.size())
                  .arg(counted(total, QStringLiteral("message"))));
}
