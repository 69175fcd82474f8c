#ifndef QUILLON_SAVECHUNKS_P_H
#define QUILLON_SAVECHUNKS_P_H

#include <QByteArray>
#include <QtGlobal>

namespace Quillon {

// The pieces of a save's data that its journal holds a hash of, so that the
// next lock can prove how much of the save reached the file. A write to a
// regular file that a kill cuts short stops at a page boundary of the file
// (a multiple of saveChunkBoundary counted from its start) or at the end of
// the write, and one that reaches the writer's file size limit stops there
// (the limit's signal then ends the writer): so the pieces end at those
// boundaries, at the limit where it falls inside the save, and at its end,
// and the bytes of the save that reached the file end where a piece ends:
// recovery proves that part piece by piece and takes back nothing else [J7].
struct SaveChunks
{
    static constexpr quint64 boundary = 4096;

    SaveChunks() = default;
    // sizeLimit outside the save is no boundary.
    SaveChunks(quint64 start, quint64 end, quint64 sizeLimit)
        : start(start), end(end), sizeLimit(sizeLimit > start && sizeLimit < end ? sizeLimit : 0)
    { }

    // Where the piece that begins at offset ends.
    quint64 endAfter(quint64 offset) const
    {
        const quint64 pageEnd = qMin(end, (offset / boundary + 1) * boundary);
        return sizeLimit > offset && sizeLimit < pageEnd ? sizeLimit : pageEnd;
    }
    quint64 count() const;
    // The hashes of the pieces of data, end - start bytes written at start,
    // with the seed, as little-endian words in file order. Throws
    // std::bad_alloc when their memory cannot be had.
    QByteArray hashes(const char *data, quint64 seed) const;

    quint64 start = 0;
    quint64 end = 0;
    quint64 sizeLimit = 0; // a boundary inside the save; 0 for none
};

} // namespace Quillon

#endif
