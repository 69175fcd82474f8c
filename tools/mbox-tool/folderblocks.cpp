#include "folderblocks.h"

#include <quillon/filenames.h>

#include <cstring>

FolderBlocks::FolderBlocks(Quillon::MBox &box, qsizetype blockSize)
    : box(box), entries(box.entries()), blockSize(blockSize)
{
    Q_ASSERT(blockSize > 0);
    if (!entries.isEmpty()) {
        const Quillon::MBoxEntry &last = entries.constLast();
        const qint64 lastEnd = endOf(entries.size() - 1);
        seenEnd = lastEnd >= 0 ? lastEnd : qint64(last.messageOffset() + last.separatorSize());
    }
}

bool FolderBlocks::open(const QString &fileName)
{
    // Unbuffered: the block is the buffer, and QFile's own would copy every byte again.
    return Quillon::FileNames::open(file, fileName, QIODevice::ReadOnly | QIODevice::Unbuffered,
                                    &error);
}

qint64 FolderBlocks::endOf(qsizetype index) const
{
    Q_ASSERT(index >= 0 && index < entries.size());
    if (index + 1 < entries.size())
        return qint64(entries.at(index + 1).messageOffset());
    const Quillon::MBoxEntry &last = entries.at(index);
    // The load counts the last message's span less the two line feeds that
    // end it; a span of fewer bytes counts as 0 and is not told apart.
    if (last.messageSize() == 0)
        return -1;
    return qint64(last.messageOffset() + last.separatorSize() + last.messageSize() + 2);
}

bool FolderBlocks::read(qsizetype index, qint64 limit, QByteArrayView &bytes)
{
    const qint64 start = qint64(entries.at(index).messageOffset());
    const qint64 end = endOf(index);
    if (end < 0)
        return readThroughBox(index, bytes);
    Q_ASSERT(end >= start);
    const qint64 wanted = limit >= 0 ? qMin(end, start + limit) : end;
    if (!fill(start, wanted))
        return false;
    bytes = QByteArrayView(block.constData() + (start - blockStart), wanted - start);
    return true;
}

// Makes the block hold the file's bytes from `from` to `to`, keeping what it
// holds of them already and reading on in steps of blockSize.
bool FolderBlocks::fill(qint64 from, qint64 to)
{
    Q_ASSERT(from >= blockStart);
    const qint64 held = blockStart + block.size();
    if (to <= held)
        return true;
    if (from < held) {
        const qsizetype kept = qsizetype(held - from);
        std::memmove(block.data(), block.constData() + (from - blockStart), size_t(kept));
        block.truncate(kept);
    } else {
        block.clear();
        if (!file.seek(from)) {
            error = file.errorString();
            return false;
        }
    }
    blockStart = from;
    // Reading may take long: a lock file that is not renewed looks abandoned.
    box.lock();
    // Never past the end the load saw: what came since belongs to no entry.
    const qsizetype filled = block.size();
    const qsizetype needed = qsizetype(to - from);
    const qint64 ahead = qMax(qint64(needed), qint64(filled) + blockSize);
    block.resize(qsizetype(qMax(to, qMin(seenEnd, from + ahead)) - from));
    qsizetype at = filled;
    while (at < needed) {
        const qint64 got = file.read(block.data() + at, block.size() - at);
        if (got <= 0) {
            error = got < 0 ? file.errorString()
                            : QStringLiteral("the file is shorter than when it was read");
            block.clear();
            return false;
        }
        at += qsizetype(got);
    }
    block.truncate(at);
    return true;
}

// The library knows where such a message ends; it is given in the form the
// blocks give, with a line feed for the closing empty line.
bool FolderBlocks::readThroughBox(qsizetype index, QByteArrayView &bytes)
{
    const Quillon::MBoxEntry &entry = entries.at(index);
    alone
        = entry.separatorSize() > 0 ? box.readStoredMessage(entry) : box.readMessageHeaders(entry);
    if (box.error() != Quillon::MBox::NoError) {
        error = box.errorString();
        return false;
    }
    alone += '\n';
    bytes = alone;
    return true;
}

QByteArrayView FolderBlocks::heldFrom(qint64 offset) const
{
    if (offset < blockStart || offset >= blockStart + block.size())
        return {};
    return QByteArrayView(block).sliced(qsizetype(offset - blockStart));
}

QString FolderBlocks::errorString() const
{
    return error;
}
