/*
 * Purging removes messages from the folder file in place.
 *
 * Nothing is changed until the file has been found as this mailbox left it
 * (the same file, not cut and not rewritten) and every named entry has been
 * checked to begin with a separator line and to end where the next entry
 * begins. A file that only grew keeps what another program appended: those
 * bytes move down with the remaining messages, as long as the old end still
 * begins a separator line.
 *
 * The purge is planned first: walking the entries in file order from the
 * first named one, the remaining messages that follow each other form runs,
 * each with the place it moves down to. Everything the purge needs (the
 * plan, the memory of the entries it rewrites, a block buffer) is had before
 * the first byte changes, so a purge never starts a move it may not be able
 * to finish, and a purge that refuses leaves the entry list as it was.
 *
 * The entries are rewritten in place once the bytes have moved, when the
 * mailbox holds its list alone; only the entries that a caller holds copies
 * of get new ones, made beforehand. A list that a caller's copy shares is
 * built anew instead: that copy keeps the old one in memory anyway.
 *
 * Then the plan goes to a journal and the runs move down (BlockMover), and
 * the file is cut at its new end. What a kill or a power loss leaves at each
 * step, and who repairs it: src/journal/README.md.
 *
 * Messages appended and not saved live in the pending buffer, not in the file: they
 * are never moved, and their offsets follow the new end of the file.
 */

#include "blockmove_p.h"
#include "folderstate_p.h"
#include "journal_p.h"
#include "kernellock_p.h"
#include "logging_p.h"
#include "mailboxlocker_p.h"
#include "mbox_p.h"
#include "mboxentry_p.h"
#include "messagespacing_p.h"
#include "separatorcheck_p.h"
#include "writeseam_p.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <new>

namespace Quillon {

namespace {

// A removed message must also end where the next one begins: in a file that
// another program rewrote since the load, the range of a named entry could
// otherwise take the head of a message that nobody named.
bool checkRemovedRanges(SeparatorCheck &check, const QList<MBoxEntry> &entries,
                        const QSet<quint64> &named, quint64 fileEnd)
{
    for (qsizetype i = 0; i + 1 < entries.size(); ++i) {
        const quint64 end = entries.at(i + 1).messageOffset();
        if (end < fileEnd && named.contains(entries.at(i).messageOffset()) && !check.at(end))
            return false;
    }
    return true;
}

QSet<quint64> offsetsOf(const QList<MBoxEntry> &entries)
{
    QSet<quint64> offsets;
    offsets.reserve(entries.size());
    for (const MBoxEntry &entry : entries)
        offsets.insert(entry.messageOffset());
    return offsets;
}

// The index of the first entry at or past offset in a sorted list.
qsizetype indexAtOrPast(const QList<MBoxEntry> &entries, quint64 offset)
{
    return std::lower_bound(
               entries.cbegin(), entries.cend(), offset,
               [](const MBoxEntry &entry, quint64 value) { return entry.messageOffset() < value; })
        - entries.cbegin();
}

// What a purge will do, worked out before anything changes.
struct PurgePlan
{
    QList<MoveRun> runs;
    qsizetype first = 0; // the first named entry of the file
    qsizetype fileEntryCount = 0; // the entries of the file, before the pending ones
    qsizetype newEntryCount = 0;
    QList<qsizetype> namedIndices; // of the file's entries that go, in file order
    quint64 start = 0; // where the first named entry begins
    bool inPlace = false;
    // Built anew, not in place: the entries before the first named one, the
    // remaining ones at their new places, then the pending ones.
    QList<MBoxEntry> entries;
    // In place: the new entries of the remaining ones whose old ones are
    // shared with a caller, in file order.
    QList<MBoxEntry> replacements;
    MovedEntries moves;
    // Once carried out, with what another program appended meanwhile.
    quint64 newFileSize = 0;
};

class Planner
{
public:
    Planner(PurgePlan &plan, quint64 writePosition, bool listMoves)
        : plan(plan), writePosition(writePosition), listMoves(listMoves)
    { }

    // A stretch of the file that stays; it moves down to the write position.
    void keep(quint64 source, quint64 size)
    {
        // Moves only go down, and the runs follow each other through the file.
        Q_ASSERT(writePosition < source);
        Q_ASSERT(plan.runs.isEmpty() || plan.runs.last().source + plan.runs.last().size <= source);
        if (!plan.runs.isEmpty() && plan.runs.last().source + plan.runs.last().size == source)
            plan.runs.last().size += size;
        else
            plan.runs.append({writePosition, source, size});
        writePosition += size;
    }

    void keepEntry(const MBoxEntry &entry, quint64 size)
    {
        const quint64 newOffset = writePosition;
        keep(entry.messageOffset(), size);
        if (listMoves) {
            QPair<MBoxEntry, MBoxEntry> &move = plan.moves.emplaceBack();
            MBoxPrivate::fillNewEntry(move.first, entry.messageOffset());
            MBoxPrivate::fillNewEntry(move.second, newOffset);
        }
        if (!plan.inPlace)
            MBoxPrivate::fillNewEntry(plan.entries.emplaceBack(), newOffset, entry.separatorSize(),
                                      entry.messageSize());
        else if (!MBoxPrivate::holdsAlone(entry))
            plan.replacements.append(
                MBoxPrivate::makeEntry(newOffset, entry.separatorSize(), entry.messageSize()));
    }

    quint64 position() const { return writePosition; }

private:
    PurgePlan &plan;
    quint64 writePosition;
    const bool listMoves;
};

class Purge
{
public:
    Purge(MBoxPrivate &d, const QList<MBoxEntry> &deleted)
        : d(d), deleted(deleted), named(offsetsOf(deleted))
    { }

    Outcome run(MovedEntries *movedEntries)
    {
        // Held until the journal is gone, so no lock settles this purge halfway [J11].
        const KernelLock kernelLock(d.mboxFile.handle());
        if (!kernelLock.isLocked()) {
            qCDebug(QUILLON_MBOX_LOG) << "Cannot take the kernel lock of" << d.mboxFile.fileName()
                                      << "- another program is writing it";
            return Outcome::failure(MBox::KernelLockError, QString());
        }
        if (Outcome same = d.openFileIsTheFolder(); !same)
            return same;
        const FolderState now = FolderState::of(d.mboxFile.handle());
        SeparatorCheck check(d.mboxFile);
        const quint64 fileEnd = qMin(now.size, d.snapshot.size());
        // A file changed since the load is told first: its entries may name
        // separator lines still, or no longer, and only a new load helps.
        if (Outcome asLeft = isAsLeft(check, now); !asLeft)
            return asLeft;
        if (!check.allAt(deleted)
            || !checkRemovedRanges(check, d.snapshot.entries(), named, fileEnd))
            return Outcome::failure(MBox::InvalidEntryError, QString());

        PurgePlan plan;
        if (Outcome planned = makePlan(plan, now.size, movedEntries != nullptr); !planned)
            return planned;
        if (plan.newFileSize != now.size) {
            if (Outcome carried = carryOut(plan, now); !carried)
                return carried;
        }
        // Named all, the caller learns of no moves.
        const bool everyEntryNamed = !d.snapshot.entries().isEmpty() && plan.newEntryCount == 0;
        const MovedEntries pendingMoves
            = d.snapshot.purged(plan.newFileSize, FolderState::of(d.mboxFile.handle()),
                                [this, &plan](QList<MBoxEntry> &entries) {
                                    if (plan.inPlace)
                                        rewriteInPlace(entries, plan);
                                    else
                                        entries = std::move(plan.entries);
                                });
        Q_ASSERT(d.snapshot.entries().size() == plan.newEntryCount);
        if (movedEntries && !everyEntryNamed) {
            plan.moves.append(pendingMoves);
            *movedEntries = std::move(plan.moves);
        }
        return {};
    }

private:
    // The file must be the one this mailbox left: not replaced, cut or
    // rewritten, for the entries name places in it. One that grew is kept
    // whole when the bytes past the old end begin a message.
    Outcome isAsLeft(SeparatorCheck &check, const FolderState &now)
    {
        const FolderState &left = d.snapshot.fileState();
        const bool grown = left.isSameFile(now) && now.size > left.size;
        if (left.isUnchangedIn(now) || (grown && check.beginsMessage(left.size)))
            return {};
        qCDebug(QUILLON_MBOX_LOG) << "Purge refused:" << d.mboxFile.fileName()
                                  << "was changed by another program since the load: its size was"
                                  << left.size << "and is" << now.size;
        return Outcome::failure(MBox::FolderChangedError, QString());
    }

    // The first file entry that is named; fileEntryCount when none is.
    qsizetype firstNamed(qsizetype fileEntryCount) const
    {
        const QList<MBoxEntry> &entries = d.snapshot.entries();
        qsizetype first = indexAtOrPast(entries, *std::min_element(named.cbegin(), named.cend()));
        while (first < fileEntryCount && !named.contains(entries.at(first).messageOffset()))
            ++first;
        return first;
    }

    Outcome makePlan(PurgePlan &plan, quint64 fileSize, bool listMoves)
    {
        try {
            const QList<MBoxEntry> &entries = d.snapshot.entries();
            const quint64 knownSize = d.snapshot.size();
            const qsizetype fileEntryCount = indexAtOrPast(entries, knownSize);
            const qsizetype first = firstNamed(fileEntryCount);
            plan.first = first;
            plan.fileEntryCount = fileEntryCount;
            plan.inPlace = entries.isDetached();
            if (!plan.inPlace) {
                plan.entries.reserve(entries.size());
                plan.entries.append(entries.first(first));
            }
            // Room for the moves of the file's entries and of the pending ones.
            if (listMoves)
                plan.moves.reserve(entries.size() - first);
            const quint64 start
                = first < fileEntryCount ? entries.at(first).messageOffset() : knownSize;
            plan.start = start;
            plan.namedIndices.reserve(named.size());
            Planner planner(plan, start, listMoves);
            for (qsizetype i = first; i < fileEntryCount; ++i) {
                const quint64 next
                    = i + 1 < fileEntryCount ? entries.at(i + 1).messageOffset() : knownSize;
                if (named.contains(entries.at(i).messageOffset()))
                    plan.namedIndices.append(i);
                else
                    planner.keepEntry(entries.at(i), next - entries.at(i).messageOffset());
            }
            if (first < fileEntryCount)
                keepAppendedByOthers(planner, fileSize);
            plan.newFileSize = first < fileEntryCount ? planner.position() : fileSize;
            if (!plan.inPlace)
                plan.entries.append(entries.mid(fileEntryCount));
            plan.newEntryCount = entries.size() - plan.namedIndices.size();
            return {};
        } catch (const std::bad_alloc &) {
            qCDebug(QUILLON_MBOX_LOG)
                << "Purge refused: not enough memory to plan the purge of" << d.mboxFile.fileName();
            return Outcome::failure(MBox::OutOfMemoryError, QString());
        }
    }

    // Once the bytes have moved: the remaining entries take their new
    // offsets and close up over the named ones, the pending ones follow.
    // Nothing here allocates: the list is the mailbox's alone and every
    // entry another holder shares has its replacement ready.
    void rewriteInPlace(QList<MBoxEntry> &entries, const PurgePlan &plan) const
    {
        qsizetype write = plan.first;
        qsizetype replacement = 0;
        auto nextNamed = plan.namedIndices.cbegin();
        quint64 position = plan.start;
        for (qsizetype i = plan.first; i < plan.fileEntryCount; ++i) {
            if (nextNamed != plan.namedIndices.cend() && *nextNamed == i) {
                ++nextNamed;
                continue;
            }
            const quint64 offset = entries.at(i).messageOffset();
            const quint64 next = i + 1 < plan.fileEntryCount ? entries.at(i + 1).messageOffset()
                                                             : d.snapshot.size();
            if (write != i)
                MBoxPrivate::swapEntries(entries[write], entries[i]);
            if (!MBoxPrivate::moveInPlace(entries[write], position))
                entries[write] = plan.replacements.at(replacement++);
            position += next - offset;
            ++write;
        }
        Q_ASSERT(replacement == plan.replacements.size() && nextNamed == plan.namedIndices.cend());
        entries.remove(write, plan.fileEntryCount - write);
    }

    // Bytes past the end the load saw belong to messages of another program.
    void keepAppendedByOthers(Planner &planner, quint64 fileSize)
    {
        const quint64 start = appendedStart(d.snapshot.size(), planner.position());
        if (start < fileSize)
            planner.keep(start, fileSize - start);
    }

    // Where bytes appended from offset on begin when they move down to
    // target: at the file's start they need no line feed before them.
    quint64 appendedStart(quint64 offset, quint64 target)
    {
        char first = 0;
        if (target == 0 && d.mboxFile.seek(qint64(offset)) && d.mboxFile.getChar(&first))
            return offset + quint64(lineFeedsDroppedAtStart(QByteArrayView(&first, 1)));
        return offset;
    }

    // A plan without moves meets a file that a writer without a lock
    // appended to since it was looked at: those bytes become the one run
    // to move, and now the state they end. False when none came.
    bool keepAppendedSince(PurgePlan &plan, FolderState &now)
    {
        const FolderState later = FolderState::of(d.mboxFile.handle());
        if (!later.isSameFile(now) || later.size <= now.size)
            return false;
        const quint64 start = appendedStart(now.size, plan.newFileSize);
        now = later;
        if (start >= later.size)
            return false;
        plan.runs.append({plan.newFileSize, start, later.size - start});
        plan.newFileSize += later.size - start;
        return true;
    }

    Outcome carryOut(PurgePlan &plan, FolderState now)
    {
        // A purge only takes bytes out.
        Q_ASSERT(plan.newFileSize < now.size);
        const int fd = d.mboxFile.handle();
        // Nothing to move: a cut alone, which the system makes at once, needs no
        // journal: a kill or a power loss leaves the file cut or not.
        if (plan.runs.isEmpty() && !keepAppendedSince(plan, now))
            return cutWithoutMoves(fd, plan.newFileSize);
        const quint64 seed = QRandomGenerator::system()->generate64();
        Journal journal(d.mboxFile.fileName(), d.mboxFile.handle());
        // The journal on disk before the first byte moves [J1], or none where no place
        // for one can be written [J9].
        const Outcome begun = journal.beginPurge(now, plan.newFileSize, seed, plan.runs);
        const bool journaled = begun.isSuccess();
        if (!journaled) {
            if (Outcome goesOn = journal.goOnWithoutJournal(begun, "purge"); !goesOn)
                return goesOn;
        }
        BlockMover mover(fd, journaled ? &journal : nullptr, seed);
        mover.betweenBlocks = [this] {
            d.keepLockFresh();
        };
        if (!mover.allocate()) {
            qCDebug(QUILLON_MBOX_LOG)
                << "Purge refused: not enough memory for moving" << d.mboxFile.fileName();
            if (journaled)
                journal.remove();
            return Outcome::failure(MBox::OutOfMemoryError, QString());
        }
        // What another program appended meanwhile moves down too: the file is
        // cut after it, never below bytes it held. The moved bytes are synced
        // before the cut, the cut before the journal goes [J6].
        const Outcome moved = mover.moveFrom(plan.runs, 0, 0);
        const Result<quint64> cut
            = moved ? mover.finish({plan.newFileSize, now.size}) : Result<quint64>(moved);
        if (cut) {
            plan.newFileSize = cut.value();
            return {};
        }
        qCDebug(QUILLON_MBOX_LOG) << "Purge stopped in" << d.mboxFile.fileName()
                                  << cut.status().reason()
                                  << "- the next lock finishes it from the journal";
        // Whatever the next lock makes of the file, the entries name the old
        // places: reading by them could give another message.
        d.snapshot.outdated();
        return cut.status();
    }

    Outcome cutWithoutMoves(int fd, quint64 newFileSize)
    {
        if (WriteSeam::current().truncate(fd, newFileSize) && WriteSeam::current().syncData(fd))
            return {};
        const int cutError = errno;
        const QString reason = systemErrorString(cutError);
        qCDebug(QUILLON_MBOX_LOG) << "Cannot cut" << d.mboxFile.fileName() << "at offset"
                                  << newFileSize << reason;
        return Outcome::failure(MBox::WriteError, reason, cutError);
    }

    MBoxPrivate &d;
    const QList<MBoxEntry> &deleted;
    const QSet<quint64> named;
};

} // namespace

bool MBoxPrivate::holdsAlone(const MBoxEntry &entry)
{
    return entry.d->ref.loadRelaxed() == 1;
}

bool MBoxPrivate::moveInPlace(MBoxEntry &entry, quint64 offset)
{
    if (!holdsAlone(entry))
        return false;
    entry.d->offset = offset;
    return true;
}

bool MBox::purge(const QList<MBoxEntry> &deletedEntries, MovedEntries *movedEntries)
{
    d->clearError();
    if (!d->record(d->folderPresent()) || !d->record(d->mayWrite()))
        return false;
    if (deletedEntries.isEmpty())
        return true;
    MailboxLocker locker(*d, MailboxLocker::ReleaseAlways);
    if (!locker.isLocked())
        return d->record(locker.status());
    // The file may have opened for reading only.
    if (!d->record(d->mayWrite()) || !d->record(Purge(*d, deletedEntries).run(movedEntries)))
        return false;
    qCDebug(QUILLON_MBOX_LOG) << "Purge completed successfully, unlocking the file.";
    return d->record(locker.unlock());
}

} // namespace Quillon
