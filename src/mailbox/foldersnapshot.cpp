#include "foldersnapshot_p.h"

#include "mbox_p.h"
#include "messagespacing_p.h"

#include <algorithm>

namespace Quillon {

namespace {

qsizetype indexAtOrPast(const QList<MBoxEntry> &entries, quint64 offset)
{
    return std::lower_bound(
               entries.cbegin(), entries.cend(), offset,
               [](const MBoxEntry &entry, quint64 value) { return entry.messageOffset() < value; })
        - entries.cbegin();
}

} // namespace

qsizetype FolderSnapshot::pendingLineFeedsBefore() const
{
    qsizetype count = 0;
    while (count < pendingBuffer.size() && pendingBuffer.at(count) == '\n')
        ++count;
    return count;
}

void FolderSnapshot::reset()
{
    entryList.clear();
    pendingBuffer.clear();
    file = FolderState();
    folderState = State::None;
    checkInvariants();
}

void FolderSnapshot::loaded(QList<MBoxEntry> entries, const FolderState &state)
{
    entryList = std::move(entries);
    pendingBuffer.clear();
    file = state;
    folderState = State::Loaded;
    checkInvariants();
}

MBoxEntry FolderSnapshot::appended(QByteArrayView separator, QByteArrayView text, int lastByte)
{
    qsizetype position = pendingBuffer.size();
    if (position == 0) {
        position = lineFeedsBefore(lastByte);
        pendingBuffer.fill('\n', position);
    } else if (position >= 2 && !pendingBuffer.endsWith('\n')) {
        pendingBuffer += "\n\n";
        position += 2;
    }

    pendingBuffer += separator;
    pendingBuffer += text;
    // A message without text ends in its separator line, which the closing
    // line feeds end when it has no line break of its own.
    const QByteArrayView last = text.isEmpty() ? separator : text;
    pendingBuffer += last.endsWith('\n') ? "\n" : "\n\n";

    const quint64 separatorSize = quint64(separator.size()) + (separator.endsWith('\n') ? 0 : 1);
    const MBoxEntry entry
        = MBoxPrivate::makeEntry(size() + quint64(position), separatorSize, quint64(text.size()));
    // What checkInvariants() tells of the whole list, asked of the one entry
    // added: a full check here would make each append cost the folder's length.
    Q_ASSERT(entryList.isEmpty() || entryList.constLast().messageOffset() < entry.messageOffset());
    Q_ASSERT(entry.messageOffset() - size() < quint64(pendingBuffer.size()));
    entryList.append(entry);
    return entry;
}

void FolderSnapshot::saved(quint64 start, qsizetype lineFeedsWritten, const FolderState &now)
{
    const qsizetype chosen = pendingLineFeedsBefore();
    const quint64 written = quint64(lineFeedsWritten) + quint64(pendingBuffer.size() - chosen);
    // A file cut below its end at the last load, save or purge now holds
    // this save, or nothing, where those entries point.
    const qsizetype pendingFrom = firstPending();
    const qsizetype stale = qMin(indexAtOrPast(entryList, start), pendingFrom);
    if (stale < pendingFrom)
        entryList.remove(stale, pendingFrom - stale);
    rebasePending(start + quint64(lineFeedsWritten), quint64(chosen));
    pendingBuffer.clear();
    file = now;
    file.size = start + written;
    checkInvariants();
}

MovedEntries FolderSnapshot::followPurge(quint64 newFileSize, const FolderState &now)
{
    // An emptied file needs no line feed to set the first pending message apart.
    const qsizetype dropped = newFileSize == 0 ? lineFeedsDroppedAtStart(pendingBuffer) : 0;
    pendingBuffer.remove(0, dropped);
    MovedEntries pendingMoves = rebasePending(newFileSize, quint64(dropped));
    file = now;
    file.size = newFileSize;
    checkInvariants();
    return pendingMoves;
}

void FolderSnapshot::outdated()
{
    entryList.clear();
    pendingBuffer.clear();
    folderState = State::Outdated;
    checkInvariants();
}

qsizetype FolderSnapshot::firstPending() const
{
    // Pending entries come last: appending adds them to the list's end, and
    // loading, saving and purging keep the list in file order.
    qsizetype first = entryList.size();
    while (first > 0 && entryList.at(first - 1).messageOffset() >= file.size)
        --first;
    return first;
}

MovedEntries FolderSnapshot::rebasePending(quint64 newSize, quint64 droppedBytes)
{
    MovedEntries changes;
    for (qsizetype i = firstPending(); i < entryList.size(); ++i) {
        MBoxEntry &entry = entryList[i];
        const quint64 bufferPosition = entry.messageOffset() - file.size - droppedBytes;
        const quint64 newOffset = newSize + bufferPosition;
        if (newOffset == entry.messageOffset())
            continue;
        changes.append({MBoxEntry(entry.messageOffset()), MBoxEntry(newOffset)});
        entry = MBoxPrivate::makeEntry(newOffset, entry.separatorSize(), entry.messageSize());
    }
    file.size = newSize;
    return changes;
}

void FolderSnapshot::checkInvariants() const
{
    Q_ASSERT(std::is_sorted(entryList.cbegin(), entryList.cend(),
                            [](const MBoxEntry &a, const MBoxEntry &b) {
                                return a.messageOffset() < b.messageOffset();
                            }));
    // Each pending entry begins inside the buffer: in file order, the last one tells.
    Q_ASSERT(firstPending() == entryList.size()
             || entryList.constLast().messageOffset() - file.size < quint64(pendingBuffer.size()));
    Q_ASSERT(folderState != State::None || (file.size == 0 && !file.known));
    Q_ASSERT(folderState == State::Loaded || firstPending() == 0);
}

} // namespace Quillon
