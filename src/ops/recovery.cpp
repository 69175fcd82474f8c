#include "recovery_p.h"

#include "blockmove_p.h"
#include "journal_p.h"
#include "kernellock_p.h"
#include "logging_p.h"
#include "saverecovery_p.h"

#include <QFile>
#include <QStringList>

namespace Quillon {

namespace {

// Another program changed the folder after the write was cut short: the
// journal no longer fits it, and applying it could only do harm. It stays,
// for mbox-tool check to report, and the folder is used as it is.
bool notApplied(const QFile &folder, const Journal &journal, const FolderState &now)
{
    qCDebug(QUILLON_MBOX_LOG) << "The journal" << journal.fileName() << "does not fit"
                              << folder.fileName() << "(" << now.size
                              << "bytes, the journal expects" << journal.sizeBefore
                              << ") - not applied";
    return true;
}

// The runs as a purge plans them: in file order, each moving down, their
// targets one after the other up to the new end, all inside the old file.
// Any other plan is no journal of ours, and nothing may be read or written
// for it.
bool isSoundPlan(const Journal &journal)
{
    const QList<MoveRun> &runs = journal.runs;
    if (runs.isEmpty() || journal.sizeAfter >= journal.sizeBefore)
        return false;
    for (qsizetype i = 0; i < runs.size(); ++i) {
        const MoveRun &run = runs.at(i);
        if (run.size == 0 || run.size > journal.sizeBefore
            || run.source > journal.sizeBefore - run.size || run.target >= run.source)
            return false;
        if (i > 0) {
            const MoveRun &previous = runs.at(i - 1);
            if (run.target != previous.target + previous.size
                || run.source < previous.source + previous.size)
                return false;
        }
    }
    return runs.last().target + runs.last().size == journal.sizeAfter;
}

bool finishPurge(QFile &folder, Journal &journal, const FolderState &now)
{
    // Cut already: only the journal's removal was missing.
    if (now.size == journal.sizeAfter)
        return journal.remove();
    if (now.size != journal.sizeBefore || !isSoundPlan(journal))
        return notApplied(folder, journal, now);
    BlockMover mover(folder.handle(), &journal, journal.seed);
    if (!mover.allocate())
        return false;
    qsizetype run = 0;
    quint64 offsetInRun = 0;
    if (journal.lastBlock) {
        const BlockRecord &block = *journal.lastBlock;
        if (!BlockMover::fitsPlan(journal.runs, block) || !mover.finishBlock(journal.runs, block))
            return notApplied(folder, journal, now);
        mover.continueAfter(block.sequence);
        run = qsizetype(block.run);
        offsetInRun = block.offsetInRun + block.length;
    }
    if (!mover.moveFrom(journal.runs, run, offsetInRun) || !mover.cutAt(journal.sizeAfter)) {
        qCDebug(QUILLON_MBOX_LOG) << "Cannot finish the interrupted purge of" << folder.fileName()
                                  << folder.errorString();
        return false;
    }
    qCDebug(QUILLON_MBOX_LOG) << "Finished the interrupted purge of" << folder.fileName();
    return true;
}

bool belongsTo(const Journal &journal, const FolderState &now)
{
    return now.known && now.device == journal.device && now.inode == journal.inode;
}

bool notItsOwn(const QFile &folder, const Journal &journal)
{
    qCDebug(QUILLON_MBOX_LOG) << "The journal" << journal.fileName()
                              << "belongs to another file than" << folder.fileName()
                              << "- not applied";
    return true;
}

// A read-only mailbox can finish nothing. It may read the folder as it is
// when the journal there is not its own, or was never written whole (then
// nothing changed), not in the middle of its own unfinished write.
bool mayReadAsItIs(const QFile &folder, Journal &journal)
{
    switch (journal.read(QIODeviceBase::ReadOnly)) {
    case Journal::Incomplete:
        return true;
    case Journal::Whole: {
        const FolderState now = FolderState::of(folder.handle());
        if (!belongsTo(journal, now))
            return notItsOwn(folder, journal);
        if (isSettledSave(folder, journal, now))
            return true;
        break;
    }
    case Journal::CannotOpen:
        break;
    }
    qCDebug(QUILLON_MBOX_LOG) << "The folder" << folder.fileName()
                              << "has an unfinished write, which a read-only mailbox cannot "
                                 "finish; its journal:"
                              << journal.fileName();
    return false;
}

// What lies at a journal's place and may not be trusted stays as it is and
// is not read: another user may have put it there, to have this user's
// mailbox empty its folder, wait on a FIFO or write through a link.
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

MBox::Error unfinishedUnless(bool setRight)
{
    return setRight ? MBox::NoError : MBox::UnfinishedWriteError;
}

} // namespace

MBox::Error finishInterruptedWrite(QFile &folder, bool readOnly, QString *passedOver)
{
    Journal journal(folder.fileName(), folder.handle());
    const bool found = journal.exists();
    *passedOver = namePassedOver(folder, journal);
    if (!found)
        return MBox::NoError;
    if (readOnly)
        return mayReadAsItIs(folder, journal) ? MBox::NoError : MBox::UnfinishedWriteError;
    // A writer of this library at work in another process holds the kernel
    // lock until its journal is gone.
    const KernelLock kernelLock(folder.handle());
    if (!kernelLock.isLocked()) {
        qCDebug(QUILLON_MBOX_LOG) << "Cannot take the kernel lock of" << folder.fileName();
        return MBox::KernelLockError;
    }
    if (!journal.exists())
        return MBox::NoError;
    switch (journal.read()) {
    case Journal::CannotOpen:
        qCDebug(QUILLON_MBOX_LOG) << "Cannot read the journal" << journal.fileName()
                                  << journal.errorString();
        return MBox::UnfinishedWriteError;
    case Journal::Incomplete:
        // Its header is written last, before anything changes in the folder.
        return unfinishedUnless(journal.remove());
    case Journal::Whole:
        break;
    }
    const FolderState now = FolderState::of(folder.handle());
    if (!belongsTo(journal, now)) {
        notItsOwn(folder, journal);
        return MBox::NoError;
    }
    return unfinishedUnless(journal.kind == Journal::PurgeWrite
                                ? finishPurge(folder, journal, now)
                                : settleInterruptedSave(folder, journal, now));
}

} // namespace Quillon
