#ifndef QUILLON_BLOCKMOVE_P_H
#define QUILLON_BLOCKMOVE_P_H

#include "contenthash_p.h"
#include "journal_p.h"

#include <QList>

#include <functional>
#include <memory>
#include <optional>

namespace Quillon {

// Moves the runs of a purge down within the file, one block at a time, each
// block recorded in the journal (when there is one) before its bytes move.
//
// A block is read whole, then written to its target. Its units are no
// longer than the run's gap (source less target), so while a block is being
// written, the bytes of every unit not yet wholly written are still intact
// at their source: the unit hashes of the record then show which units
// reached their place, and the rest can be copied again. Blocks that follow
// have their sources untouched, as every write lands below them.
//
// Bytes that another program appends meanwhile (one that takes no lock, or
// one that delivered between a kill and the purge's finish) lie past the
// sources: they move down after the rest as runs of their own, recorded with
// their place, until the file holds still. Only then is the file cut, after
// the cut is recorded and a byte that begins no message is written where the
// cut goes: a file longer than that, whose bytes there begin a message, was
// cut and then appended to.
class BlockMover
{
public:
    static constexpr quint64 maximumBlockSize = 512 * 1024;

    // journal may be null: the moves are then made without a record.
    BlockMover(int fd, Journal *journal, quint64 seed);

    // The block buffer, had before anything changes; false when it cannot be.
    bool allocate();

    // Moves the planned runs from the given run and offset in it on.
    bool moveFrom(const QList<MoveRun> &runs, qsizetype run, quint64 offsetInRun);
    // Moves a run of appended bytes from the given offset in it on.
    bool moveAppended(const MoveRun &run, quint64 offsetInRun);

    // Completes a recorded block of the run whose write may have been cut
    // short; false when its bytes are no longer where the record says they were.
    bool finishBlock(const MoveRun &run, const BlockRecord &block);

    // Whether the record fits the run: a block this mover could have written.
    static bool fitsRun(const MoveRun &run, const BlockRecord &block);

    void continueAfter(quint64 sequence) { nextSequence = sequence + 1; }

    // The last step, once every run has moved as far as ends: what was
    // appended past ends.source moves down too, the moved bytes go to disk,
    // the file is cut at the end of the moved bytes, that too goes to disk,
    // and only then the journal goes. The size cut at; none on failure.
    std::optional<quint64> finish(MoveEnds ends);

    // Called between blocks, so that a long move can keep a lock fresh.
    std::function<void()> betweenBlocks;

private:
    static quint64 unitSizeFor(const MoveRun &run);
    static quint64 blockLengthAt(const MoveRun &run, quint64 offsetInRun);
    BlockRecord recordOf(const MoveRun &run, std::optional<qsizetype> planned, quint64 offsetInRun,
                         quint64 length);
    bool moveRun(const MoveRun &run, std::optional<qsizetype> planned, quint64 offsetInRun);
    bool moveBlock(const MoveRun &run, std::optional<qsizetype> planned, quint64 offsetInRun);
    bool moveAppendedUpTo(MoveEnds &ends, quint64 fileSize);
    bool prepareCut(MoveEnds ends);
    // The cut, on disk, and then the journal goes.
    bool cutAt(quint64 newSize);

    const int fd;
    Journal *const journal;
    const ContentHasher hashOf; // of the units, with the purge's seed
    quint64 nextSequence = 0;
    std::unique_ptr<char[]> buffer;
};

} // namespace Quillon

#endif
