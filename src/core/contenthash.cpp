/*
 * Computes a 64-bit, non-cryptographic hash of a byte range, either in one go or as a chain over
 * fixed-size pieces. Blocks of 32 bytes feed four lanes that are folded into one value; the
 * length, the leftover bytes and a final mix follow. The arithmetic relies on unsigned wraparound.
 */
#include "contenthash_p.h"

#include <QtEndian>

namespace Quillon {

namespace {

constexpr quint64 prime1 = 0x9E3779B185EBCA87ULL;
constexpr quint64 prime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr quint64 prime3 = 0x165667B19E3779F9ULL;
constexpr quint64 prime4 = 0x85EBCA77C2B2AE63ULL;
constexpr quint64 prime5 = 0x27D4EB2F165667C5ULL;

// Needs bits from 1 to 63: with 0, the right shift by 64 would be undefined.
quint64 rotateLeft(quint64 value, int bits)
{
    return (value << bits) | (value >> (64 - bits));
}

// Reading as little-endian gives the same hash on hosts of either byte order.
quint64 word(const uchar *p)
{
    return qFromLittleEndian<quint64>(p);
}

quint64 round(quint64 accumulator, quint64 input)
{
    return rotateLeft(accumulator + input * prime2, 31) * prime1;
}

quint64 mergeRound(quint64 hash, quint64 lane)
{
    return (hash ^ round(0, lane)) * prime1 + prime4;
}

quint64 finalMix(quint64 hash)
{
    hash ^= hash >> 33;
    hash *= prime2;
    hash ^= hash >> 29;
    hash *= prime3;
    return hash ^ (hash >> 32);
}

} // namespace

quint64 contentHash(const void *data, quint64 size, quint64 seed)
{
    const uchar *p = static_cast<const uchar *>(data);
    const uchar *const end = p + size;
    quint64 hash;
    if (size >= 32) {
        // Four independent lanes keep the multipliers busy.
        quint64 lanes[4] = {seed + prime1 + prime2, seed + prime2, seed, seed - prime1};
        for (; end - p >= 32; p += 32) {
            for (int i = 0; i < 4; ++i)
                lanes[i] = round(lanes[i], word(p + 8 * i));
        }
        hash = rotateLeft(lanes[0], 1) + rotateLeft(lanes[1], 7) + rotateLeft(lanes[2], 12)
            + rotateLeft(lanes[3], 18);
        for (quint64 lane : lanes)
            hash = mergeRound(hash, lane);
    } else {
        hash = seed + prime5;
    }
    hash += size;
    for (; end - p >= 8; p += 8)
        hash = rotateLeft(hash ^ round(0, word(p)), 27) * prime1 + prime4;
    // At most 7 bytes are left here: 77 bytes make two blocks, one word and five single bytes.
    for (; p < end; ++p)
        hash = rotateLeft(hash ^ (quint64(*p) * prime5), 11) * prime1;
    return finalMix(hash);
}

// Each piece's hash seeds the next, so the result depends on where pieces are cut, and size 0
// returns the seed unchanged.
quint64 streamHash(const void *data, quint64 size, quint64 seed)
{
    const uchar *p = static_cast<const uchar *>(data);
    for (quint64 done = 0; done < size; done += streamHashPieceSize)
        seed = contentHash(p + done, qMin(streamHashPieceSize, size - done), seed);
    return seed;
}

} // namespace Quillon
