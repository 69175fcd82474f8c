/*
 * Purging removes messages from the folder file in place.
 *
 * Nothing is changed until every named entry has been checked to begin with
 * a separator line and to end where the next entry begins. Then the entries
 * are walked in file order. Messages before the first named one stay where
 * they are. From there on a write position marks the end of the compacted
 * part: each remaining message (its separator line, its text and whatever
 * follows up to the next entry) is moved down to the write position, and the
 * write position grows by its size. Messages that follow each other without
 * a named one between them travel together, as one run. The moves go through
 * shared mappings of windows of the file of 64 MiB or more, so that many
 * small moves share one mapping and its pages are set up at once. Finally the file
 * is cut at the write position, which drops the named messages after the
 * last moved one and the stale bytes the moves left behind.
 *
 * Every move goes towards the start of the file and front to back, so a move
 * never overwrites a byte that a later move still needs. An interruption (a
 * crash, a kill) leaves the messages before the one being moved intact at
 * their new places and the ones after it intact at their old places; the
 * message being moved may be torn, and the file is not cut yet.
 *
 * Messages appended and not saved live in appendBuffer, not in the file: they
 * are never moved, and their offsets follow the new end of the file.
 */

#include "loading_p.h"
#include "logging_p.h"
#include "mbox_p.h"
#include "prefault_p.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace Quillon {

namespace {

constexpr qint64 copyChunkSize = 4 * 1024 * 1024;

using MovedEntries = QList<QPair<MBoxEntry, MBoxEntry>>;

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

// Moves bytes down within the file through shared mappings of windows of
// at least windowSize bytes, so that a purge of many small gaps still maps
// the file only a few times and sets up its pages in one go per window.
class MoveWindow
{
public:
    MoveWindow(QFile &file, quint64 fileSize) : file(file), fileSize(fileSize) { }
    ~MoveWindow() { release(); }
    Q_DISABLE_COPY_MOVE(MoveWindow)

    void release()
    {
        if (mapping)
            file.unmap(mapping);
        mapping = nullptr;
    }

    // Moves size bytes at source down to target, front to back. Returns how
    // many bytes from the front reached their place: all unless a move failed.
    quint64 moveDown(quint64 target, quint64 source, quint64 size)
    {
        quint64 done = 0;
        while (done < size) {
            const quint64 chunk = qMin(size - done, windowSize);
            if (!moveChunkDown(target + done, source + done, chunk)) {
                qCDebug(QUILLON_MBOX_LOG)
                    << "Purge stopped: cannot move the message at offset" << source + done
                    << "to offset" << target + done << "in" << file.fileName();
                return done;
            }
            done += chunk;
        }
        return done;
    }

private:
    static constexpr quint64 windowSize = 64 * 1024 * 1024;

    bool moveChunkDown(quint64 target, quint64 source, quint64 size)
    {
        if (cover(target, source + size)) {
            std::memmove(mapping + (target - begin), mapping + (source - begin), size);
            return true;
        }
        qCDebug(QUILLON_MBOX_LOG) << "Cannot map" << file.fileName() << "from offset" << target
                                  << file.errorString() << "- copying instead";
        return copyDown(file.fileName(), target, source, size);
    }

    // Makes the current mapping span the range from first to end.
    bool cover(quint64 first, quint64 last)
    {
        if (mapping && first >= begin && last <= end)
            return true;
        release();
        const quint64 windowEnd = qMin(fileSize, qMax(last, first + windowSize));
        mapping = file.map(qint64(first), qint64(windowEnd - first));
        if (!mapping)
            return false;
        begin = first;
        end = windowEnd;
        prefaultForWriting(mapping, qint64(end - begin));
        return true;
    }

    QFile &file;
    const quint64 fileSize;
    uchar *mapping = nullptr;
    quint64 begin = 0;
    quint64 end = 0;
};

// The walk over the file's entries, in offset order, that moves the
// remaining messages down over the named ones.
class Compaction
{
public:
    Compaction(QFile &file, const QSet<quint64> &named, const QList<MBoxEntry> &entries,
               qsizetype fileEntryCount)
        : named(named), entries(entries), fileEntryCount(fileEntryCount),
          fileSize(quint64(file.size())), window(file, fileSize)
    {
        remaining.reserve(entries.size());
    }

    // False when a move failed; the remaining entries then name the messages
    // that reached their new places there and the others at their old ones.
    bool run()
    {
        bool completed = true;
        for (qsizetype i = 0; i < fileEntryCount && completed; ++i)
            completed = visit(i);
        completed = completed && moveRun(fileEntryCount);
        // No mapping may outlive the walk: the file is cut next.
        window.release();
        return completed;
    }

    bool moved() const { return writing; }
    quint64 newFileSize() const { return writing ? writePosition : fileSize; }

    QList<MBoxEntry> remaining;
    MovedEntries moves;

private:
    bool visit(qsizetype i)
    {
        const MBoxEntry &entry = entries.at(i);
        if (named.contains(entry.messageOffset())) {
            if (!writing)
                writePosition = entry.messageOffset();
            writing = true;
            return moveRun(i);
        }
        if (!writing) {
            remaining.append(entry);
        } else if (entry.messageOffset() < fileSize) {
            // Entries past the end of a file cut since the load name nothing and go.
            if (runFirst < 0) {
                runFirst = i;
                runStart = entry.messageOffset();
            }
            const quint64 next
                = i + 1 < fileEntryCount ? entries.at(i + 1).messageOffset() : fileSize;
            runEnd = qMin(next, fileSize);
        }
        return true;
    }

    // Moves the run of messages from entry runFirst up to (not including) entry end.
    bool moveRun(qsizetype end)
    {
        if (runFirst < 0)
            return true;
        const quint64 size = runEnd - runStart;
        const quint64 done = window.moveDown(writePosition, runStart, size);
        for (qsizetype i = runFirst; i < end; ++i) {
            const MBoxEntry &entry = entries.at(i);
            const quint64 offset = entry.messageOffset();
            const quint64 next
                = i + 1 < fileEntryCount ? entries.at(i + 1).messageOffset() : fileSize;
            if (offset >= fileSize || named.contains(offset))
                continue;
            if (qMin(next, fileSize) - runStart > done) {
                keepFrom(i);
                return false;
            }
            const quint64 newOffset = writePosition + (offset - runStart);
            remaining.append(
                MBoxPrivate::makeEntry(newOffset, entry.separatorSize(), entry.messageSize()));
            moves.append({MBoxEntry(offset), MBoxEntry(newOffset)});
        }
        writePosition += size;
        runFirst = -1;
        return true;
    }

    void keepFrom(qsizetype first)
    {
        for (qsizetype i = first; i < entries.size(); ++i) {
            if (i >= fileEntryCount || !named.contains(entries.at(i).messageOffset()))
                remaining.append(entries.at(i));
        }
    }

    const QSet<quint64> &named;
    const QList<MBoxEntry> &entries;
    const qsizetype fileEntryCount;
    const quint64 fileSize;
    MoveWindow window;
    bool writing = false;
    quint64 writePosition = 0;
    qsizetype runFirst = -1;
    quint64 runStart = 0;
    quint64 runEnd = 0;
};

QSet<quint64> offsetsOf(const QList<MBoxEntry> &entries)
{
    QSet<quint64> offsets;
    offsets.reserve(entries.size());
    for (const MBoxEntry &entry : entries)
        offsets.insert(entry.messageOffset());
    return offsets;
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
bool MBoxPrivate::checkRemovedRanges(const QSet<quint64> &named)
{
    const quint64 fileSize = quint64(mboxFile.size());
    for (qsizetype i = 0; i + 1 < entryList.size(); ++i) {
        const quint64 end = entryList.at(i + 1).messageOffset();
        if (end < fileSize && end < knownFileSize && named.contains(entryList.at(i).messageOffset())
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

bool MBoxPrivate::allNamed(const QSet<quint64> &named) const
{
    return !entryList.isEmpty()
        && std::all_of(entryList.cbegin(), entryList.cend(), [&](const MBoxEntry &entry) {
               return named.contains(entry.messageOffset());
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

bool MBoxPrivate::compact(const QSet<quint64> &named, MovedEntries &moves)
{
    const qsizetype fileEntryCount
        = std::count_if(entryList.cbegin(), entryList.cend(), [&](const MBoxEntry &entry) {
              return entry.messageOffset() < knownFileSize;
          });
    Compaction compaction(mboxFile, named, entryList, fileEntryCount);
    const bool completed = compaction.run();
    if (!completed) {
        entryList = std::move(compaction.remaining);
        return false;
    }

    const quint64 newFileSize = compaction.newFileSize();
    compaction.remaining.append(entryList.mid(fileEntryCount));
    entryList = std::move(compaction.remaining);
    moves = std::move(compaction.moves);
    // An emptied file needs no line feed to set the first pending message apart.
    const bool dropLineFeed = newFileSize == 0 && appendBuffer.startsWith('\n');
    if (dropLineFeed)
        appendBuffer.remove(0, 1);
    moves.append(rebasePendingEntries(newFileSize, dropLineFeed ? 1 : 0));

    if (!compaction.moved() || mboxFile.resize(qint64(newFileSize)))
        return true;
    qCDebug(QUILLON_MBOX_LOG) << "Cannot cut" << mboxFile.fileName() << "at offset" << newFileSize
                              << mboxFile.errorString();
    return false;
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
    const QSet<quint64> named = offsetsOf(deletedEntries);
    if (d->readOnly || !d->checkSeparators(deletedEntries) || !d->checkRemovedRanges(named)) {
        unlock();
        return false;
    }

    if (d->allNamed(named)) {
        if (!d->purgeAll()) {
            unlock();
            return false;
        }
        qCDebug(QUILLON_MBOX_LOG) << "Purge completed successfully, unlocking the file.";
        return unlock();
    }

    MovedEntries moves;
    if (!d->compact(named, moves)) {
        unlock();
        return false;
    }
    qCDebug(QUILLON_MBOX_LOG) << "Purge completed successfully, unlocking the file.";
    if (movedEntries)
        *movedEntries = moves;
    return unlock();
}

} // namespace Quillon
