#ifndef QUILLON_CONTENTHASH_P_H
#define QUILLON_CONTENTHASH_P_H

#include <QtGlobal>

namespace Quillon {

// A fast seeded 64-bit hash of a byte range, the same on every machine and in
// every build, so that a journal written by one process can be checked by
// another. It tells changed bytes from unchanged ones; it is no defence
// against someone who knows the seed.
quint64 contentHash(const void *data, quint64 size, quint64 seed);

// contentHash of one seed, its keys worked out once for many small ranges.
class ContentHasher
{
public:
    static constexpr int lanes = 8;

    explicit ContentHasher(quint64 seed);
    quint64 operator()(const void *data, quint64 size) const;

private:
    quint64 seed;
    quint64 keys[lanes];
    quint64 startingAccumulators[lanes];
};

// The hash of a long range, taken piece by piece, each piece's hash the seed
// of the next, so that it can also be computed as the bytes stream by.
constexpr quint64 streamHashPieceSize = 4 * 1024 * 1024;
quint64 streamHash(const void *data, quint64 size, quint64 seed);

} // namespace Quillon

#endif
