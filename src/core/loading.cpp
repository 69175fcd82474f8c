#include "loading_p.h"

#include "logging_p.h"
#include "mbox_p.h"

#include <QIODevice>
#include <QUrl>

#include <cstring>

namespace Quillon {

namespace {

constexpr qsizetype minimumBlockSize = 16;

bool beginsWithFrom(const char *line, qsizetype length)
{
    return length >= 5 && std::memcmp(line, "From ", 5) == 0;
}

// Turns the stream of lines into entries. A line's fate depends on whether it
// is the last one, which a block reader learns only when the next line
// begins, so every line is held back until then.
class EntryCollector
{
public:
    void addLine(quint64 position, quint64 length, bool separator)
    {
        if (hasHeldLine)
            finishLine(false);
        held = {position, length, separator};
        hasHeldLine = true;
    }

    ScanResult finish(bool readError)
    {
        if (hasHeldLine)
            finishLine(true);
        result.foundSeparator = lastSeparatorSize != 0;
        result.readError = readError;
        return std::move(result);
    }

private:
    struct Line
    {
        quint64 position;
        quint64 length;
        bool separator;
    };

    void finishLine(bool atEnd)
    {
        if (!held.separator && !(atEnd && lastSeparatorSize != 0))
            return;
        const quint64 end = atEnd ? held.position + held.length : held.position;
        if (end != 0) {
            const quint64 overhead = entryStart + lastSeparatorSize + 2;
            // Too short a span (two separator lines in a row) gives size 0, not a wrapped value.
            const quint64 messageSize = end > overhead ? end - overhead : 0;
            result.entries.append(
                MBoxPrivate::makeEntry(entryStart, lastSeparatorSize, messageSize));
        }
        if (held.separator)
            lastSeparatorSize = held.length;
        entryStart = end;
    }

    ScanResult result;
    Line held = {0, 0, false};
    bool hasHeldLine = false;
    quint64 lastSeparatorSize = 0;
    quint64 entryStart = 0;
};

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

// The regular expression "^From .*[0-9][0-9]:[0-9][0-9]", matched by hand: it
// runs on every line that begins with "From ", and a compiled pattern costs
// thousands of instructions a call. Its '.' stops only at a line feed.
bool isSeparatorLine(QByteArrayView line)
{
    if (!beginsWithFrom(line.data(), line.size()))
        return false;
    const char *text = line.data();
    const void *lineFeed = std::memchr(text + 5, '\n', size_t(line.size() - 5));
    const qsizetype end = lineFeed ? static_cast<const char *>(lineFeed) - text : line.size();
    // A time "12:34" after "From " has its colon at 7 or later and two digits after it.
    for (qsizetype colon = 7; colon + 2 < end; ++colon) {
        const void *found = std::memchr(text + colon, ':', size_t(end - 2 - colon));
        if (!found)
            return false;
        colon = static_cast<const char *>(found) - text;
        if (isDigit(text[colon - 2]) && isDigit(text[colon - 1]) && isDigit(text[colon + 1])
            && isDigit(text[colon + 2]))
            return true;
    }
    return false;
}

ScanResult scanMboxEntries(QIODevice &device, qsizetype blockSize, quint64 end)
{
    blockSize = qMax(blockSize, minimumBlockSize);
    QByteArray buffer(blockSize, Qt::Uninitialized);
    EntryCollector collector;
    quint64 bufferPosition = device.pos(); // file position of buffer[0]
    qsizetype begin = 0; // start of the first line not yet handed on
    qsizetype filled = 0;
    quint64 skippedLength = 0; // bytes of a long non-"From " line already dropped
    bool atEnd = false;

    for (;;) {
        const char *data = buffer.constData();
        if (skippedLength == 0) {
            while (const void *lf = std::memchr(data + begin, '\n', filled - begin)) {
                const qsizetype next = static_cast<const char *>(lf) - data + 1;
                collector.addLine(bufferPosition + begin, next - begin,
                                  isSeparatorLine(QByteArrayView(data + begin, next - begin)));
                begin = next;
            }
        } else if (const void *lf = std::memchr(data, '\n', filled)) {
            // The end of a long line that cannot be a separator line.
            const qsizetype next = static_cast<const char *>(lf) - data + 1;
            collector.addLine(bufferPosition - skippedLength, skippedLength + next, false);
            skippedLength = 0;
            begin = next;
            continue;
        }

        if (atEnd) {
            if (skippedLength != 0)
                collector.addLine(bufferPosition - skippedLength, skippedLength + filled, false);
            else if (begin < filled)
                collector.addLine(bufferPosition + begin, filled - begin,
                                  isSeparatorLine(QByteArrayView(data + begin, filled - begin)));
            return collector.finish(false);
        }

        if (skippedLength != 0) {
            skippedLength += filled;
            bufferPosition += filled;
            filled = 0;
        } else if (begin > 0) {
            // Keep the unfinished line at the front of the buffer.
            std::memmove(buffer.data(), data + begin, filled - begin);
            bufferPosition += begin;
            filled -= begin;
            begin = 0;
        } else if (filled == buffer.size()) {
            // One line fills the buffer: only a line that may be a separator is kept whole.
            if (beginsWithFrom(data, filled)) {
                buffer.resize(buffer.size() * 2);
            } else {
                skippedLength = filled;
                bufferPosition += filled;
                filled = 0;
            }
        }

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

bool MBoxPrivate::isSeparatorLine(const QByteArray &line) const
{
    return Quillon::isSeparatorLine(QByteArrayView(line));
}

void MBoxPrivate::resetForFile(const QString &fileName)
{
    mboxFile.setFileName(QUrl::fromLocalFile(fileName).toLocalFile());
    appendBuffer.clear();
    entryList.clear();
    folderState = FolderState();
    loadState = LoadState::Loading;
}

bool MBox::load(const QString &fileName)
{
    if (d->fileLocked)
        return false;

    d->resetForFile(fileName);

    if (!lock()) {
        d->loadState = MBoxPrivate::LoadState::None;
        qCDebug(QUILLON_MBOX_LOG) << "Failed to lock";
        return false;
    }

    // Another program may be appending while the scan runs. The scan stops at
    // the size measured here, so that every entry lies below knownFileSize;
    // what was added meanwhile is found by the next load.
    const FolderState state = FolderState::of(d->mboxFile.handle());
    d->knownFileSize = state.size;
    d->mboxFile.seek(0);
    ScanResult scan = scanMboxEntries(d->mboxFile, defaultScanBlockSize, d->knownFileSize);
    if (scan.readError)
        qCDebug(QUILLON_MBOX_LOG) << "Read error in" << d->mboxFile.fileName() << "at offset"
                                  << d->mboxFile.pos() << d->mboxFile.errorString();
    d->entryList = std::move(scan.entries);
    const bool isFolder = !scan.readError && (scan.foundSeparator || d->knownFileSize == 0);
    if (!isFolder)
        qCDebug(QUILLON_MBOX_LOG) << d->mboxFile.fileName()
                                  << "holds no folder: it will not be locked, saved or purged";
    d->loadState = isFolder ? MBoxPrivate::LoadState::Loaded : MBoxPrivate::LoadState::None;
    if (isFolder)
        d->folderState = state;

    if (!unlock())
        return false;
    return isFolder;
}

} // namespace Quillon
