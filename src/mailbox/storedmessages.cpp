// Messages as a folder stores them: read and appended byte for byte, so that
// a message copied between folders keeps its separator line, its quoting and
// its line ends.

#include "descriptorio_p.h"
#include "filesystem_p.h"
#include "logging_p.h"
#include "mailboxlocker_p.h"
#include "messagetext_p.h"
#include "separatorline_p.h"

#include <QBuffer>
#include <QIODevice>

#include <cerrno>
#include <cstring>
#include <new>

namespace Quillon {

namespace {

// The bytes of the open folder below the size that the mailbox last saw,
// read by pread, so that what another program appended since is not there
// to read. A file cut below that size fails to read rather than ending early,
// which would give a message cut short.
class SeenFolder final : public QIODevice
{
public:
    SeenFolder(int descriptor, quint64 seenSize)
        : descriptor(descriptor), seenSize(qint64(seenSize))
    { }

    bool isSequential() const override { return false; }
    qint64 size() const override { return seenSize; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 wanted = qMin(maxSize, seenSize - pos());
        if (wanted <= 0)
            return 0;
        if (!readFully(descriptor, data, quint64(wanted), quint64(pos()))) {
            setErrorString(systemErrorString(errno));
            return -1;
        }
        return wanted;
    }
    // One read for a line, not one for each of its bytes.
    qint64 readLineData(char *data, qint64 maxSize) override
    {
        const qint64 got = readData(data, maxSize);
        const void *lineFeed = got > 0 ? std::memchr(data, '\n', size_t(got)) : nullptr;
        return lineFeed ? static_cast<const char *>(lineFeed) - data + 1 : got;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    const int descriptor;
    const qint64 seenSize;
};

// Reads the line at the device's position into line, a piece at a time, as
// long as it may be a separator line. InvalidEntryError when it is not one,
// ReadError when the device fails before that is decided.
Outcome readSeparatorLine(QIODevice &device, QByteArray &line)
{
    constexpr qint64 pieceSize = 4096;
    SeparatorLineTest test;
    for (;;) {
        const QByteArray piece = device.readLine(pieceSize);
        if (piece.isEmpty()) {
            if (!device.atEnd())
                return Outcome::failure(MBox::ReadError, device.errorString());
            break;
        }
        line += piece;
        test.feed(piece);
        if (piece.endsWith('\n') || (test.isDecided() && !test.isSeparatorLine()))
            break;
    }
    return test.isSeparatorLine() ? Outcome()
                                  : Outcome::failure(MBox::InvalidEntryError, QString());
}

// The stored form of the message whose separator line begins at position of the device.
Result<QByteArray> readStoredAt(MBoxPrivate &d, QIODevice &device, const MBoxEntry &entry,
                                qint64 position)
{
    QByteArray stored;
    const bool opened
        = device.open(QIODevice::ReadOnly | QIODevice::Unbuffered) && device.seek(position);
    const Outcome separator = opened ? readSeparatorLine(device, stored)
                                     : Outcome::failure(MBox::ReadError, device.errorString());
    if (!separator) {
        qCDebug(QUILLON_MBOX_LOG) << "No stored message to read in" << d.mboxFile.fileName()
                                  << "at offset" << entry.messageOffset() << device.errorString();
        return separator;
    }
    QByteArray text;
    const Outcome read
        = readMessageText(device, entry, position, text, [&d] { d.keepLockFresh(); });
    if (!read) {
        qCDebug(QUILLON_MBOX_LOG) << "Read error in" << d.mboxFile.fileName()
                                  << "in the message at offset" << entry.messageOffset()
                                  << read.reason();
        return read;
    }
    dropClosingEmptyLine(text);
    stored += text;
    return stored;
}

// Where the first separator line after the first line of stored begins; -1 when none does.
qsizetype secondSeparatorLine(QByteArrayView stored, qsizetype firstLineSize)
{
    for (qsizetype lineFeed = stored.indexOf("\nFrom ", firstLineSize - 1); lineFeed >= 0;
         lineFeed = stored.indexOf("\nFrom ", lineFeed + 1)) {
        const qsizetype lineStart = lineFeed + 1;
        const qsizetype nextLineFeed = stored.indexOf('\n', lineStart);
        const qsizetype lineEnd = nextLineFeed < 0 ? stored.size() : nextLineFeed + 1;
        if (isSeparatorLine(stored.sliced(lineStart, lineEnd - lineStart)))
            return lineStart;
    }
    return -1;
}

} // namespace

QByteArray MBox::readStoredMessage(const MBoxEntry &entry)
{
    d->clearError();
    MailboxLocker locker(*d, MailboxLocker::ReleaseTaken);
    if (!locker.isLocked()) {
        d->record(locker.status());
        return {};
    }

    const quint64 offset = entry.messageOffset();
    QByteArray stored;
    try {
        if (offset < d->snapshot.size()) {
            SeenFolder folder(d->mboxFile.handle(), d->snapshot.size());
            Result<QByteArray> read = readStoredAt(*d, folder, entry, qint64(offset));
            if (d->record(read.status()))
                stored = read.takeValue();
        } else if (const quint64 position = offset - d->snapshot.size();
                   position < quint64(d->snapshot.pending().size())) {
            QBuffer buffer;
            buffer.setData(d->snapshot.pending());
            Result<QByteArray> read = readStoredAt(*d, buffer, entry, qint64(position));
            if (d->record(read.status()))
                stored = read.takeValue();
        } else {
            d->setError(InvalidEntryError);
        }
    } catch (const std::bad_alloc &) {
        qCDebug(QUILLON_MBOX_LOG) << "Not enough memory to read the message at offset" << offset
                                  << "of" << d->mboxFile.fileName();
        d->setError(OutOfMemoryError);
        stored = QByteArray();
    }
    if (!stored.isEmpty())
        locker.keepUntilTimeout();
    return stored;
}

MBoxEntry MBox::appendStoredMessage(const QByteArray &stored)
{
    d->clearError();
    if (stored.isEmpty()) {
        qCDebug(QUILLON_MBOX_LOG) << "Stored message added to folder" << d->mboxFile.fileName()
                                  << "holds no data";
        d->setError(EmptyMessageError);
        return MBoxEntry();
    }
    const qsizetype lineFeed = stored.indexOf('\n');
    const qsizetype separatorSize = lineFeed < 0 ? stored.size() : lineFeed + 1;
    const QByteArrayView separator = QByteArrayView(stored).first(separatorSize);
    if (!isSeparatorLine(separator)) {
        qCDebug(QUILLON_MBOX_LOG) << "Stored message added to folder" << d->mboxFile.fileName()
                                  << "does not begin with a separator line";
        d->setError(NotStoredMessageError,
                    QStringLiteral("it does not begin with a separator line"));
        return MBoxEntry();
    }
    if (const qsizetype second = secondSeparatorLine(stored, separatorSize); second >= 0) {
        const qsizetype lineNumber = QByteArrayView(stored).first(second).count('\n') + 1;
        qCDebug(QUILLON_MBOX_LOG) << "Stored message added to folder" << d->mboxFile.fileName()
                                  << "holds a separator line at its line" << lineNumber;
        d->setError(
            NotStoredMessageError,
            QStringLiteral("line %1 is a separator line: more than one message").arg(lineNumber));
        return MBoxEntry();
    }
    return d->appendPendingMessage(separator, QByteArrayView(stored).sliced(separatorSize));
}

} // namespace Quillon
