/*
 * Purging removes messages from the folder file in place.
 *
 * Nothing is changed until every named entry has been checked to begin with
 * a separator line. Then the entries are walked in file order. Messages
 * before the first named one stay where they are. From there on a write
 * position marks the end of the compacted part: each remaining message
 * (its separator line, its text and whatever follows up to the next entry)
 * is moved down to the write position through one shared mapping of the
 * range it spans, and the write position grows by its size. Finally the file
 * is cut at the write position, which drops the named messages after the
 * last moved one and the stale bytes the moves left behind.
 *
 * Every move goes towards the start of the file, so a move never overwrites
 * a byte that a later move still needs. An interruption (a crash, a kill)
 * leaves the messages before the one being moved intact at their new places
 * and the ones after it intact at their old places; the message being moved
 * may be torn, and the file is not cut yet.
 *
 * Messages appended and not saved live in appendBuffer, not in the file: they
 * are never moved, and their offsets follow the new end of the file.
 */

#include "loading_p.h"
#include "logging_p.h"
#include "mbox_p.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace Quillon {

namespace {

constexpr qint64 copyChunkSize = 4 * 1024 * 1024;

using MovedEntries = QList<QPair<MBoxEntry, MBoxEntry>>;

bool isNamed(const MBoxEntry &entry, const QList<MBoxEntry> &deletedEntries)
{
    return deletedEntries.contains(entry);
}

// The buffered way of moving bytes down, for when the file cannot be mapped.
// It goes through a handle of its own, unbuffered, so that nothing read
// through the mailbox's handle before the moves can be served stale.
bool copyDown(const QString &fileName, quint64 target, quint64 source, quint64 size)
{
    QFile file(fileName);
    if (!file.open(QIODeviceBase::ReadWrite | QIODeviceBase::Unbuffered))
        return false;
    // The mapping failed, likely for want of address space: a buffer that
    // cannot be had must fail the move, not end the process.
    const std::unique_ptr<char[]> chunk(
        new (std::nothrow) char[size_t(qMin<quint64>(size, copyChunkSize))]);
    if (!chunk)
        return false;
    // Front to back: with the target below the source, no chunk overwrites bytes still to be read.
    for (quint64 done = 0; done < size;) {
        const qint64 count = qint64(qMin<quint64>(size - done, copyChunkSize));
        if (!file.seek(qint64(source + done)) || file.read(chunk.get(), count) != count)
            return false;
        if (!file.seek(qint64(target + done)) || file.write(chunk.get(), count) != count)
            return false;
        done += quint64(count);
    }
    return true;
}

// Moves size bytes at source down to target, below it, within the file.
bool moveDown(QFile &file, quint64 target, quint64 source, quint64 size)
{
    if (size == 0 || target == source)
        return true;
    if (uchar *mapping = file.map(qint64(target), qint64(source + size - target))) {
        std::memmove(mapping, mapping + (source - target), size);
        file.unmap(mapping);
        return true;
    }
    qCDebug(QUILLON_MBOX_LOG) << "Cannot map" << file.fileName() << "from offset" << target
                              << file.errorString() << "- copying instead";
    if (copyDown(file.fileName(), target, source, size))
        return true;
    qCDebug(QUILLON_MBOX_LOG) << "Purge stopped: cannot move the message at offset" << source
                              << "to offset" << target << "in" << file.fileName();
    return false;
}

} // namespace

bool MBoxPrivate::checkSeparatorAt(quint64 offset)
{
    if (mboxFile.seek(qint64(offset)) && isSeparatorLine(mboxFile.readLine()))
        return true;
    qCDebug(QUILLON_MBOX_LOG) << "Found invalid separator at:" << offset;
    return false;
}

bool MBoxPrivate::checkSeparators(const QList<MBoxEntry> &deletedEntries)
{
    return std::all_of(deletedEntries.cbegin(), deletedEntries.cend(), [&](const MBoxEntry &entry) {
        return checkSeparatorAt(entry.messageOffset());
    });
}

// A removed message must also end where the next one begins: in a file that
// another program rewrote since the load, the range of a named entry could
// otherwise take the head of a message that nobody named.
bool MBoxPrivate::checkRemovedRanges(const QList<MBoxEntry> &deletedEntries)
{
    const quint64 fileSize = quint64(mboxFile.size());
    for (qsizetype i = 0; i + 1 < entryList.size(); ++i) {
        const quint64 end = entryList.at(i + 1).messageOffset();
        if (end < fileSize && end < knownFileSize && isNamed(entryList.at(i), deletedEntries)
            && !checkSeparatorAt(end))
            return false;
    }
    return true;
}

void MBoxPrivate::sortEntries()
{
    std::sort(entryList.begin(), entryList.end(), [](const MBoxEntry &a, const MBoxEntry &b) {
        return a.messageOffset() < b.messageOffset();
    });
}

bool MBoxPrivate::purgeAll()
{
    entryList.clear();
    knownFileSize = 0;
    if (mboxFile.resize(0))
        return true;
    qCDebug(QUILLON_MBOX_LOG) << "Cannot empty" << mboxFile.fileName() << mboxFile.errorString();
    return false;
}

bool MBoxPrivate::allNamed(const QList<MBoxEntry> &deletedEntries) const
{
    return !entryList.isEmpty()
        && std::all_of(entryList.cbegin(), entryList.cend(),
                       [&](const MBoxEntry &entry) { return isNamed(entry, deletedEntries); });
}

bool MBoxPrivate::compact(const QList<MBoxEntry> &deletedEntries, MovedEntries &moves)
{
    const quint64 fileSize = quint64(mboxFile.size());
    const qsizetype fileEntryCount
        = std::count_if(entryList.cbegin(), entryList.cend(), [&](const MBoxEntry &entry) {
              return entry.messageOffset() < knownFileSize;
          });

    QList<MBoxEntry> remaining;
    remaining.reserve(entryList.size());
    bool writing = false;
    quint64 writePosition = 0;
    bool moved = true;
    qsizetype i = 0;
    for (; i < fileEntryCount && moved; ++i) {
        const MBoxEntry &entry = entryList.at(i);
        if (isNamed(entry, deletedEntries)) {
            if (!writing)
                writePosition = entry.messageOffset();
            writing = true;
        } else if (!writing) {
            remaining.append(entry);
        } else if (entry.messageOffset() < fileSize) {
            // Entries past the end of a file that was cut since the load name nothing and go.
            const quint64 next
                = i + 1 < fileEntryCount ? entryList.at(i + 1).messageOffset() : fileSize;
            const quint64 size = qMin(next, fileSize) - entry.messageOffset();
            moved = moveDown(mboxFile, writePosition, entry.messageOffset(), size);
            if (moved) {
                remaining.append(
                    makeEntry(writePosition, entry.separatorSize(), entry.messageSize()));
                moves.append({MBoxEntry(entry.messageOffset()), MBoxEntry(writePosition)});
                writePosition += size;
            }
        }
    }
    if (!moved) {
        keepUnmoved(i - 1, fileEntryCount, deletedEntries, remaining);
        return false;
    }

    const quint64 newFileSize = writing ? writePosition : fileSize;
    remaining.append(entryList.mid(fileEntryCount));
    entryList = std::move(remaining);
    // An emptied file needs no line feed to set the first pending message apart.
    const bool dropLineFeed = newFileSize == 0 && appendBuffer.startsWith('\n');
    if (dropLineFeed)
        appendBuffer.remove(0, 1);
    moves.append(rebasePendingEntries(newFileSize, dropLineFeed ? 1 : 0));

    if (!writing || mboxFile.resize(qint64(newFileSize)))
        return true;
    qCDebug(QUILLON_MBOX_LOG) << "Cannot cut" << mboxFile.fileName() << "at offset" << newFileSize
                              << mboxFile.errorString();
    return false;
}

// After a failed move the moved messages are known at their new offsets and
// the others, from the one that failed on, at their old ones.
void MBoxPrivate::keepUnmoved(qsizetype failed, qsizetype fileEntryCount,
                              const QList<MBoxEntry> &deletedEntries, QList<MBoxEntry> &remaining)
{
    for (qsizetype i = failed; i < entryList.size(); ++i) {
        if (i >= fileEntryCount || !isNamed(entryList.at(i), deletedEntries))
            remaining.append(entryList.at(i));
    }
    entryList = std::move(remaining);
}

bool MBox::purge(const QList<MBoxEntry> &deletedEntries, MovedEntries *movedEntries)
{
    if (d->mboxFile.fileName().isEmpty() || d->readOnly)
        return false;
    if (deletedEntries.isEmpty())
        return true;
    if (!lock())
        return false;
    d->sortEntries();
    if (d->readOnly || !d->checkSeparators(deletedEntries)
        || !d->checkRemovedRanges(deletedEntries)) {
        unlock();
        return false;
    }

    if (d->allNamed(deletedEntries)) {
        if (!d->purgeAll()) {
            unlock();
            return false;
        }
        qCDebug(QUILLON_MBOX_LOG) << "Purge completed successfully, unlocking the file.";
        return unlock();
    }

    MovedEntries moves;
    if (!d->compact(deletedEntries, moves)) {
        unlock();
        return false;
    }
    qCDebug(QUILLON_MBOX_LOG) << "Purge completed successfully, unlocking the file.";
    if (movedEntries)
        *movedEntries = moves;
    return unlock();
}

} // namespace Quillon
