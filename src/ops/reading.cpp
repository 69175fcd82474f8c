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

// Appends to text the lines that follow the device's position, up to the
// next separator line or the end of the data. The entry's recorded size only
// chooses how much to read at first; where the message ends is found here.
bool readUntilSeparator(QIODevice &device, QByteArray &text, qint64 sizeHint)
{
    qsizetype lineStart = 0;
    qint64 readSize = qBound(minimumReadSize, sizeHint + minimumReadSize, maximumReadSize);
    for (;;) {
        const qsizetype filled = text.size();
        if (text.capacity() < filled + readSize)
            text.reserve(qMax(filled + readSize, 2 * text.capacity()));
        text.resize(filled + readSize);
        const qint64 got = device.read(text.data() + filled, readSize);
        text.resize(filled + qMax<qint64>(got, 0));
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
        readSize = qMin(readSize * 2, maximumReadSize);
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

// Collects the header block: lines up to the first empty line, the next
// separator line or the end of the data. The first line is taken as it is.
QByteArray readHeaderBlock(QIODevice &device)
{
    QByteArray block = device.readLine();
    while (!device.atEnd()) {
        const QByteArray line = device.readLine();
        if (line.isEmpty() || line == "\n" || line == "\r\n" || isSeparatorLine(line))
            break;
        block += line;
    }
    return block;
}

} // namespace

QByteArray MBox::readRawMessage(const MBoxEntry &entry)
{
    const bool wasLocked = d->fileLocked;
    if (!wasLocked && !lock())
        return {};

    const quint64 offset = entry.messageOffset();
    const qint64 sizeHint = qint64(qMin<quint64>(entry.messageSize(), maximumReadSize));
    QByteArray text;
    bool found = false;
    if (offset < d->knownFileSize) {
        if (!d->mboxFile.seek(qint64(offset)) || !d->isSeparatorLine(d->mboxFile.readLine()))
            qCDebug(QUILLON_MBOX_LOG) << "[MBox::readEntry] Invalid entry at:" << offset;
        else if (!(found = readUntilSeparator(d->mboxFile, text, sizeHint)))
            qCDebug(QUILLON_MBOX_LOG) << "Read error in" << d->mboxFile.fileName() << "at offset"
                                      << d->mboxFile.pos() << d->mboxFile.errorString();
    } else if (const quint64 position = offset - d->knownFileSize;
               position <= quint64(d->appendBuffer.size())) {
        QBuffer buffer(&d->appendBuffer);
        buffer.open(QIODeviceBase::ReadOnly);
        if (buffer.seek(qint64(position)) && d->isSeparatorLine(buffer.readLine()))
            found = readUntilSeparator(buffer, text, sizeHint);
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
