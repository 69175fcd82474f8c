#ifndef QUILLON_BLOCKMOVE_P_H
#define QUILLON_BLOCKMOVE_P_H

#include "contenthash_p.h"
#include "journal_p.h"
#include "outcome_p.h"

#include <QList>

#include <functional>
#include <memory>
#include <optional>

namespace Quillon {

// Moves the runs of a purge down within the file, one stretch at a time, so
// that a kill or a power loss (the page cache writing pages back in any
// order, only what was synced sure) at any moment leaves every byte that
// stays either at its place or where the journal can prove it.
//
// The bytes move in stretches, each recorded in the journal with a hash of
// each unit of it; the first is of 1 MiB, or of one window where it moves in
// place, each one after it twice as long, and one moved in place of whole windows.
// A write may overwrite only source bytes whose new copy is durable [J4]. Where
// the gap (source less target) is large, a stretch of up to 64 MiB moves in
// place, in windows of whole units no longer than the gap, so that no window
// overwrites its own source and no unit is split between two windows (it is
// then always whole at its place or at its source) [J2], and the folder is synced before a write
// would reach the source of bytes moved since the last sync: once every gap's worth. Where the gap
// is small, a stretch is one window of up to 8 MiB, read whole and copied into the journal, which
// is synced before the window moves over its own source. In either way the record is synced before
// the stretch's first byte moves and written only after the stretch before it is synced [J3]: the
// last record that can be read names the only stretch that may be in part on disk, and the sources
// after it are intact. Finishing that stretch, each unit is taken from wherever its hash proves it
// (its place, the journal's copy, its source), all of them proven before any is written; where one
// is nowhere, nothing is written [J5].
//
// A stretch may reach over the end of its run into the next ones: their
// targets follow one another, and their gaps only grow.
//
// Bytes that another program appends meanwhile (one that takes no lock, or
// one that delivered between a crash and the purge's finish) lie past the
// sources: they move down after the rest as runs of their own, recorded with
// their place, until the file holds still. Only then is the file cut: the
// moved bytes and a byte that begins no message where the cut goes are
// synced, the cut is recorded and synced, the file cut and synced, and the
// journal goes [J6]. A file longer than the cut, whose bytes there begin a
// message, was cut and then appended to.
class BlockMover
{
public:
    // The units of a window copied into the journal: two pages, so that its
    // record spans a window of 8 MiB, the buffer's size.
    static constexpr quint64 copiedUnitSize = 8192;
    static constexpr quint64 largestWindow = copiedUnitSize * Journal::maximumUnits;
    static_assert(largestWindow == Journal::largestWindowCopy);
    // Of a stretch moved in place, a unit is no longer than the gap, nor than
    // this: its record spans up to 64 MiB.
    static constexpr quint64 largestUnitSize = 64 * 1024;
    // From this gap on the bytes move in place, the folder synced once every
    // gap's worth; below it each window is copied into the journal first.
    static constexpr quint64 smallestInPlaceGap = 1024 * 1024;
    // The first stretch is no longer, so that bytes move soon, but for one
    // moved in place, which is a window; each one after it is twice as long
    // as the one before, up to the largest.
    static constexpr quint64 firstStretchLimit = 1024 * 1024;

    // journal may be null: the moves are then made without a record, and
    // synced only at the end.
    BlockMover(int fd, Journal *journal, quint64 seed);

    // The window buffer, had before anything changes; false when it cannot be.
    bool allocate();

    // Moves the planned runs from the given run and offset in it on; an
    // offset past the run's end goes on in the runs after it. A failure is
    // a WriteError with the system's reason.
    Outcome moveFrom(const QList<MoveRun> &runs, qsizetype run, quint64 offsetInRun);
    // Moves a run of appended bytes from the given offset in it on.
    Outcome moveAppended(const MoveRun &run, quint64 offsetInRun);

    // Completes the recorded stretch that begins in runs.at(run) and may be
    // on disk in part, then syncs it; false, with nothing written, when a
    // unit's bytes are nowhere as its record says they were.
    bool finishStretch(const QList<MoveRun> &runs, qsizetype run, const BlockRecord &block);

    // Whether the record is of a stretch this mover could have written, or an
    // earlier one of this journal's format could: inside the runs from run on.
    static bool fitsRuns(const QList<MoveRun> &runs, qsizetype run, const BlockRecord &block);

    void continueAfter(quint64 sequence) { nextSequence = sequence + 1; }

    // The last step, once every run has moved as far as ends: what was
    // appended past ends.source moves down too, the moved bytes go to disk,
    // the file is cut at the end of the moved bytes, that too goes to disk,
    // and only then the journal goes. The size cut at, or a WriteError
    // saying why the file was not cut.
    Result<quint64> finish(MoveEnds ends);

    // Called between stretches, so that a long move can keep a lock fresh.
    std::function<void()> betweenBlocks;

private:
    enum UnitPlace { AtTarget, InCopy, AtSource };

    bool readSources(const QList<MoveRun> &runs, qsizetype run, quint64 offsetInRun, quint64 length,
                     char *into) const;
    BlockRecord recordOf(const QList<MoveRun> &runs, qsizetype run, bool appended,
                         quint64 offsetInRun, quint64 length, quint64 unit);
    // Of the bytes from start on in the record's stretch.
    void hashUnits(BlockRecord &record, quint64 start, const char *bytes, quint64 size) const;
    quint64 nextStretchLimit(quint64 largest);
    bool copiesWindow(quint64 gap) const;
    bool copyWindow(quint64 length);
    bool syncMoved();
    bool writeMoved(const char *bytes, quint64 size, quint64 target, quint64 source, bool inPlace);
    bool moveRuns(const QList<MoveRun> &runs, bool appended, qsizetype run, quint64 offsetInRun);
    // Each moves what it records from the run and offset on; length then
    // says how many bytes.
    bool moveCopied(const QList<MoveRun> &runs, bool appended, qsizetype run, quint64 offsetInRun,
                    quint64 &length);
    bool moveInPlace(const QList<MoveRun> &runs, bool appended, qsizetype run, quint64 offsetInRun,
                     quint64 &length);
    std::optional<UnitPlace> findUnit(const QList<MoveRun> &runs, qsizetype run,
                                      const BlockRecord &block, qsizetype unit, char *bytes);
    bool finishCopied(const QList<MoveRun> &runs, qsizetype run, const BlockRecord &block);
    bool finishInPlace(const QList<MoveRun> &runs, qsizetype run, const BlockRecord &block);
    Outcome moveAppendedUpTo(MoveEnds &ends, quint64 fileSize);
    bool prepareCut(MoveEnds ends);
    // The cut, on disk, and then the journal goes.
    bool cutAt(quint64 newSize);

    const int fd;
    Journal *const journal;
    const ContentHasher hashOf; // of the units, with the purge's seed
    quint64 nextSequence = 0;
    std::unique_ptr<char[]> buffer;
    static constexpr quint64 largestStretch = largestUnitSize * Journal::maximumUnits;
    quint64 stretchLimit = firstStretchLimit;
    // The journal's disk had no room for a window's copy.
    bool copyRefused = false;
    // Bytes moved since the last sync of the folder, and the first source
    // among them that no copy in the journal holds (none: the largest offset).
    bool unsyncedMoves = false;
    quint64 unsyncedSourceStart = ~quint64(0);
};

} // namespace Quillon

#endif
