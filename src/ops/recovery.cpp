#include "recovery_p.h"

#include "blockmove_p.h"
#include "contenthash_p.h"
#include "descriptorio_p.h"
#include "filesync_p.h"
#include "journal_p.h"
#include "kernellock_p.h"
#include "logging_p.h"

#include <QFile>

#include <memory>
#include <new>
#include <unistd.h>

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

bool finishPurge(QFile &folder, Journal &journal, const FolderState &now)
{
    // Cut already: only the journal's removal was missing.
    if (now.size == journal.sizeAfter)
        return journal.remove();
    if (now.size != journal.sizeBefore || !journal.readRuns(now.size))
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

// Whether the bytes from offset on, size of them, are those a save recorded.
bool holdsSavedBytes(QFile &folder, quint64 offset, quint64 size, const Journal &journal)
{
    const std::unique_ptr<char[]> piece(new (std::nothrow) char[streamHashPieceSize]);
    if (!piece)
        return false;
    quint64 hash = journal.seed;
    for (quint64 done = 0; done < size;) {
        const quint64 length = qMin(streamHashPieceSize, size - done);
        if (!readFully(folder.handle(), piece.get(), length, offset + done))
            return false;
        hash = contentHash(piece.get(), length, hash);
        done += length;
    }
    return hash == journal.dataHash;
}

bool undoSave(QFile &folder, Journal &journal, const FolderState &now)
{
    if (journal.sizeAfter <= journal.sizeBefore)
        return notApplied(folder, journal, now);
    const quint64 savedSize = journal.sizeAfter - journal.sizeBefore;
    // Nothing was written, or all of it: either way the folder is whole.
    if (now.size == journal.sizeBefore
        || (now.size >= journal.sizeAfter
            && holdsSavedBytes(folder, journal.sizeBefore, savedSize, journal)))
        return journal.remove();
    if (now.size < journal.sizeBefore || now.size > journal.sizeAfter) {
        qCDebug(QUILLON_MBOX_LOG) << "Cannot take back the interrupted save to" << folder.fileName()
                                  << ": the file is" << now.size << "bytes, the journal"
                                  << journal.fileName() << "expects" << journal.sizeBefore << "to"
                                  << journal.sizeAfter;
        return false;
    }
    if (::ftruncate(folder.handle(), off_t(journal.sizeBefore)) != 0
        || !syncFileData(folder.handle()))
        return false;
    qCDebug(QUILLON_MBOX_LOG) << "Took back the interrupted save to" << folder.fileName()
                              << "at offset" << journal.sizeBefore;
    return journal.remove();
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

// A read-only mailbox can finish nothing. It reads the folder as it is,
// also in the middle of an unfinished write of its own (a purge's messages
// may then be there twice, or one of them torn), and says so; the next lock
// that may write finishes the write.
bool mayReadAsItIs(const QFile &folder, Journal &journal)
{
    switch (journal.read(QIODeviceBase::ReadOnly)) {
    case Journal::Incomplete:
        return true;
    case Journal::Whole:
        if (!belongsTo(journal, FolderState::of(folder.handle())))
            return notItsOwn(folder, journal);
        break;
    case Journal::CannotOpen:
        break;
    }
    qCDebug(QUILLON_MBOX_LOG) << "The folder" << folder.fileName()
                              << "has an unfinished write, which a read-only mailbox cannot "
                                 "finish: it is read as it is; its journal:"
                              << journal.fileName();
    return true;
}

MBox::Error unfinishedUnless(bool setRight)
{
    return setRight ? MBox::NoError : MBox::UnfinishedWriteError;
}

} // namespace

MBox::Error finishInterruptedWrite(QFile &folder, bool readOnly)
{
    Journal journal(folder.fileName());
    if (!journal.exists())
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
    return unfinishedUnless(journal.kind == Journal::PurgeWrite ? finishPurge(folder, journal, now)
                                                                : undoSave(folder, journal, now));
}

} // namespace Quillon
