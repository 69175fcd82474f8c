#include "recovery_p.h"

#include "blockmove_p.h"
#include "filesystem_p.h"
#include "journal_p.h"
#include "kernellock_p.h"
#include "logging_p.h"
#include "saverecovery_p.h"
#include "separatorcheck_p.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <memory>
#include <new>
#include <optional>

namespace Quillon {

namespace {

// Why the interrupted write could not be set right now: the journal stays.
Outcome unfinished(const QString &reason, int systemError = 0)
{
    return Outcome::failure(MBox::UnfinishedWriteError, reason, systemError);
}

// The journal no longer fits the folder, for the reason given (another
// program changed the folder after the purge was cut short, or the bytes are
// not where the records say), and applying it could only do harm. It stays,
// for mbox-tool check to report, and the folder is used as it is: the lock
// goes on, so the outcome is a success.
Outcome leavePurgeUnapplied(const QFile &folder, const Journal &journal, const FolderState &now,
                            const char *reason)
{
    qCDebug(QUILLON_MBOX_LOG) << "The interrupted purge of" << folder.fileName()
                              << "cannot be finished:" << reason;
    qCDebug(QUILLON_MBOX_LOG) << "The journal" << journal.fileName() << "does not fit"
                              << folder.fileName() << "(" << now.size
                              << "bytes, the journal expects" << journal.sizeBefore
                              << ") - not applied";
    return {};
}

// Whether the run of appended bytes that the record names is one a purge
// of this journal moves: right after what moved before it, by the plan's gap.
bool isSoundAppendedRun(const Journal &journal, const MoveRun &run)
{
    const quint64 gap = journal.sizeBefore - journal.sizeAfter;
    return run.size > 0 && run.target >= journal.sizeAfter && run.source - run.target == gap
        && run.source <= ~quint64(0) - run.size;
}

// How far the moves had come by the journal's last record, once the block
// it names is done; none when the record is no purge's of this journal.
std::optional<MoveEnds> endsOf(const Journal &journal)
{
    if (journal.sizeAfter >= journal.sizeBefore)
        return std::nullopt;
    const MoveEnds planned {journal.sizeAfter, journal.sizeBefore};
    if (!journal.lastBlock)
        return planned;
    const BlockRecord &block = *journal.lastBlock;
    switch (block.kind) {
    case BlockRecord::PlannedBlock:
        return planned;
    case BlockRecord::AppendedBlock:
        if (!isSoundAppendedRun(journal, block.appendedRun)
            || !BlockMover::fitsRuns({block.appendedRun}, 0, block))
            return std::nullopt;
        return MoveEnds {block.appendedRun.target + block.appendedRun.size,
                         block.appendedRun.source + block.appendedRun.size};
    case BlockRecord::Cut:
        break;
    }
    if (block.ends.moved < journal.sizeAfter || block.ends.moved >= block.ends.source
        || block.ends.source - block.ends.moved != journal.sizeBefore - journal.sizeAfter)
        return std::nullopt;
    return block.ends;
}

// Completes the block in flight at the journal's last record; false, with
// nothing written, when the record does not fit the plan or the bytes are
// no longer where it says. The mover proves every unit of the stretch by its
// hash before it writes any, and writes nothing where one is proven nowhere [J5].
bool finishLastBlock(BlockMover &mover, const Journal &journal)
{
    const BlockRecord &block = *journal.lastBlock;
    mover.continueAfter(block.sequence);
    switch (block.kind) {
    case BlockRecord::PlannedBlock:
        return block.run < quint64(journal.runs.size())
            && BlockMover::fitsRuns(journal.runs, qsizetype(block.run), block)
            && mover.finishStretch(journal.runs, qsizetype(block.run), block);
    case BlockRecord::AppendedBlock:
        return mover.finishStretch({block.appendedRun}, 0, block);
    case BlockRecord::Cut:
        break;
    }
    return true;
}

// The moves after the journal's last record, up to where its run ends.
Outcome moveRest(BlockMover &mover, const Journal &journal)
{
    if (!journal.lastBlock)
        return mover.moveFrom(journal.runs, 0, 0);
    const BlockRecord &block = *journal.lastBlock;
    const quint64 next = block.offsetInRun + block.length;
    switch (block.kind) {
    case BlockRecord::PlannedBlock:
        return mover.moveFrom(journal.runs, qsizetype(block.run), next);
    case BlockRecord::AppendedBlock:
        return mover.moveAppended(block.appendedRun, next);
    case BlockRecord::Cut:
        break;
    }
    return {};
}

// Only the journal's removal was missing: the file was cut at the end of the
// moved bytes, and is that long, or (the cut recorded) longer by what
// another program delivered since, which begins a message where, until the
// cut, the mark begins none.
bool isCutAlready(const Journal &journal, MoveEnds ends, const FolderState &now,
                  SeparatorCheck &check)
{
    if (now.size == ends.moved)
        return true;
    const bool cutRecorded = journal.lastBlock && journal.lastBlock->kind == BlockRecord::Cut;
    return cutRecorded && now.size > ends.moved && check.beginsMessage(ends.moved);
}

// A purge cut short is finished from its journal: the moves the plan and the
// records name, then whatever was appended since, then the cut. Growth of
// the file past where the purge's sources ended is another program's
// delivery only when it begins a message there; the purge's own records
// prove what it moved. A file cut already, to the end of the moved bytes,
// and maybe appended to since, is done. Success when the folder needs
// nothing more now: the purge finished, or its journal left unapplied.
Outcome settleInterruptedPurge(QFile &folder, Journal &journal, const FolderState &now)
{
    const std::optional<MoveEnds> ends = endsOf(journal);
    if (!ends)
        return leavePurgeUnapplied(folder, journal, now, "its last record is none of its purge");
    SeparatorCheck check(folder);
    // The cut was on disk before the journal went [J6]: only the removal was left.
    if (isCutAlready(journal, *ends, now, check))
        return journal.removeSettled();
    if (now.size < ends->source)
        return leavePurgeUnapplied(folder, journal, now,
                                   "the file is shorter than the purge left it");
    if (now.size > ends->source && !check.beginsMessage(ends->source))
        return leavePurgeUnapplied(folder, journal, now,
                                   "what the file grew by since does not begin a message");
    const bool planned = !journal.lastBlock || journal.lastBlock->kind == BlockRecord::PlannedBlock;
    if (planned && !journal.readRuns(now.size))
        return leavePurgeUnapplied(
            folder, journal, now,
            "its plan is no purge's of this file, or cannot be held in memory");
    BlockMover mover(folder.handle(), &journal, journal.seed);
    if (!mover.allocate())
        return unfinished(QStringLiteral("not enough memory to finish the purge"));
    if (journal.lastBlock && !finishLastBlock(mover, journal))
        return leavePurgeUnapplied(folder, journal, now,
                                   "the block in flight is not where its record says");
    // The rest as the purge itself moves it: moved bytes synced, then the cut
    // recorded and synced, the cut synced, then the journal goes [J6].
    const Outcome moved = moveRest(mover, journal);
    const Result<quint64> cut = moved ? mover.finish(*ends) : Result<quint64>(moved);
    if (!cut) {
        qCDebug(QUILLON_MBOX_LOG) << "Cannot finish the interrupted purge of" << folder.fileName()
                                  << cut.status().reason();
        return unfinished(cut.status().reason(), cut.status().systemError());
    }
    qCDebug(QUILLON_MBOX_LOG) << "Finished the interrupted purge of" << folder.fileName();
    return {};
}

bool belongsTo(const Journal &journal, const FolderState &now)
{
    return now.known && now.device == journal.device && now.inode == journal.inode;
}

// A journal is applied only to the file it names [J8]: one that names
// another is left as it is.
void reportForeignJournal(const QFile &folder, const Journal &journal)
{
    qCDebug(QUILLON_MBOX_LOG) << "The journal" << journal.fileName()
                              << "belongs to another file than" << folder.fileName()
                              << "- not applied";
}

// A read-only mailbox can finish nothing. It reads the folder as it is,
// also in the middle of an unfinished write of its own (a purge's messages
// may then be there twice, or one of them torn), and says so; the next lock
// that may write finishes the write.
void readAsItIs(const QFile &folder, Journal &journal)
{
    const Journal::ReadResult read = journal.read(QIODeviceBase::ReadOnly);
    // Never written whole: nothing had changed.
    if (read == Journal::Incomplete)
        return;
    if (read == Journal::Whole) {
        const FolderState now = FolderState::of(folder.handle());
        if (!belongsTo(journal, now)) {
            reportForeignJournal(folder, journal);
            return;
        }
        if (isSettledSave(folder, journal, now))
            return;
    }
    qCDebug(QUILLON_MBOX_LOG) << "The folder" << folder.fileName()
                              << "has an unfinished write, which a read-only mailbox cannot "
                                 "finish: it is read as it is; its journal:"
                              << journal.fileName();
}

// What lies at a journal's place and may not be trusted stays as it is and
// is not read: another user may have put it there, to have this user's
// mailbox empty its folder, wait on a FIFO or write through a link [J8].
QString namePassedOver(const QFile &folder, const Journal &journal)
{
    QStringList named;
    for (const JournalCandidate &candidate : journal.passedOver) {
        qCDebug(QUILLON_MBOX_LOG) << "Passed over" << candidate.fileName
                                  << "at a journal's place of" << folder.fileName() << ":"
                                  << candidate.distrust << "- not a journal to apply";
        named.append(QStringLiteral("passed over %1 at the journal's place: %2")
                         .arg(candidate.fileName, candidate.distrust));
    }
    return named.join(QStringLiteral("; "));
}

Outcome applyJournal(QFile &folder, Journal &journal)
{
    // A writer of this library at work in another process holds the kernel
    // lock until its journal is gone [J11].
    const KernelLock kernelLock(folder.handle());
    if (!kernelLock.isLocked()) {
        qCDebug(QUILLON_MBOX_LOG) << "Cannot take the kernel lock of" << folder.fileName();
        return Outcome::failure(MBox::KernelLockError, QString());
    }
    if (!journal.exists())
        return {};
    switch (journal.read()) {
    case Journal::CannotOpen:
        qCDebug(QUILLON_MBOX_LOG) << "Cannot read the journal" << journal.fileName()
                                  << journal.errorString();
        return unfinished(journal.errorString());
    case Journal::Incomplete:
        // Its header is written last, before anything changes in the folder [J1].
        return journal.removeSettled();
    case Journal::Whole:
        break;
    }
    const FolderState now = FolderState::of(folder.handle());
    // Only to the file it names: device and inode here, the size before in
    // what settles the write [J8].
    if (!belongsTo(journal, now)) {
        reportForeignJournal(folder, journal);
        return {};
    }
    return journal.kind == Journal::PurgeWrite ? settleInterruptedPurge(folder, journal, now)
                                               : settleInterruptedSave(folder, journal, now);
}

} // namespace

Result<QString> settleInterruptedWrite(QFile &folder, bool readOnly)
{
    Journal journal(folder.fileName(), folder.handle());
    const bool found = journal.exists();
    const QString passedOver = namePassedOver(folder, journal);
    if (!found)
        return passedOver;
    if (readOnly) {
        readAsItIs(folder, journal);
        return passedOver;
    }
    const Outcome applied = applyJournal(folder, journal);
    if (applied)
        return passedOver;
    if (applied.error() != MBox::UnfinishedWriteError)
        return applied;
    qCDebug(QUILLON_MBOX_LOG) << "The interrupted write to" << folder.fileName()
                              << "is not set right:" << applied.reason();
    return Outcome::failure(
        MBox::UnfinishedWriteError,
        QStringLiteral("its journal %1 is kept; the next lock that can write the folder "
                       "sets it right (mbox-tool check %2 tells more)")
            .arg(journal.fileName(), folder.fileName()),
        applied.systemError());
}

} // namespace Quillon
