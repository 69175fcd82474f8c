#include "blockmove_p.h"

#include "contenthash_p.h"
#include "descriptorio_p.h"
#include "filesync_p.h"
#include "filesystem_p.h"
#include "folderstate_p.h"
#include "logging_p.h"
#include "writeseam_p.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

namespace Quillon {

namespace {

// A writer that appends without end must not keep a purge from ending: after
// this many runs of its bytes the purge stops, its journal left for the next lock.
constexpr int maximumAppendedRuns = 10000;
// Written where the file is cut, before the cut: no message begins with it.
constexpr char cutMarkByte = '\0';

} // namespace

BlockMover::BlockMover(int fd, Journal *journal, quint64 seed)
    : fd(fd), journal(journal), hashOf(seed)
{ }

bool BlockMover::allocate()
{
    buffer.reset(new (std::nothrow) char[largestWindow]);
    return bool(buffer);
}

namespace {

// Steps over the runs that end before offsetInRun, the offset counting on
// into the runs after them.
void skipEndedRuns(const QList<MoveRun> &runs, qsizetype &run, quint64 &offsetInRun)
{
    while (run < runs.size() && offsetInRun >= runs.at(run).size) {
        offsetInRun -= runs.at(run).size;
        ++run;
    }
}

quint64 gapOf(const MoveRun &run)
{
    return run.source - run.target;
}

// The bytes of the runs from the given run and offset on, up to limit.
quint64 bytesFrom(const QList<MoveRun> &runs, qsizetype run, quint64 offsetInRun, quint64 limit)
{
    quint64 length = 0;
    for (; run < runs.size() && length < limit; ++run, offsetInRun = 0)
        length += qMin(runs.at(run).size - offsetInRun, limit - length);
    return length;
}

} // namespace

namespace {

// Of the runs from the given run and offset on, the pieces whose sources,
// with the bytes between them, fit in room: how many bytes of runs they hold
// and where their sources end. The first piece always fits.
std::pair<quint64, quint64> piecesWithin(const QList<MoveRun> &runs, qsizetype run,
                                         quint64 offsetInRun, quint64 room)
{
    const quint64 start = runs.at(run).source + offsetInRun;
    quint64 taken = qMin(room, runs.at(run).size - offsetInRun);
    quint64 end = start + taken;
    for (++run; run < runs.size() && taken < room; ++run) {
        const quint64 size = qMin(runs.at(run).size, room - taken);
        if (runs.at(run).source + size - start > room)
            break;
        taken += size;
        end = runs.at(run).source + size;
    }
    return {taken, end};
}

// The pieces read at once, each at its place after the first's source, moved
// down to follow one another; what lay between them goes.
void closeUpPieces(const QList<MoveRun> &runs, qsizetype run, quint64 offsetInRun, quint64 taken,
                   char *read)
{
    const quint64 start = runs.at(run).source + offsetInRun;
    quint64 done = qMin(taken, runs.at(run).size - offsetInRun);
    for (++run; done < taken; ++run) {
        const quint64 size = qMin(runs.at(run).size, taken - done);
        std::memmove(read + done, read + (runs.at(run).source - start), size);
        done += size;
    }
}

} // namespace

// The runs' sources are read in as few reads as the room allows: many short
// runs (every tenth message purged) cost a read each otherwise.
bool BlockMover::readSources(const QList<MoveRun> &runs, qsizetype run, quint64 offsetInRun,
                             quint64 length, char *into) const
{
    while (length > 0) {
        skipEndedRuns(runs, run, offsetInRun);
        if (run == runs.size())
            return false;
        const auto [taken, end] = piecesWithin(runs, run, offsetInRun, length);
        const quint64 start = runs.at(run).source + offsetInRun;
        Q_ASSERT(taken > 0 && end - start <= length);
        if (!readFully(fd, into, end - start, start))
            return false;
        closeUpPieces(runs, run, offsetInRun, taken, into);
        into += taken;
        length -= taken;
        offsetInRun += taken;
    }
    return true;
}

BlockRecord BlockMover::recordOf(const QList<MoveRun> &runs, qsizetype run, bool appended,
                                 quint64 offsetInRun, quint64 length, quint64 unit)
{
    BlockRecord record;
    record.sequence = nextSequence++;
    if (appended) {
        record.kind = BlockRecord::AppendedBlock;
        record.appendedRun = runs.at(run);
    } else {
        record.run = quint64(run);
    }
    record.offsetInRun = offsetInRun;
    record.length = length;
    record.unitSize = unit;
    record.unitHashes.resize(qsizetype((length + unit - 1) / unit));
    return record;
}

void BlockMover::hashUnits(BlockRecord &record, quint64 start, const char *bytes,
                           quint64 size) const
{
    // Whole units only, but for the record's last.
    Q_ASSERT(start % record.unitSize == 0);
    qsizetype index = qsizetype(start / record.unitSize);
    for (quint64 unit = 0; unit < size; unit += record.unitSize)
        record.unitHashes[index++] = hashOf(bytes + unit, qMin(record.unitSize, size - unit));
}

// The first bytes move soon after the purge begins, and the stretches grow
// from there: each is read and hashed whole before its first byte moves.
quint64 BlockMover::nextStretchLimit(quint64 largest)
{
    const quint64 limit = qMin(stretchLimit, largest);
    stretchLimit = qMin(stretchLimit * 2, largestStretch);
    return limit;
}

bool BlockMover::copiesWindow(quint64 gap) const
{
    return journal && gap < smallestInPlaceGap && !copyRefused;
}

bool BlockMover::syncMoved()
{
    if (!unsyncedMoves)
        return true;
    unsyncedMoves = false;
    unsyncedSourceStart = ~quint64(0);
    return WriteSeam::current().syncData(fd);
}

// Moved bytes overwrite only sources whose bytes are durable at their new
// place: the folder is synced first where they would reach a source moved
// since the last sync [J4]. inPlace: the bytes' own source is then needed
// until they are synced, no copy of theirs being in the journal.
bool BlockMover::writeMoved(const char *bytes, quint64 size, quint64 target, quint64 source,
                            bool inPlace)
{
    if (target + size > unsyncedSourceStart && !syncMoved())
        return false;
    if (!WriteSeam::current().write(fd, bytes, size, target))
        return false;
    if (!journal)
        return true;
    unsyncedMoves = true;
    if (inPlace)
        unsyncedSourceStart = qMin(unsyncedSourceStart, source);
    // On its way to disk while the next window is read and recorded: the
    // sync before that one moves then waits for less.
    startWriteBack(fd, target, size);
    return true;
}

// A window of a small gap moves over its own source: its copy must be
// durable first. Where the journal's disk has no room for it, this window
// and the ones after it move in place instead.
bool BlockMover::copyWindow(quint64 length)
{
    if (journal->recordWindowCopy(nextSequence, buffer.get(), length))
        return true;
    if (errno != ENOSPC && errno != EDQUOT && errno != EFBIG)
        return false;
    qCDebug(QUILLON_MBOX_LOG) << "No room for a copy of the moved bytes in the journal"
                              << journal->fileName() << "- moving them in place";
    copyRefused = true;
    return true;
}

bool BlockMover::moveCopied(const QList<MoveRun> &runs, bool appended, qsizetype run,
                            quint64 offsetInRun, quint64 &length)
{
    length = bytesFrom(runs, run, offsetInRun, nextStretchLimit(largestWindow));
    if (!readSources(runs, run, offsetInRun, length, buffer.get()))
        return false;
    if (journal) {
        // The copy goes to the other place than the window before's, which
        // is durable before this one's record: only the last record's window
        // may be on disk in part [J3] [J10].
        if (!copyWindow(length))
            return false;
        if (copyRefused)
            return moveInPlace(runs, appended, run, offsetInRun, length);
        // Hashed while the window before and this copy are on their way to disk.
        BlockRecord record = recordOf(runs, run, appended, offsetInRun, length, copiedUnitSize);
        hashUnits(record, 0, buffer.get(), length);
        // The record and the copy it proves are durable before the window
        // overwrites its own source [J3] [J4].
        if (!syncMoved() || !journal->recordBlock(record) || !journal->syncRecords())
            return false;
    }
    const MoveRun &first = runs.at(run);
    return writeMoved(buffer.get(), length, first.target + offsetInRun, first.source + offsetInRun,
                      false);
}

// A stretch of units no longer than the gap, recorded at once and moved in
// windows no longer than the gap, each of which overwrites only sources
// moved before it: the folder is synced once every gap's worth of bytes.
bool BlockMover::moveInPlace(const QList<MoveRun> &runs, bool appended, qsizetype run,
                             quint64 offsetInRun, quint64 &length)
{
    // A unit no longer than the gap is whole at its place or at its source [J2].
    const quint64 unit = qMin(gapOf(runs.at(run)), largestUnitSize);
    // Whole windows, from one on: the sync before the next stretch's record
    // is then the one that its first window would need anyway.
    const quint64 window = qMin(largestWindow, gapOf(runs.at(run))) / unit * unit;
    stretchLimit = qMax(stretchLimit, window);
    const quint64 limit = nextStretchLimit(unit * Journal::maximumUnits) / window * window;
    Q_ASSERT(limit >= window);
    length = bytesFrom(runs, run, offsetInRun, limit);
    BlockRecord record = recordOf(runs, run, appended, offsetInRun, length, unit);
    // Hashed a buffer at a time, whole units but for the stretch's last, from
    // its end back to its start: the buffer then holds its first bytes, which
    // move without being read again. The stretch before wrote only below these
    // sources, so they are read while its last window is on its way to disk.
    const quint64 piece = largestWindow / unit * unit;
    for (quint64 done = (length - 1) / piece * piece;; done -= piece) {
        const quint64 size = qMin(piece, length - done);
        if (!readSources(runs, run, offsetInRun + done, size, buffer.get()))
            return false;
        hashUnits(record, done, buffer.get(), size);
        if (done == 0)
            break;
    }
    const quint64 held = qMin(piece, length);
    // The stretch before is durable before this record is written: the last
    // record names the only stretch that may be on disk in part [J10].
    if (!syncMoved())
        return false;
    // The record, its unit hashes with it, is durable before a byte moves [J3].
    if (!journal->recordBlock(record) || !journal->syncRecords())
        return false;
    for (quint64 done = 0; done < length;) {
        qsizetype at = run;
        quint64 offset = offsetInRun + done;
        skipEndedRuns(runs, at, offset);
        const MoveRun &first = runs.at(at);
        // Whole units a window, no longer than the gap: a unit cut by a
        // window's end would be torn at its place and overwritten at its
        // source by a power loss during the next window, and proven nowhere [J2].
        const quint64 window = std::min(largestWindow, gapOf(first)) / unit * unit;
        Q_ASSERT(window >= unit && done % unit == 0);
        const quint64 size = std::min(window, length - done);
        // No byte moved yet reached the held sources: each lies below its own.
        const bool isHeld = done + size <= held;
        char *const bytes = isHeld ? buffer.get() + done : buffer.get();
        if ((!isHeld && !readSources(runs, at, offset, size, bytes))
            || !writeMoved(bytes, size, first.target + offset, first.source + offset, true))
            return false;
        done += size;
    }
    return true;
}

bool BlockMover::moveRuns(const QList<MoveRun> &runs, bool appended, qsizetype run,
                          quint64 offsetInRun)
{
    Q_ASSERT(buffer);
    for (skipEndedRuns(runs, run, offsetInRun); run < runs.size();
         skipEndedRuns(runs, run, offsetInRun)) {
        // Moves only go down, and a run never reaches into the next one's source.
        Q_ASSERT(runs.at(run).target < runs.at(run).source);
        Q_ASSERT(run + 1 == runs.size()
                 || runs.at(run).source + runs.at(run).size <= runs.at(run + 1).source);
        quint64 length = 0;
        const bool inPlace = journal && !copiesWindow(gapOf(runs.at(run)));
        if (inPlace ? !moveInPlace(runs, appended, run, offsetInRun, length)
                    : !moveCopied(runs, appended, run, offsetInRun, length))
            return false;
        offsetInRun += length;
        if (betweenBlocks)
            betweenBlocks();
    }
    return true;
}

namespace {

// The steps of a move speak as the system calls they make, errno telling why
// one failed; what the mover tells its caller is an outcome made of it at once.
Outcome writeOutcome(bool done)
{
    if (done)
        return {};
    const int error = errno;
    return Outcome::failure(MBox::WriteError, systemErrorString(error), error);
}

} // namespace

Outcome BlockMover::moveFrom(const QList<MoveRun> &runs, qsizetype run, quint64 offsetInRun)
{
    return writeOutcome(moveRuns(runs, false, run, offsetInRun));
}

Outcome BlockMover::moveAppended(const MoveRun &run, quint64 offsetInRun)
{
    return writeOutcome(moveRuns({run}, true, 0, offsetInRun));
}

bool BlockMover::fitsRuns(const QList<MoveRun> &runs, qsizetype run, const BlockRecord &block)
{
    if (run < 0 || run >= runs.size())
        return false;
    const MoveRun &first = runs.at(run);
    if (first.target >= first.source || block.offsetInRun >= first.size || block.length == 0
        || block.unitSize == 0 || block.unitSize > largestUnitSize
        || block.length > block.unitSize * Journal::maximumUnits
        || quint64(block.unitHashes.size()) != (block.length + block.unitSize - 1) / block.unitSize)
        return false;
    // Longer than the buffer: a stretch moved in place, its units no longer than the gap.
    if (block.length > largestWindow && block.unitSize > gapOf(first))
        return false;
    return bytesFrom(runs, run, block.offsetInRun, block.length) == block.length;
}

// Where the unit's bytes are as its record says: at its place, else in the
// journal's copy (into the buffer at the unit's place), else at its source
// (likewise); none when they are nowhere.
std::optional<BlockMover::UnitPlace> BlockMover::findUnit(const QList<MoveRun> &runs, qsizetype run,
                                                          const BlockRecord &block, qsizetype unit,
                                                          char *bytes)
{
    const quint64 start = quint64(unit) * block.unitSize;
    const quint64 size = qMin(block.unitSize, block.length - start);
    const quint64 expected = block.unitHashes.at(unit);
    const quint64 target = runs.at(run).target + block.offsetInRun + start;
    if (readFully(fd, bytes, size, target) && hashOf(bytes, size) == expected)
        return AtTarget;
    if (journal && journal->readWindowCopy(block.sequence, start, size, bytes)
        && hashOf(bytes, size) == expected)
        return InCopy;
    if (readSources(runs, run, block.offsetInRun + start, size, bytes)
        && hashOf(bytes, size) == expected)
        return AtSource;
    return std::nullopt;
}

// A window the buffer holds, copied or not: every unit is had in the buffer,
// proven by its hash, before any is written [J5], and a copy of them all is
// durable in the journal first, as the window may overwrite its own source [J4].
bool BlockMover::finishCopied(const QList<MoveRun> &runs, qsizetype run, const BlockRecord &block)
{
    bool inPlace[Journal::maximumUnits];
    bool complete = true;
    const qsizetype units = block.unitHashes.size();
    for (qsizetype unit = 0; unit < units; ++unit) {
        const std::optional<UnitPlace> place
            = findUnit(runs, run, block, unit, buffer.get() + quint64(unit) * block.unitSize);
        if (!place)
            return false;
        inPlace[unit] = *place == AtTarget;
        complete = complete && inPlace[unit];
    }
    if (complete)
        return WriteSeam::current().syncData(fd);
    if (!journal->recordWindowCopy(block.sequence, buffer.get(), block.length)
        || !journal->syncRecords())
        return false;
    const quint64 target = runs.at(run).target + block.offsetInRun;
    for (qsizetype unit = 0; unit < units;) {
        if (inPlace[unit]) {
            ++unit;
            continue;
        }
        qsizetype end = unit;
        while (end < units && !inPlace[end])
            ++end;
        const quint64 start = quint64(unit) * block.unitSize;
        const quint64 stop = qMin(quint64(end) * block.unitSize, block.length);
        if (!WriteSeam::current().write(fd, buffer.get() + start, stop - start, target + start))
            return false;
        unit = end;
    }
    return WriteSeam::current().syncData(fd);
}

// A stretch moved in place that the buffer does not hold, its units no
// longer than the gap: every unit is proven somewhere before any is written
// [J5]; each one that is not at its place is moved again from its source,
// front to back, as the mover would, the units at their place synced first [J4].
bool BlockMover::finishInPlace(const QList<MoveRun> &runs, qsizetype run, const BlockRecord &block)
{
    bool atSource[Journal::maximumUnits];
    bool complete = true;
    const qsizetype units = block.unitHashes.size();
    for (qsizetype unit = 0; unit < units; ++unit) {
        const std::optional<UnitPlace> place = findUnit(runs, run, block, unit, buffer.get());
        if (!place)
            return false;
        atSource[unit] = *place == AtSource;
        complete = complete && !atSource[unit];
    }
    if (!WriteSeam::current().syncData(fd))
        return false;
    if (complete)
        return true;
    for (qsizetype unit = 0; unit < units; ++unit) {
        if (!atSource[unit])
            continue;
        const quint64 start = quint64(unit) * block.unitSize;
        const quint64 size = qMin(block.unitSize, block.length - start);
        qsizetype at = run;
        quint64 offset = block.offsetInRun + start;
        skipEndedRuns(runs, at, offset);
        if (!readSources(runs, at, offset, size, buffer.get())
            || !writeMoved(buffer.get(), size, runs.at(at).target + offset,
                           runs.at(at).source + offset, true))
            return false;
    }
    unsyncedMoves = true;
    return syncMoved();
}

bool BlockMover::finishStretch(const QList<MoveRun> &runs, qsizetype run, const BlockRecord &block)
{
    Q_ASSERT(buffer && fitsRuns(runs, run, block));
    return block.length <= largestWindow ? finishCopied(runs, run, block)
                                         : finishInPlace(runs, run, block);
}

Result<quint64> BlockMover::finish(MoveEnds ends)
{
    for (int appended = 0;;) {
        const FolderState now = FolderState::of(fd);
        if (!now.known || now.size < ends.source) {
            qCDebug(QUILLON_MBOX_LOG)
                << "The file was cut to" << now.size
                << "bytes by another program while its bytes up to" << ends.source << "were moved";
            return Outcome::failure(MBox::WriteError,
                                    QStringLiteral("another program cut the file while its "
                                                   "messages were moved down"));
        }
        if (now.size > ends.source) {
            if (++appended > maximumAppendedRuns) {
                qCDebug(QUILLON_MBOX_LOG) << "Another program kept appending while the purge"
                                             " moved its bytes down: stopped before the cut";
                return Outcome::failure(MBox::WriteError,
                                        QStringLiteral("another program kept appending while "
                                                       "the messages were moved down"));
            }
            if (Outcome moved = moveAppendedUpTo(ends, now.size); !moved)
                return moved;
            continue;
        }
        if (Outcome prepared = writeOutcome(prepareCut(ends)); !prepared)
            return prepared;
        // The last look before the cut: bytes appended until now move down too.
        if (FolderState::of(fd).size == ends.source) {
            if (Outcome cut = writeOutcome(cutAt(ends.moved)); !cut)
                return cut;
            return ends.moved;
        }
    }
}

// Moves the bytes from ends.source up to fileSize down after the moved ones.
Outcome BlockMover::moveAppendedUpTo(MoveEnds &ends, quint64 fileSize)
{
    const quint64 size = fileSize - ends.source;
    if (Outcome moved = moveAppended({ends.moved, ends.source, size}, 0); !moved)
        return moved;
    qCDebug(QUILLON_MBOX_LOG) << "Moved the" << size << "bytes appended at" << ends.source
                              << "by another program down to" << ends.moved;
    ends = {ends.moved + size, ends.source + size};
    return {};
}

// The moved bytes go to disk; with a journal, after the mark that tells a
// file not yet cut from one cut and appended to, and then the cut's record.
bool BlockMover::prepareCut(MoveEnds ends)
{
    // The cut takes bytes out: the mark lands on bytes that go.
    Q_ASSERT(ends.moved < ends.source);
    // The mark may land on the source of bytes moved in place, which must be
    // durable first [J4]; the mark and every moved byte are synced before the cut [J6].
    if (journal && !writeMoved(&cutMarkByte, 1, ends.moved, ends.moved, false))
        return false;
    unsyncedMoves = false;
    unsyncedSourceStart = ~quint64(0);
    if (!WriteSeam::current().syncData(fd))
        return false;
    if (!journal)
        return true;
    BlockRecord cut;
    cut.kind = BlockRecord::Cut;
    cut.sequence = nextSequence++;
    cut.ends = ends;
    // Durable before the cut: a file cut and then appended to is told by it [J6].
    return journal->recordBlock(cut) && journal->syncRecords();
}

bool BlockMover::cutAt(quint64 newSize)
{
    // The cut is durable before the journal goes; its removal syncs the directory [J6].
    if (!WriteSeam::current().truncate(fd, newSize) || !WriteSeam::current().syncData(fd))
        return false;
    if (journal && !journal->remove())
        qCDebug(QUILLON_MBOX_LOG) << "Cannot remove the journal" << journal->fileName()
                                  << journal->errorString();
    return true;
}

} // namespace Quillon
