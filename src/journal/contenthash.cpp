/*
 * Turns bytes and a seed into a 64-bit hash, which the block mover records for each unit and later
 * compares to tell where that unit's bytes are. The constructor expands the seed into keys and
 * starting sums; a call then adds whole stripes into the lanes, folds the lanes into one value and
 * takes in the bytes left over. Any change to a constant or to the order of steps changes the
 * results, so hashes already in a journal would no longer match.
 */
#include "contenthash_p.h"

#include <QtEndian>

#include <algorithm>
#include <iterator>

namespace Quillon {

namespace {

constexpr quint64 prime1 = 0x9E3779B185EBCA87ULL;
constexpr quint64 prime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr quint64 prime3 = 0x165667B19E3779F9ULL;
constexpr int lanes = ContentHasher::lanes;
constexpr int stripeSize = lanes * 8;
constexpr int stripesPerScramble = 16;

quint64 rotateLeft(quint64 value, int bits)
{
    return (value << bits) | (value >> (64 - bits));
}

quint64 word(const uchar *p)
{
    // Read as little-endian on every machine, so the same bytes give the same hash.
    return qFromLittleEndian<quint64>(p);
}

quint64 nextKey(quint64 &state)
{
    quint64 z = (state += prime1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

quint64 finalMix(quint64 hash)
{
    hash ^= hash >> 33;
    hash *= prime2;
    hash ^= hash >> 29;
    hash *= prime3;
    return hash ^ (hash >> 32);
}

// Each lane multiplies the halves of a keyed word and adds the word itself
// to its neighbour: one multiplication for eight bytes, so the hash runs at
// memory speed.
void accumulate(quint64 (&accumulators)[lanes], const quint64 (&keys)[lanes], const uchar *stripe)
{
    for (int i = 0; i < lanes; ++i) {
        const quint64 value = word(stripe + 8 * i);
        const quint64 keyed = value ^ keys[i];
        // Where half of the keyed word is zero the product is zero too; the neighbour still takes
        // the word in. Pairing by i ^ 1 needs an even number of lanes.
        accumulators[i ^ 1] += value;
        accumulators[i] += (keyed & 0xFFFFFFFFULL) * (keyed >> 32);
    }
}

// Folds the high bits down now and then, so that no lane loses what it took in.
void scramble(quint64 (&accumulators)[lanes], const quint64 (&keys)[lanes])
{
    for (int i = 0; i < lanes; ++i)
        accumulators[i] = ((accumulators[i] ^ (accumulators[i] >> 47)) ^ keys[i]) * prime1;
}

} // namespace

ContentHasher::ContentHasher(quint64 seed) : seed(seed)
{
    quint64 state = seed;
    for (int i = 0; i < lanes; ++i) {
        keys[i] = nextKey(state);
        startingAccumulators[i] = nextKey(state);
    }
}

quint64 ContentHasher::operator()(const void *data, quint64 size) const
{
    const uchar *p = static_cast<const uchar *>(data);
    const uchar *const end = p + size;
    quint64 accumulators[lanes];
    // A copy, so one hasher can serve many calls.
    std::copy(std::begin(startingAccumulators), std::end(startingAccumulators), accumulators);
    for (int stripes = 1; end - p >= stripeSize; p += stripeSize, ++stripes) {
        accumulate(accumulators, keys, p);
        if (stripes % stripesPerScramble == 0)
            scramble(accumulators, keys);
    }
    quint64 hash = seed ^ (size * prime1);
    for (quint64 accumulator : accumulators)
        hash = rotateLeft(hash ^ finalMix(accumulator), 27) * prime1 + prime3;
    // Less than a stripe is left: 13 bytes make one word here and five single bytes below.
    for (; end - p >= 8; p += 8)
        hash = rotateLeft(hash ^ (word(p) * prime2), 31) * prime1;
    for (; p < end; ++p)
        hash = rotateLeft(hash ^ (quint64(*p) * prime3), 11) * prime1;
    return finalMix(hash);
}

quint64 contentHash(const void *data, quint64 size, quint64 seed)
{
    return ContentHasher(seed)(data, size);
}

quint64 streamHash(const void *data, quint64 size, quint64 seed)
{
    const uchar *p = static_cast<const uchar *>(data);
    // Each piece's hash seeds the next, so the order of pieces counts; with no bytes the seed
    // comes back unchanged.
    for (quint64 done = 0; done < size; done += streamHashPieceSize)
        seed = contentHash(p + done, qMin(streamHashPieceSize, size - done), seed);
    return seed;
}

} // namespace Quillon
