#include "savechunks_p.h"

#include "contenthash_p.h"

#include <QtEndian>

namespace Quillon {

quint64 SaveChunks::count() const
{
    if (end <= start)
        return 0;
    // The first piece runs to the first page boundary past start, each
    // further one to the next, the last one to end; the limit may split one.
    const quint64 pages = (end - 1) / boundary - start / boundary + 1;
    return pages + (sizeLimit != 0 && sizeLimit % boundary != 0 ? 1 : 0);
}

QByteArray SaveChunks::hashes(const char *data, quint64 seed) const
{
    const ContentHasher hashOf(seed);
    QByteArray words(qsizetype(count() * 8), Qt::Uninitialized);
    uchar *word = reinterpret_cast<uchar *>(words.data());
    for (quint64 offset = start; offset < end; word += 8) {
        const quint64 pieceEnd = endAfter(offset);
        qToLittleEndian(hashOf(data + (offset - start), pieceEnd - offset), word);
        offset = pieceEnd;
    }
    Q_ASSERT(word == reinterpret_cast<uchar *>(words.data()) + words.size());
    return words;
}

} // namespace Quillon
