#include "fromquoting_p.h"
#include "loading_p.h"
#include "logging_p.h"
#include "mbox_p.h"

#include <vellum/message.h>

#include <QBuffer>

#include <cstring>

namespace Quillon {

namespace {

constexpr qint64 minimumReadSize = 4096;
constexpr qint64 maximumReadSize = 16 * 1024 * 1024;
constexpr qint64 separatorPeekSize = 256;

// Appends up to size bytes from the device to text; the count read, -1 on error.
qint64 appendFrom(QIODevice &device, QByteArray &text, qint64 size)
{
    const qsizetype filled = text.size();
    if (text.capacity() < filled + size)
        text.reserve(qMax(filled + size, 2 * text.capacity()));
    text.resize(filled + size);
    const qint64 got = device.read(text.data() + filled, size);
    text.resize(filled + qMax<qint64>(got, 0));
    return got;
}

// Whether the next line of the device, looked at without reading it, is a separator line.
bool separatorFollows(QIODevice &device)
{
    for (qint64 lookAhead = separatorPeekSize;; lookAhead *= 4) {
        const QByteArray ahead = device.peek(lookAhead);
        const qsizetype lineFeed = ahead.indexOf('\n');
        if (lineFeed >= 0)
            return isSeparatorLine(QByteArrayView(ahead).first(lineFeed + 1));
        // Only a line that may still be a separator is worth looking further into.
        if (ahead.size() < lookAhead || !ahead.startsWith("From "))
            return isSeparatorLine(ahead);
    }
}

// Appends to text the lines that follow the device's position, up to the
// next separator line or the end of the data. expected is how many bytes the
// message should span, from the entry's sizes, 0 when they are not known: it
// chooses only how much to read at first, so that a message read where the
// loader found it stops right at the next separator line, which is looked at
// without being read. Where the message ends is always found here.
bool readUntilSeparator(QIODevice &device, QByteArray &text, qint64 expected)
{
    qsizetype lineStart = 0;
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
        if (lineStart == text.size() && (device.atEnd() || separatorFollows(device)))
            return true;
        readSize = qBound(minimumReadSize, readSize * 2, maximumReadSize);
    }
}

// A message read up to its closing empty line ends in that line's line feed,
// or in "\r\n" when another program wrote the folder with CR LF line ends.
void dropClosingEmptyLine(QByteArray &text)
{
    if (!text.endsWith('\n'))
        return;
    text.chop(1);
    const qsizetype size = text.size();
    if (size > 0 && text.at(size - 1) == '\r' && (size == 1 || text.at(size - 2) == '\n'))
        text.chop(1);
}

// The length of the header block at the start of data: its lines up to the
// first empty line, the next separator line or the end of the data, the
// first line taken as it is. -1 when data ends before the block does and
// more of it may follow.
qsizetype headerBlockLength(QByteArrayView data, bool atEnd)
{
    const char *bytes = data.data();
    const void *firstLineFeed = std::memchr(bytes, '\n', size_t(data.size()));
    if (!firstLineFeed)
        return atEnd ? data.size() : -1;
    qsizetype lineStart = static_cast<const char *>(firstLineFeed) - bytes + 1;
    while (lineStart < data.size()) {
        const void *lineFeed
            = std::memchr(bytes + lineStart, '\n', size_t(data.size() - lineStart));
        if (!lineFeed && !atEnd)
            return -1;
        const qsizetype next
            = lineFeed ? static_cast<const char *>(lineFeed) - bytes + 1 : data.size();
        const QByteArrayView line(bytes + lineStart, next - lineStart);
        if (line == "\n" || line == "\r\n" || isSeparatorLine(line))
            return lineStart;
        lineStart = next;
    }
    return atEnd ? lineStart : -1;
}

// Collects the header block at the device's position. It looks ahead without
// reading: a header block is small, and what follows is left for the next read.
QByteArray readHeaderBlock(QIODevice &device)
{
    for (qint64 lookAhead = 2048;; lookAhead *= 2) {
        const QByteArray ahead = device.peek(lookAhead);
        const qsizetype length = headerBlockLength(ahead, ahead.size() < lookAhead);
        if (length >= 0)
            return ahead.left(length);
    }
}

} // namespace

QByteArray MBox::readRawMessage(const MBoxEntry &entry)
{
    const bool wasLocked = d->fileLocked;
    if (!wasLocked && !lock())
        return {};

    const quint64 offset = entry.messageOffset();
    // The bytes after the separator line that the loader counted, less the line itself.
    const qint64 expected
        = entry.isValid() ? qint64(qMin<quint64>(entry.messageSize() + 2, maximumReadSize)) : 0;
    QByteArray text;
    bool found = false;
    if (offset < d->knownFileSize) {
        if (!d->mboxFile.seek(qint64(offset)) || !d->isSeparatorLine(d->mboxFile.readLine()))
            qCDebug(QUILLON_MBOX_LOG) << "[MBox::readEntry] Invalid entry at:" << offset;
        else if (!(found = readUntilSeparator(d->mboxFile, text, expected)))
            qCDebug(QUILLON_MBOX_LOG) << "Read error in" << d->mboxFile.fileName() << "at offset"
                                      << d->mboxFile.pos() << d->mboxFile.errorString();
    } else if (const quint64 position = offset - d->knownFileSize;
               position <= quint64(d->appendBuffer.size())) {
        QBuffer buffer(&d->appendBuffer);
        buffer.open(QIODeviceBase::ReadOnly);
        if (buffer.seek(qint64(position)) && d->isSeparatorLine(buffer.readLine()))
            found = readUntilSeparator(buffer, text, expected);
        else
            qCDebug(QUILLON_MBOX_LOG) << "[MBox::readEntry] Invalid appended entry at:" << position;
    }

    if (!found) {
        if (!wasLocked)
            unlock();
        return {};
    }

    dropClosingEmptyLine(text);
    text.truncate(qsizetype(unquoteFromLines(text.data(), std::size_t(text.size()))));
    if (!wasLocked && !d->armUnlockTimer())
        unlock();
    return text;
}

QByteArray MBox::readMessageHeaders(const MBoxEntry &entry)
{
    const bool wasLocked = d->fileLocked;
    if (!wasLocked && !lock()) {
        qCDebug(QUILLON_MBOX_LOG) << "Failed to lock";
        return {};
    }

    const quint64 offset = entry.messageOffset();
    QByteArray block;
    if (offset < d->knownFileSize) {
        if (d->mboxFile.seek(qint64(offset)))
            block = readHeaderBlock(d->mboxFile);
    } else if (const quint64 position = offset - d->knownFileSize;
               position < quint64(d->appendBuffer.size())) {
        QBuffer buffer(&d->appendBuffer);
        buffer.open(QIODeviceBase::ReadOnly);
        buffer.seek(qint64(position));
        block = readHeaderBlock(buffer);
    }

    if (!wasLocked)
        unlock();
    return block;
}

std::unique_ptr<Vellum::Message> MBox::readMessage(const MBoxEntry &entry)
{
    const QByteArray raw = readRawMessage(entry);
    if (raw.isEmpty())
        return nullptr;
    auto message = std::make_unique<Vellum::Message>();
    message->setContent(Vellum::CRLFtoLF(raw));
    message->parse();
    return message;
}

} // namespace Quillon
