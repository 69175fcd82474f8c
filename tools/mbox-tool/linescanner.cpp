/*
 * Cuts a device's data into lines and keeps a few facts about each instead of its text. next()
 * looks for a line feed in the bytes not yet used and passes each piece to take(), which adds it
 * to the caller's summary; when the block is used up, refill() overwrites it with the next read.
 * The cursor and the carriage return flag outlive a call, so a line, or a CR and its LF, may lie
 * across two blocks.
 */
#include "linescanner.h"

#include <cstring>

namespace {

constexpr qsizetype blockSize = 1 << 20;

} // namespace

bool LineSummary::isEmpty() const
{
    return (length == 1 && start == "\n") || (length == 2 && start == "\r\n");
}

LineScanner::LineScanner(QIODevice &device) : device(device), block(blockSize, Qt::Uninitialized)
{
    blockStart = quint64(qMax<qint64>(device.pos(), 0));
}

bool LineScanner::refill()
{
    // The old block's size has to be added before filled is reset, or positions would fall behind
    // the device.
    blockStart += quint64(filled);
    cursor = filled = 0;
    const qint64 got = device.read(block.data(), blockSize);
    if (got < 0)
        readFailed = true;
    filled = qsizetype(qMax<qint64>(got, 0));
    return filled > 0;
}

// The piece must hold at least one byte, since its first and last bytes are read; next() refills
// an empty block before it calls this.
bool LineScanner::take(LineSummary &line, qsizetype end, bool endsLine)
{
    const char *data = block.constData();
    const char *const pieceEnd = data + end;
    const qsizetype size = end - cursor;
    if (line.start.size() < LineSummary::keptBytes)
        line.start.append(data + cursor, qMin(size, LineSummary::keptBytes - line.start.size()));
    // A CR that ended the last block is judged by the first byte of this one.
    const bool carriageReturnBefore = lastWasCarriageReturn;
    if (carriageReturnBefore && data[cursor] != '\n')
        line.bareCarriageReturn = true;
    for (const char *cr = static_cast<const char *>(std::memchr(data + cursor, '\r', size_t(size)));
         cr && cr + 1 < pieceEnd;
         cr = static_cast<const char *>(std::memchr(cr + 1, '\r', size_t(pieceEnd - cr - 1)))) {
        if (cr[1] != '\n')
            line.bareCarriageReturn = true;
    }
    lastWasCarriageReturn = pieceEnd[-1] == '\r';
    line.length += quint64(size);
    // A piece of one byte is the line feed alone, so a CR before it was the last byte of the
    // previous block.
    if (endsLine)
        line.endsWithCrLf = size >= 2 ? pieceEnd[-2] == '\r' : carriageReturnBefore;
    cursor = end;
    return endsLine;
}

bool LineScanner::next(LineSummary &line)
{
    line = LineSummary();
    line.position = blockStart + quint64(cursor);
    for (;;) {
        if (cursor == filled && !refill()) {
            // A last line without a line feed; a CR that ends it has no LF after it.
            line.bareCarriageReturn = line.bareCarriageReturn || lastWasCarriageReturn;
            lastWasCarriageReturn = false;
            return line.length > 0;
        }
        const char *data = block.constData();
        const void *lineFeed = std::memchr(data + cursor, '\n', size_t(filled - cursor));
        const qsizetype end = lineFeed ? static_cast<const char *>(lineFeed) - data + 1 : filled;
        if (take(line, end, lineFeed != nullptr))
            return true;
    }
}
