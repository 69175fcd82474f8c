#include "loading_p.h"

#include "entrycollector_p.h"
#include "logging_p.h"
#include "mailboxlocker_p.h"
#include "parallelscan_p.h"
#include "separatorline_p.h"

#include <QIODevice>
#include <QUrl>

#include <cstring>
#include <optional>

namespace Quillon {

namespace {

constexpr qsizetype minimumBlockSize = 16;

// A line longer than the scan's buffer, judged while it passes through.
struct LongLine
{
    quint64 start; // file position of its first byte
    quint64 passed; // how many of its bytes have gone through the buffer
    SeparatorLineTest test;
};

} // namespace

ScanResult scanMboxEntries(QIODevice &device, qsizetype blockSize, quint64 end,
                           const std::function<void()> &betweenBlocks)
{
    blockSize = qMax(blockSize, minimumBlockSize);
    QByteArray buffer(blockSize, Qt::Uninitialized);
    EntryCollector collector;
    quint64 bufferPosition = device.pos(); // file position of buffer[0]
    qsizetype begin = 0; // start of the first line not yet handed on
    qsizetype filled = 0;
    std::optional<LongLine> longLine;
    bool atEnd = false;

    for (;;) {
        const char *data = buffer.constData();
        if (!longLine) {
            while (const void *lf = std::memchr(data + begin, '\n', filled - begin)) {
                const qsizetype next = static_cast<const char *>(lf) - data + 1;
                collector.addLine(bufferPosition + begin, next - begin,
                                  isSeparatorLine(QByteArrayView(data + begin, next - begin)));
                begin = next;
            }
        } else if (const void *lf = std::memchr(data, '\n', filled)) {
            const qsizetype next = static_cast<const char *>(lf) - data + 1;
            longLine->test.feed(QByteArrayView(data, next));
            collector.addLine(longLine->start, longLine->passed + quint64(next),
                              longLine->test.isSeparatorLine());
            longLine.reset();
            begin = next;
            continue;
        }

        if (atEnd) {
            if (longLine) {
                longLine->test.feed(QByteArrayView(data, filled));
                collector.addLine(longLine->start, longLine->passed + quint64(filled),
                                  longLine->test.isSeparatorLine());
            } else if (begin < filled) {
                collector.addLine(bufferPosition + begin, filled - begin,
                                  isSeparatorLine(QByteArrayView(data + begin, filled - begin)));
            }
            return collector.finish(false);
        }

        if (longLine) {
            longLine->test.feed(QByteArrayView(data, filled));
            longLine->passed += quint64(filled);
            bufferPosition += quint64(filled);
            filled = 0;
        } else if (begin > 0) {
            // Keep the unfinished line at the front of the buffer.
            std::memmove(buffer.data(), data + begin, filled - begin);
            bufferPosition += begin;
            filled -= begin;
            begin = 0;
        } else if (filled == buffer.size()) {
            // One line fills the buffer: it is judged as it passes, never held whole.
            longLine = LongLine {bufferPosition, quint64(filled), {}};
            longLine->test.feed(QByteArrayView(data, filled));
            bufferPosition += quint64(filled);
            filled = 0;
        }

        if (betweenBlocks)
            betweenBlocks();
        const quint64 readPosition = bufferPosition + quint64(filled);
        const qint64 room = qint64(
            qMin(quint64(buffer.size() - filled), end > readPosition ? end - readPosition : 0));
        const qint64 got = room > 0 ? device.read(buffer.data() + filled, room) : 0;
        if (got < 0)
            return collector.finish(true);
        atEnd = got == 0;
        filled += got;
    }
}

void MBoxPrivate::resetForFile(const QString &fileName)
{
    mboxFile.setFileName(QUrl::fromLocalFile(fileName).toLocalFile());
    snapshot.reset();
}

namespace {

// Whether the scan of a file of fileSize bytes found a folder there.
Outcome scanOutcome(const ScanResult &scan, quint64 fileSize, const NamedFile &file)
{
    if (scan.readError) {
        qCDebug(QUILLON_MBOX_LOG) << "Read error in" << file.fileName() << "at offset" << file.pos()
                                  << file.errorString();
        return Outcome::failure(MBox::ReadError, file.errorString());
    }
    if (scan.foundSeparator || fileSize == 0)
        return {};
    qCDebug(QUILLON_MBOX_LOG) << file.fileName()
                              << "holds no folder: it will not be locked, saved or purged";
    return Outcome::failure(MBox::NotMboxError, QString());
}

} // namespace

bool MBox::load(const QString &fileName)
{
    d->clearError();
    if (d->fileLocked) {
        d->setError(LockedError);
        return false;
    }

    d->resetForFile(fileName);

    MailboxLocker locker(*d, MailboxLocker::ReleaseAlways, MailboxLocker::AnyFile);
    if (!locker.isLocked()) {
        d->record(locker.status());
        qCDebug(QUILLON_MBOX_LOG) << "Failed to lock";
        return false;
    }

    // Another program may be appending while the scan runs. The scan stops at
    // the size measured here, so that every entry lies below the snapshot's
    // size; what was added meanwhile is found by the next load.
    const FolderState state = FolderState::of(d->mboxFile.handle());
    ScanResult scan = scanFolder(d->mboxFile, state.size, [this] { d->keepLockFresh(); });
    const Outcome found = scanOutcome(scan, state.size, d->mboxFile);
    if (found)
        d->snapshot.loaded(std::move(scan.entries), state);
    const Outcome unlocked = locker.unlock();
    return d->record(found) && d->record(unlocked);
}

} // namespace Quillon
