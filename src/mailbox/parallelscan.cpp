#include "parallelscan_p.h"

#include "cores_p.h"
#include "descriptorio_p.h"
#include "entrycollector_p.h"
#include "separatorline_p.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <new>
#include <optional>
#include <system_error>
#include <vector>

namespace Quillon {

namespace {

// Each thread should have at least this much of the file to itself.
constexpr quint64 minimumShare = 8 * 1024 * 1024;
constexpr quint64 minimumSliceSize = 4 * 1024 * 1024;
// Slices per thread, so that a thread that is done early takes more.
constexpr quint64 slicesPerThread = 4;
// Where a slice begins, its first line is looked for in reads of this size at first.
constexpr qsizetype lineSearchReadSize = 4096;
constexpr auto waitInterval = std::chrono::milliseconds(100);
// Room for about this many entries is reserved at a time; it stays below the
// size from which a block gets a mapping of its own or the heap is trimmed.
constexpr int entriesPerHeapRoom = 2048;
constexpr std::size_t heapRoomBytes = 96 * 1024;

struct SeparatorLineSpan
{
    quint64 position;
    quint64 length;
};

// What one thread found in its slice: the entries that the separator lines
// among the lines that begin in it make, the last one still held back by the
// collector, since where it ends lies beyond the slice.
struct Slice
{
    EntryCollector collector;
    std::optional<SeparatorLineSpan> lastSeparator;
    bool failed = false; // a read failed, the file ended before the scan's end or memory ran out
};

// Scans slices of a file for one thread, through pread at positions of its
// own and a buffer of its own. A slice owns the lines that begin in it; the
// last of them may run on past its end and is read to its line break when
// it may be a separator line.
class SliceScanner
{
public:
    SliceScanner(int fd, quint64 end, qsizetype blockSize)
        : fd(fd), end(end), buffer(std::size_t(blockSize))
    { }

    Slice scan(quint64 begin, quint64 sliceEnd)
    {
        Q_ASSERT(begin < sliceEnd && sliceEnd <= end);
        Slice slice;
        const std::optional<quint64> first = firstLineStart(begin, sliceEnd, slice);
        if (first)
            scanLines(*first, sliceEnd, slice);
        return slice;
    }

private:
    // Reads up to size bytes at position, never past the scan's end; 0 or -1
    // when the file ended early or the read failed.
    qsizetype readAt(quint64 position, qsizetype size)
    {
        const quint64 wanted = qMin(quint64(qMin<qsizetype>(size, buffer.size())), end - position);
        return qsizetype(Quillon::readAt(fd, buffer.data(), wanted, position));
    }

    // The start of the first line that begins at or after begin, when that lies before sliceEnd.
    std::optional<quint64> firstLineStart(quint64 begin, quint64 sliceEnd, Slice &slice)
    {
        if (begin == 0)
            return 0;
        qsizetype readSize = lineSearchReadSize;
        for (quint64 position = begin - 1; position < sliceEnd;
             readSize = qMin(readSize * 2, qsizetype(buffer.size()))) {
            const qsizetype got = readAt(position, readSize);
            if (got <= 0) {
                slice.failed = true;
                return std::nullopt;
            }
            const auto searched = std::size_t(qMin(quint64(got), sliceEnd - position));
            if (const void *lineFeed = std::memchr(buffer.data(), '\n', searched)) {
                const quint64 start
                    = position + quint64(static_cast<const char *>(lineFeed) - buffer.data()) + 1;
                return start < sliceEnd ? std::optional<quint64>(start) : std::nullopt;
            }
            position += searched;
        }
        return std::nullopt;
    }

    void scanLines(quint64 lineStart, quint64 sliceEnd, Slice &slice)
    {
        SeparatorLineTest unfinished; // of the line at lineStart while it runs past a block
        bool carried = false;
        for (quint64 position = lineStart; position < end;) {
            const qsizetype got = readAt(position, buffer.size());
            if (got <= 0) {
                slice.failed = true;
                return;
            }
            const char *data = buffer.data();
            qsizetype next = 0; // where the first line not yet judged begins in the block
            if (carried) {
                const void *lineFeed = std::memchr(data, '\n', std::size_t(got));
                next = lineFeed ? static_cast<const char *>(lineFeed) - data + 1 : got;
                unfinished.feed(QByteArrayView(data, next));
                if (lineFeed) {
                    if (unfinished.isSeparatorLine())
                        record(slice, lineStart, position + quint64(next) - lineStart);
                    carried = false;
                }
            }
            if (!carried) {
                next = judgeWholeLines(QByteArrayView(data, got), next, position, sliceEnd, slice);
                lineStart = position + quint64(next);
                if (lineStart >= sliceEnd)
                    return;
                unfinished = SeparatorLineTest();
                unfinished.feed(QByteArrayView(data + next, got - next));
                carried = true;
            }
            position += quint64(got);
            // A line that runs on past the slice matters only when it is a separator line.
            if (position >= sliceEnd && unfinished.isDecided() && !unfinished.isSeparatorLine())
                return;
        }
        if (carried && unfinished.isSeparatorLine())
            record(slice, lineStart, end - lineStart);
    }

    // Judges the lines that end in the block, from begin on, as long as they
    // begin before sliceEnd; returns where the first line left begins.
    qsizetype judgeWholeLines(QByteArrayView block, qsizetype begin, quint64 position,
                              quint64 sliceEnd, Slice &slice)
    {
        const char *data = block.data();
        while (position + quint64(begin) < sliceEnd) {
            const void *lineFeed
                = std::memchr(data + begin, '\n', std::size_t(block.size() - begin));
            if (!lineFeed)
                break;
            const qsizetype next = static_cast<const char *>(lineFeed) - data + 1;
            if (isSeparatorLine(QByteArrayView(data + begin, next - begin)))
                record(slice, position + quint64(begin), quint64(next - begin));
            begin = next;
        }
        return begin;
    }

    void record(Slice &slice, quint64 position, quint64 length)
    {
        if (++separatorCount % entriesPerHeapRoom == 0)
            reserveHeapRoom();
        slice.collector.addLine(position, length, true);
        slice.lastSeparator = SeparatorLineSpan {position, length};
    }

    // glibc grows a thread's heap a page at a time, each step under the
    // process's memory-map lock, so threads that make many small entries
    // mostly wait for each other. A block taken and freed at once leaves its
    // room at the top of this thread's heap for the entries that follow.
    static void reserveHeapRoom()
    {
        void *volatile room = std::malloc(heapRoomBytes);
        std::free(room);
    }

    const int fd;
    const quint64 end;
    std::vector<char> buffer;
    int separatorCount = 0;
};

// Lets each slice's collector go of the line it holds back: the text's last
// line closes the last entry, unless it is a separator line itself.
void closeSlices(std::vector<Slice> &slices, Slice &last, quint64 end)
{
    for (Slice &slice : slices) {
        if (slice.lastSeparator && &slice != &last)
            slice.collector.releaseHeldLine(false);
    }
    if (last.lastSeparator->position + last.lastSeparator->length != end)
        last.collector.addLine(end, 0, false);
    last.collector.releaseHeldLine(true);
}

// Strings the entries of the slices together in file order. Each slice's
// first entry is begun anew at the separator line the slices before it ended
// with; all the others are as the slice's thread made them. Each slice's list
// is let go once it is joined.
ScanResult joinSlices(std::vector<Slice> &slices, quint64 end)
{
    const auto last = std::find_if(slices.rbegin(), slices.rend(),
                                   [](const Slice &slice) { return slice.lastSeparator; });
    if (last == slices.rend())
        return EntryCollector().finish(false);
    closeSlices(slices, *last, end);

    ScanResult result;
    result.foundSeparator = true;
    qsizetype entryCount = 0;
    for (const Slice &slice : slices)
        entryCount += slice.collector.entryCount();
    result.entries.reserve(entryCount);
    std::optional<SeparatorLineSpan> separatorBefore;
    for (Slice &slice : slices) {
        if (!slice.lastSeparator)
            continue;
        if (separatorBefore)
            slice.collector.beginAfterSeparatorLine(separatorBefore->position,
                                                    separatorBefore->length);
        separatorBefore = slice.lastSeparator;
        result.entries.append(slice.collector.takeEntries());
    }
    Q_ASSERT(result.entries.size() == entryCount);
    return result;
}

} // namespace

ParallelScanSettings parallelScanSettingsFor(quint64 size)
{
    ParallelScanSettings settings;
    if (size < parallelScanThreshold)
        return settings;
    settings.threadCount = int(qMin(quint64(availableCores()), size / minimumShare));
    settings.sliceSize
        = qMax(size / (quint64(settings.threadCount) * slicesPerThread), minimumSliceSize);
    return settings;
}

ScanResult scanMboxEntriesInParallel(QFile &file, quint64 end, const ParallelScanSettings &settings,
                                     const std::function<void()> &betweenBlocks)
{
    Q_ASSERT(settings.threadCount >= 1 && settings.sliceSize >= 1);
    const quint64 sliceCount = (end + settings.sliceSize - 1) / settings.sliceSize;
    std::vector<Slice> slices(sliceCount);
    std::atomic<quint64> nextSlice {0};
    const int fd = file.handle();
    const auto scanSlices = [&] {
        try {
            SliceScanner scanner(fd, end, qMax<qsizetype>(settings.blockSize, 1));
            for (quint64 i; (i = nextSlice++) < sliceCount;)
                slices[i]
                    = scanner.scan(i * settings.sliceSize, qMin(end, (i + 1) * settings.sliceSize));
        } catch (const std::bad_alloc &) {
            // The slices this thread leaves unscanned stay marked failed.
        }
    };
    for (Slice &slice : slices)
        slice.failed = true;

    std::vector<std::future<void>> threads;
    try {
        const quint64 threadCount = qMin(quint64(settings.threadCount), sliceCount);
        for (quint64 i = 0; i < threadCount; ++i)
            threads.push_back(std::async(std::launch::async, scanSlices));
    } catch (const std::system_error &) {
        // No more threads to be had: this one takes its part.
        scanSlices();
    }
    for (const std::future<void> &thread : threads) {
        while (thread.wait_for(waitInterval) != std::future_status::ready) {
            if (betweenBlocks)
                betweenBlocks();
        }
    }
    threads.clear();

    const bool failed = std::any_of(slices.cbegin(), slices.cend(),
                                    [](const Slice &slice) { return slice.failed; });
    if (!failed)
        return joinSlices(slices, end);
    std::vector<Slice>().swap(slices);
    file.seek(0);
    return scanMboxEntries(file, settings.blockSize, end, betweenBlocks);
}

ScanResult scanFolder(QFile &file, quint64 end, const std::function<void()> &betweenBlocks)
{
    const ParallelScanSettings settings = parallelScanSettingsFor(end);
    if (settings.threadCount > 1)
        return scanMboxEntriesInParallel(file, end, settings, betweenBlocks);
    file.seek(0);
    return scanMboxEntries(file, defaultScanBlockSize, end, betweenBlocks);
}

} // namespace Quillon
