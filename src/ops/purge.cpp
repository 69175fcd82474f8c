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

bool MBoxPrivate::checkSeparators(const QList<MBoxEntry> &deletedEntries)
{
    for (const MBoxEntry &entry : deletedEntries) {
        if (!mboxFile.seek(qint64(entry.messageOffset()))
            || !isSeparatorLine(mboxFile.readLine())) {
            qCDebug(QUILLON_MBOX_LOG) << "Found invalid separator at:" << entry.messageOffset();
            return false;
        }
    }
    return true;
}

bool MBoxPrivate::purgeAll(const QList<MBoxEntry> &deletedEntries)
{
    const bool allNamed = !entryList.isEmpty()
        && std::all_of(entryList.cbegin(), entryList.cend(),
                       [&](const MBoxEntry &entry) { return isNamed(entry, deletedEntries); });
    if (!allNamed)
        return false;
    entryList.clear();
    mboxFile.resize(0);
    knownFileSize = 0;
    return true;
}

bool MBoxPrivate::compact(const QList<MBoxEntry> &deletedEntries, MovedEntries &moves)
{
    std::sort(entryList.begin(), entryList.end(), [](const MBoxEntry &a, const MBoxEntry &b) {
        return a.messageOffset() < b.messageOffset();
    });
    const quint64 fileSize = quint64(mboxFile.size());
    const auto firstPending
        = std::find_if(entryList.cbegin(), entryList.cend(), [&](const MBoxEntry &entry) {
              return entry.messageOffset() >= knownFileSize;
          });
    const qsizetype fileEntryCount = firstPending - entryList.cbegin();

    QList<MBoxEntry> remaining;
    remaining.reserve(entryList.size());
    bool writing = false;
    quint64 writePosition = 0;
    for (qsizetype i = 0; i < fileEntryCount; ++i) {
        const MBoxEntry &entry = entryList.at(i);
        if (isNamed(entry, deletedEntries)) {
            if (!writing)
                writePosition = entry.messageOffset();
            writing = true;
            continue;
        }
        if (!writing) {
            remaining.append(entry);
            continue;
        }
        const quint64 next
            = i + 1 < fileEntryCount ? entryList.at(i + 1).messageOffset() : fileSize;
        const quint64 end = qMin(next, fileSize);
        const quint64 size = end > entry.messageOffset() ? end - entry.messageOffset() : 0;
        if (!moveDown(mboxFile, writePosition, entry.messageOffset(), size)) {
            keepUnmoved(i, firstPending, deletedEntries, remaining);
            return false;
        }
        remaining.append(makeEntry(writePosition, entry.separatorSize(), entry.messageSize()));
        moves.append({MBoxEntry(entry.messageOffset()), MBoxEntry(writePosition)});
        writePosition += size;
    }

    const quint64 newFileSize = writing ? writePosition : fileSize;
    if (writing)
        mboxFile.resize(qint64(newFileSize));
    followNewFileEnd(newFileSize, firstPending, entryList.cend(), remaining, moves);
    entryList = std::move(remaining);
    return true;
}

// After a failed move the moved messages are known at their new offsets and
// the others, from the one that failed on, at their old ones.
void MBoxPrivate::keepUnmoved(qsizetype failed, QList<MBoxEntry>::const_iterator pending,
                              const QList<MBoxEntry> &deletedEntries, QList<MBoxEntry> &remaining)
{
    for (auto entry = entryList.cbegin() + failed; entry != entryList.cend(); ++entry) {
        if (entry >= pending || !isNamed(*entry, deletedEntries))
            remaining.append(*entry);
    }
    entryList = std::move(remaining);
}

// Pending messages stay in appendBuffer; their offsets keep naming their
// place in it, counted from the new end of the file.
void MBoxPrivate::followNewFileEnd(quint64 newFileSize, QList<MBoxEntry>::const_iterator pending,
                                   QList<MBoxEntry>::const_iterator end,
                                   QList<MBoxEntry> &remaining, MovedEntries &moves)
{
    // An emptied file needs no line feed to set the first pending message apart.
    quint64 droppedBytes = 0;
    if (newFileSize == 0 && appendBuffer.startsWith('\n')) {
        appendBuffer.remove(0, 1);
        droppedBytes = 1;
    }
    for (; pending != end; ++pending) {
        const quint64 bufferPosition = pending->messageOffset() - knownFileSize - droppedBytes;
        const quint64 newOffset = newFileSize + bufferPosition;
        if (newOffset != pending->messageOffset())
            moves.append({MBoxEntry(pending->messageOffset()), MBoxEntry(newOffset)});
        remaining.append(makeEntry(newOffset, pending->separatorSize(), pending->messageSize()));
    }
    knownFileSize = newFileSize;
}

bool MBox::purge(const QList<MBoxEntry> &deletedEntries, MovedEntries *movedEntries)
{
    if (d->mboxFile.fileName().isEmpty() || d->readOnly)
        return false;
    if (deletedEntries.isEmpty())
        return true;
    if (!lock())
        return false;
    if (d->readOnly || !d->checkSeparators(deletedEntries)) {
        unlock();
        return false;
    }

    if (d->purgeAll(deletedEntries)) {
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
