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
 * small moves share one mapping, and the pages of each move are set up at
 * once rather than one page fault at a time. Finally the file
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
// the file only a few times.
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
    static constexpr quint64 prefaultMinimum = 256 * 1024;

    bool moveChunkDown(quint64 target, quint64 source, quint64 size)
    {
        if (cover(target, source + size)) {
            uchar *to = mapping + (target - begin);
            uchar *from = mapping + (source - begin);
            if (!dense)
                prefaultMove(to, from, size);
            std::memmove(to, from, size);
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
        // Past the end asked for, so that the next moves, whose sources lie
        // further on, find their range mapped already.
        const quint64 windowEnd = qMin(fileSize, last + windowSize);
        mapping = file.map(qint64(first), qint64(windowEnd - first));
        if (!mapping)
            return false;
        begin = first;
        end = windowEnd;
        // Every byte of a window past the first named message is moved or cut
        // off, so a window that spans no wide gap is set up whole, at once.
        dense = last - first <= windowSize;
        if (dense)
            prefaultForWriting(mapping, qint64(end - begin));
        return true;
    }

    // Sets up the pages of one move at once: target and source together when
    // they lie close, else each on its own, so the gap between is left alone.
    static void prefaultMove(uchar *to, uchar *from, quint64 size)
    {
        // A few pages fault faster than the system is asked to set them up.
        if (size < prefaultMinimum)
            return;
        if (quint64(from - to) < size) {
            prefaultForWriting(to, qint64(from - to + size));
        } else {
            prefaultForReading(from, qint64(size));
            prefaultForWriting(to, qint64(size));
        }
    }

    QFile &file;
    const quint64 fileSize;
    uchar *mapping = nullptr;
    quint64 begin = 0;
    quint64 end = 0;
    bool dense = false;
};

// The walk over the file's entries, in offset order, that moves the
// remaining messages down over the named ones.
class Compaction
{
public:
    // Walks the entries from first, the first that may be named, on.
    Compaction(QFile &file, const QSet<quint64> &named, const QList<MBoxEntry> &entries,
               qsizetype first, qsizetype fileEntryCount)
        : named(named), entries(entries), first(first), fileEntryCount(fileEntryCount),
          fileSize(quint64(file.size())), window(file, fileSize)
    {
        remaining.reserve(fileEntryCount - first);
    }

    // False when a move failed; the remaining entries then name the messages
    // that reached their new places there and the others at their old ones.
    bool run()
    {
        bool completed = true;
        for (qsizetype i = first; i < fileEntryCount && completed; ++i)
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

    void keepFrom(qsizetype from)
    {
        for (qsizetype i = from; i < entries.size(); ++i) {
            if (i >= fileEntryCount || !named.contains(entries.at(i).messageOffset()))
                remaining.append(entries.at(i));
        }
    }

    const QSet<quint64> &named;
    const QList<MBoxEntry> &entries;
    const qsizetype first;
    const qsizetype fileEntryCount;
    const quint64 fileSize;
    MoveWindow window;
    bool writing = false;
    quint64 writePosition = 0;
    qsizetype runFirst = -1;
    quint64 runStart = 0;
    quint64 runEnd = 0;
};

// Tests the lines at given offsets for separator lines. It reads through an
// unbuffered handle of its own, a few hundred bytes a line, where the
// mailbox's buffered handle would read a block of its buffer's size each time.
class SeparatorCheck
{
public:
    explicit SeparatorCheck(QFile &mboxFile) : mboxFile(mboxFile), file(mboxFile.fileName())
    {
        if (!file.open(QIODeviceBase::ReadOnly | QIODeviceBase::Unbuffered))
            qCDebug(QUILLON_MBOX_LOG) << "Cannot open" << file.fileName() << "a second time"
                                      << file.errorString() << "- reading through the mailbox";
    }

    // Whether a separator line begins at offset; logs where none does.
    bool at(quint64 offset)
    {
        if (isSeparatorLine(lineAt(offset)))
            return true;
        qCDebug(QUILLON_MBOX_LOG) << "Found invalid separator at:" << offset;
        return false;
    }

    bool allAt(const QList<MBoxEntry> &entries)
    {
        return std::all_of(entries.cbegin(), entries.cend(),
                           [&](const MBoxEntry &entry) { return at(entry.messageOffset()); });
    }

private:
    QByteArray lineAt(quint64 offset)
    {
        if (!file.isOpen())
            return mboxFile.seek(qint64(offset)) ? mboxFile.readLine() : QByteArray();
        if (!file.seek(qint64(offset)))
            return {};
        QByteArray line;
        for (qint64 readSize = 512;; readSize *= 2) {
            const qsizetype filled = line.size();
            line.resize(filled + readSize);
            const qint64 got = file.read(line.data() + filled, readSize);
            line.resize(filled + qMax<qint64>(got, 0));
            const qsizetype lineFeed = line.indexOf('\n', filled);
            if (lineFeed >= 0)
                return line.left(lineFeed + 1);
            // Only a line that may still be a separator is worth reading on.
            if (got < readSize || !line.startsWith("From "))
                return line;
        }
    }

    QFile &mboxFile;
    QFile file;
};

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

} // namespace

void MBoxPrivate::sortEntries()
{
    const auto byOffset = [](const MBoxEntry &a, const MBoxEntry &b) {
        return a.messageOffset() < b.messageOffset();
    };
    // Loading and appending keep the list in order already; a sort would only copy entries about.
    if (!std::is_sorted(entryList.cbegin(), entryList.cend(), byOffset))
        std::sort(entryList.begin(), entryList.end(), byOffset);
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
    // The list is sorted: the messages before the first named one, and the
    // pending ones, are found by offset without looking at every entry.
    const auto atOrPast = [this](quint64 offset) {
        return std::lower_bound(entryList.cbegin(), entryList.cend(), offset,
                                [](const MBoxEntry &entry, quint64 value) {
                                    return entry.messageOffset() < value;
                                })
            - entryList.cbegin();
    };
    const qsizetype fileEntryCount = atOrPast(knownFileSize);
    const qsizetype first = atOrPast(*std::min_element(named.cbegin(), named.cend()));
    Compaction compaction(mboxFile, named, entryList, qMin(first, fileEntryCount), fileEntryCount);
    const bool completed = compaction.run();
    const QList<MBoxEntry> pending = entryList.mid(fileEntryCount);
    entryList.resize(qMin(first, fileEntryCount));
    entryList.append(compaction.remaining);
    if (!completed)
        return false;

    entryList.append(pending);
    const quint64 newFileSize = compaction.newFileSize();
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
    if (d->readOnly) {
        unlock();
        return false;
    }
    d->sortEntries();
    const QSet<quint64> named = offsetsOf(deletedEntries);
    SeparatorCheck check(d->mboxFile);
    const quint64 fileEnd = qMin(quint64(d->mboxFile.size()), d->knownFileSize);
    if (!check.allAt(deletedEntries) || !checkRemovedRanges(check, d->entryList, named, fileEnd)) {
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
