#include "descriptorio_p.h"
#include "filesystem_p.h"
#include "fromquoting_p.h"
#include "logging_p.h"
#include "mailboxlocker_p.h"
#include "messagespacing_p.h"
#include "messagetext_p.h"
#include "separatorline_p.h"

#include <vellum/message.h>

#include <QBuffer>

#include <cerrno>
#include <cstring>
#include <functional>
#include <new>

namespace Quillon {

namespace {

constexpr qint64 minimumReadSize = 4096;
constexpr qint64 maximumReadSize = 16 * 1024 * 1024;
// Past this a peek would hold much of the message in the device's buffer
// twice; the reader judges such a line as it reads it instead.
constexpr qint64 maximumPeekSize = 64 * 1024;

// Makes room in text for needed bytes: twice its capacity when that can be
// had, else just what is needed. Throws std::bad_alloc when not even that can.
void reserveFor(QByteArray &text, qsizetype needed)
{
    if (text.capacity() >= needed)
        return;
    try {
        text.reserve(qMax(needed, 2 * text.capacity()));
    } catch (const std::bad_alloc &) {
        text.reserve(needed);
    }
}

// Appends up to size bytes from the device to text, filling the room it has
// before asking for more; the count read, -1 on error.
qint64 appendFrom(QIODevice &device, QByteArray &text, qint64 size)
{
    const qsizetype filled = text.size();
    const qsizetype room = text.capacity() - filled;
    if (room > 0)
        size = qMin<qint64>(size, room);
    else
        reserveFor(text, filled + size);
    text.resize(filled + size);
    const qint64 got = device.read(text.data() + filled, size);
    text.resize(filled + qMax<qint64>(got, 0));
    return got;
}

// Reads the line at the device's position, a piece at a time: whether it is a separator line.
bool readSeparatorLine(QIODevice &device)
{
    SeparatorLineTest test;
    char piece[4096];
    for (;;) {
        const qint64 got = device.readLine(piece, sizeof piece);
        if (got <= 0)
            break;
        test.feed(QByteArrayView(piece, got));
        if (piece[got - 1] == '\n' || (test.isDecided() && !test.isSeparatorLine()))
            break;
    }
    return test.isSeparatorLine();
}

// Whether the next line of the device, looked at without reading it, is a
// separator line. A "From " line longer than the look-ahead and without a
// time in it is left undecided (false), for the reader to judge as it reads it.
bool separatorFollows(QIODevice &device)
{
    for (qint64 lookAhead = separatorLookAhead;; lookAhead *= separatorLookAheadGrowth) {
        const QByteArray ahead = device.peek(lookAhead);
        const qsizetype lineFeed = ahead.indexOf('\n');
        const QByteArrayView line
            = lineFeed >= 0 ? QByteArrayView(ahead).first(lineFeed + 1) : QByteArrayView(ahead);
        const bool whole = lineFeed >= 0 || ahead.size() < lookAhead;
        if (whole || lookAhead >= maximumPeekSize || !mayBeSeparatorLine(line))
            return isSeparatorLine(line);
    }
}

// Appends to text the lines that follow the device's position, up to the
// next separator line or the end of the data. expected is how many bytes the
// message should span, from the entry's sizes, 0 when they are not known: it
// chooses only how much to read at first, so that a message read where the
// loader found it stops right at the next separator line, which is looked at
// without being read. Where the message ends is always found here. A line not
// complete yet is judged as it comes in, so that a long separator line ends
// the message as soon as its time is read.
bool readUntilSeparator(QIODevice &device, QByteArray &text, qint64 expected,
                        const BetweenChunks &betweenChunks)
{
    qsizetype lineStart = 0;
    SeparatorLineTest unfinished; // of the line at lineStart, fed up to judgedUpTo
    qsizetype unfinishedStart = 0;
    qsizetype judgedUpTo = 0;
    qint64 readSize = expected > 0 ? qMin(expected, maximumReadSize) : minimumReadSize;
    for (;;) {
        const qint64 got = appendFrom(device, text, readSize);
        if (got < 0)
            return false;

        const char *data = text.constData();
        while (const void *lf = std::memchr(data + lineStart, '\n', text.size() - lineStart)) {
            const qsizetype next = static_cast<const char *>(lf) - data + 1;
            if (isSeparatorLine(QByteArrayView(data + lineStart, next - lineStart))) {
                text.truncate(lineStart);
                return true;
            }
            lineStart = next;
        }
        if (got == 0) {
            if (isSeparatorLine(QByteArrayView(data + lineStart, text.size() - lineStart)))
                text.truncate(lineStart);
            return true;
        }
        if (unfinishedStart != lineStart) {
            unfinished = SeparatorLineTest();
            unfinishedStart = judgedUpTo = lineStart;
        }
        unfinished.feed(QByteArrayView(data + judgedUpTo, text.size() - judgedUpTo));
        judgedUpTo = text.size();
        if (unfinished.isSeparatorLine()) {
            text.truncate(lineStart);
            return true;
        }
        if (lineStart == text.size() && (device.atEnd() || separatorFollows(device)))
            return true;
        if (betweenChunks)
            betweenChunks();
        readSize = qBound(minimumReadSize, readSize * 2, maximumReadSize);
    }
}

// How far the search for the end of a header block has come.
struct HeaderScan
{
    qsizetype lineStart = 0; // the first line not yet judged
    qsizetype searched = 0; // how far a line feed has been looked for
};

// The length of the header block at the start of data: its lines up to the
// first empty line, the next separator line or the end of the data; the
// first line, normally the separator line, ends it only when it is empty.
// -1 when data ends before the block does and more of it may follow; scan
// keeps the place, so that a later call with more data goes on from there.
qsizetype headerBlockLength(QByteArrayView data, bool atEnd, HeaderScan &scan)
{
    const char *bytes = data.data();
    while (scan.lineStart < data.size()) {
        const qsizetype from = qMax(scan.lineStart, scan.searched);
        const void *lineFeed = std::memchr(bytes + from, '\n', size_t(data.size() - from));
        if (!lineFeed && !atEnd) {
            scan.searched = data.size();
            return -1;
        }
        const qsizetype next
            = lineFeed ? static_cast<const char *>(lineFeed) - bytes + 1 : data.size();
        const QByteArrayView line(bytes + scan.lineStart, next - scan.lineStart);
        if (line == "\n" || line == "\r\n" || (scan.lineStart > 0 && isSeparatorLine(line)))
            return scan.lineStart;
        scan.lineStart = next;
    }
    return atEnd ? scan.lineStart : -1;
}

// The header block of the pending message at position of the buffer, which
// holds it whole.
QByteArray pendingHeaderBlock(const QByteArray &buffer, qsizetype position)
{
    Q_ASSERT(position < buffer.size());
    HeaderScan scan;
    const QByteArrayView pending = QByteArrayView(buffer).sliced(position);
    return pending.first(headerBlockLength(pending, true, scan)).toByteArray();
}

// How many bytes the message at the device's position should span, from the
// entry's sizes as the loader counted them; 0 when they are not known.
qint64 expectedSpan(const MBoxEntry &entry, const QIODevice &device)
{
    const qint64 available = qMax<qint64>(device.size() - device.pos(), 0);
    if (!entry.isValid() || entry.messageSize() >= quint64(available))
        return entry.isValid() ? available : 0;
    return qint64(entry.messageSize() + closingLineFeeds);
}

// Whether the text, which runs to the end of the data, ends in a separator
// line: the scan takes such a line for the end of the message before it.
bool endsWithSeparatorLine(QByteArrayView text)
{
    const qsizetype lastLineStart
        = text.size() < 2 ? 0 : text.lastIndexOf('\n', text.size() - 2) + 1;
    return isSeparatorLine(text.sliced(lastLineStart));
}

// Reads the message at the device's position, past its separator line, as
// far as the entry says it reaches, without looking for separator lines in
// it: the loader found none there. It is trusted only when the separator
// line is as long as the entry says and a separator line or the end of the
// data lies where the message should end; false, with the device back
// where it was and text empty, when not.
bool readAsListed(QIODevice &device, const MBoxEntry &entry, qint64 entryPosition, QByteArray &text)
{
    const qint64 start = device.pos();
    const qint64 span = qint64(entry.messageSize() + closingLineFeeds);
    if (!entry.isValid() || start != entryPosition + qint64(entry.separatorSize())
        || span > device.size() - start)
        return false;
    text.resize(span);
    const bool trusted = device.read(text.data(), span) == span
        && (device.atEnd() ? !endsWithSeparatorLine(text) : separatorFollows(device));
    if (!trusted) {
        text.clear();
        device.seek(start);
    }
    return trusted;
}

// Whether the line at the start of bytes, which run to the end of the file
// when atEnd, is a separator line; false also when it runs past bytes.
bool beginsWithSeparatorLine(QByteArrayView bytes, bool atEnd)
{
    const qsizetype lineFeed = bytes.indexOf('\n');
    if (lineFeed < 0)
        return atEnd && !bytes.isEmpty() && isSeparatorLine(bytes);
    return isSeparatorLine(bytes.first(lineFeed + 1));
}

// Collects the header block at offset of the file into block, through reads
// of its own that fetch no more than the block needs.
Outcome readHeaderBlockAt(int fd, quint64 offset, QByteArray &block,
                          const BetweenChunks &betweenChunks)
{
    HeaderScan scan;
    for (qint64 readSize = 2048;; readSize = qMin(readSize * 2, maximumReadSize)) {
        const qsizetype filled = block.size();
        reserveFor(block, filled + qsizetype(readSize));
        block.resize(filled + qsizetype(readSize));
        const qint64 got = readAt(fd, block.data() + filled, readSize, offset + quint64(filled));
        if (got < 0) {
            const int readError = errno;
            return Outcome::failure(MBox::ReadError, systemErrorString(readError), readError);
        }
        block.resize(filled + qsizetype(got));
        const qsizetype length = headerBlockLength(block, got < readSize, scan);
        if (length >= 0) {
            block.truncate(length);
            return {};
        }
        if (betweenChunks)
            betweenChunks();
    }
}

// Reads a message of the file in one go, as the entry lists it: its
// separator line, the message, and a look at the line after it, without
// looking for separator lines in the message (the loader found none there).
// It is trusted only when the separator line is where and as long as the
// entry says and a separator line or the end of the file follows the
// message; false, with text empty, when not, for the reader to search.
bool readListedAt(int fd, const MBoxEntry &entry, QByteArray &text)
{
    const qint64 separator = qint64(entry.separatorSize());
    const qint64 span = qint64(entry.messageSize() + closingLineFeeds);
    const qint64 wanted = separator + span + separatorLookAhead;
    if (!entry.isValid() || separator == 0 || wanted > maximumReadSize)
        return false;
    text.resize(wanted);
    const qint64 got = readAt(fd, text.data(), wanted, entry.messageOffset());
    const QByteArrayView bytes(text.constData(), qMax<qint64>(got, 0));
    const bool atEnd = got < wanted;
    const bool trusted = got >= separator + span && bytes.at(separator - 1) == '\n'
        && isSeparatorLine(bytes.first(separator))
        && (got == separator + span
                ? !endsWithSeparatorLine(bytes)
                : beginsWithSeparatorLine(bytes.sliced(separator + span), atEnd));
    if (!trusted) {
        text.clear();
        return false;
    }
    text.truncate(separator + span);
    text.remove(0, separator);
    return true;
}

} // namespace

void dropClosingEmptyLine(QByteArray &text)
{
    if (!text.endsWith('\n'))
        return;
    text.chop(1);
    const qsizetype size = text.size();
    if (size > 0 && text.at(size - 1) == '\r' && (size == 1 || text.at(size - 2) == '\n'))
        text.chop(1);
}

// The room the entry's sizes call for is had before anything is read.
Outcome readMessageText(QIODevice &device, const MBoxEntry &entry, qint64 entryPosition,
                        QByteArray &text, const BetweenChunks &betweenChunks)
{
    const qint64 expected = expectedSpan(entry, device);
    reserveFor(text, qsizetype(expected));
    if (readAsListed(device, entry, entryPosition, text)
        || readUntilSeparator(device, text, expected, betweenChunks))
        return {};
    return Outcome::failure(MBox::ReadError, device.errorString());
}

namespace {

// The text of the file's message that the entry names, as stored.
Outcome readFolderText(MBoxPrivate &d, const MBoxEntry &entry, QByteArray &text,
                       const BetweenChunks &betweenChunks)
{
    const quint64 offset = entry.messageOffset();
    if (readListedAt(d.mboxFile.handle(), entry, text))
        return {};
    if (!d.mboxFile.seek(qint64(offset)) || !readSeparatorLine(d.mboxFile)) {
        qCDebug(QUILLON_MBOX_LOG) << "[MBox::readEntry] Invalid entry at:" << offset;
        return Outcome::failure(MBox::InvalidEntryError, QString());
    }
    const Outcome read = readMessageText(d.mboxFile, entry, qint64(offset), text, betweenChunks);
    if (!read)
        qCDebug(QUILLON_MBOX_LOG) << "Read error in" << d.mboxFile.fileName() << "at offset"
                                  << d.mboxFile.pos() << read.reason();
    return read;
}

// The text of the pending message at position of the pending buffer, as stored.
Outcome readPendingText(const MBoxPrivate &d, const MBoxEntry &entry, quint64 position,
                        QByteArray &text, const BetweenChunks &betweenChunks)
{
    QBuffer buffer;
    buffer.setData(d.snapshot.pending());
    buffer.open(QIODeviceBase::ReadOnly);
    if (!buffer.seek(qint64(position)) || !readSeparatorLine(buffer)) {
        qCDebug(QUILLON_MBOX_LOG) << "[MBox::readEntry] Invalid appended entry at:" << position;
        return Outcome::failure(MBox::InvalidEntryError, QString());
    }
    return readMessageText(buffer, entry, qint64(position), text, betweenChunks);
}

} // namespace

QByteArray MBox::readRawMessage(const MBoxEntry &entry)
{
    d->clearError();
    MailboxLocker locker(*d, MailboxLocker::ReleaseTaken);
    if (!locker.isLocked()) {
        d->record(locker.status());
        return {};
    }

    const quint64 offset = entry.messageOffset();
    const BetweenChunks keepLockFresh = [this] {
        d->keepLockFresh();
    };
    QByteArray text;
    Outcome read;
    try {
        if (offset < d->snapshot.size())
            read = readFolderText(*d, entry, text, keepLockFresh);
        else if (const quint64 position = offset - d->snapshot.size();
                 position <= quint64(d->snapshot.pending().size()))
            read = readPendingText(*d, entry, position, text, keepLockFresh);
        else
            read = Outcome::failure(InvalidEntryError, QString());
    } catch (const std::bad_alloc &) {
        qCDebug(QUILLON_MBOX_LOG) << "Not enough memory to read the message at offset" << offset
                                  << "of" << d->mboxFile.fileName();
        read = Outcome::failure(OutOfMemoryError, QString());
    }
    if (!d->record(read))
        return {};

    dropClosingEmptyLine(text);
    text.truncate(qsizetype(unquoteFromLines(text.data(), std::size_t(text.size()))));
    locker.keepUntilTimeout();
    return text;
}

QByteArray MBox::readMessageHeaders(const MBoxEntry &entry)
{
    d->clearError();
    MailboxLocker locker(*d, MailboxLocker::ReleaseTaken);
    if (!locker.isLocked()) {
        d->record(locker.status());
        qCDebug(QUILLON_MBOX_LOG) << "Failed to lock";
        return {};
    }

    const quint64 offset = entry.messageOffset();
    const BetweenChunks keepLockFresh = [this] {
        d->keepLockFresh();
    };
    QByteArray block;
    try {
        if (offset < d->snapshot.size()) {
            const Outcome read
                = readHeaderBlockAt(d->mboxFile.handle(), offset, block, keepLockFresh);
            if (!read) {
                qCDebug(QUILLON_MBOX_LOG) << "Read error in" << d->mboxFile.fileName()
                                          << "at offset" << offset << read.reason();
                d->record(read);
                block = QByteArray();
            }
        } else if (const quint64 position = offset - d->snapshot.size();
                   position < quint64(d->snapshot.pending().size())) {
            block = pendingHeaderBlock(d->snapshot.pending(), qsizetype(position));
        } else {
            d->setError(InvalidEntryError);
        }
    } catch (const std::bad_alloc &) {
        qCDebug(QUILLON_MBOX_LOG) << "Not enough memory for the header block at offset" << offset
                                  << "of" << d->mboxFile.fileName();
        d->setError(OutOfMemoryError);
        block = QByteArray();
    }
    return block;
}

std::unique_ptr<Vellum::Message> MBox::readMessage(const MBoxEntry &entry)
{
    const QByteArray raw = readRawMessage(entry);
    if (raw.isEmpty())
        return nullptr;
    try {
        auto message = std::make_unique<Vellum::Message>();
        message->setContent(Vellum::CRLFtoLF(raw));
        message->parse();
        return message;
    } catch (const std::bad_alloc &) {
        qCDebug(QUILLON_MBOX_LOG) << "Not enough memory to parse the message at offset"
                                  << entry.messageOffset() << "of" << d->mboxFile.fileName();
        d->setError(OutOfMemoryError);
        return nullptr;
    }
}

} // namespace Quillon
