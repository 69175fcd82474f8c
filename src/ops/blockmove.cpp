#include "blockmove_p.h"

#include "contenthash_p.h"
#include "descriptorio_p.h"
#include "folderstate_p.h"
#include "logging_p.h"
#include "writeseam_p.h"

#include <cerrno>
#include <new>
#include <unistd.h>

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

} // namespace

quint64 BlockMover::windowLengthAt(const QList<MoveRun> &runs, qsizetype run,
                                   quint64 offsetInRun) const
{
    const quint64 gap = gapOf(runs.at(run));
    // In place, a window overwrites none of its own source. Later runs have
    // larger gaps: the first run's bounds them all.
    const quint64 limit = journal && !copiesWindow(gap) ? qMin(largestWindow, gap) : largestWindow;
    quint64 length = 0;
    for (; run < runs.size() && length < limit; ++run, offsetInRun = 0)
        length += qMin(runs.at(run).size - offsetInRun, limit - length);
    return length;
}

bool BlockMover::readSources(const QList<MoveRun> &runs, qsizetype run, quint64 offsetInRun,
                             quint64 length, char *into) const
{
    while (length > 0) {
        skipEndedRuns(runs, run, offsetInRun);
        if (run == runs.size())
            return false;
        const MoveRun &piece = runs.at(run);
        const quint64 size = qMin(length, piece.size - offsetInRun);
        if (!readFully(fd, into, size, piece.source + offsetInRun))
            return false;
        into += size;
        length -= size;
        offsetInRun += size;
    }
    return true;
}

BlockRecord BlockMover::recordOf(const QList<MoveRun> &runs, qsizetype run, bool appended,
                                 quint64 offsetInRun, quint64 length)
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
    record.unitSize = unitSize;
    record.unitHashes.reserve(qsizetype((length + unitSize - 1) / unitSize));
    for (quint64 unit = 0; unit < length; unit += unitSize)
        record.unitHashes.append(hashOf(buffer.get() + unit, qMin(unitSize, length - unit)));
    return record;
}

bool BlockMover::copiesWindow(quint64 gap) const
{
    return gap < smallestInPlaceGap && !copyRefused;
}

bool BlockMover::syncMovedWindow()
{
    if (!unsyncedWindow)
        return true;
    unsyncedWindow = false;
    unsyncedInPlace = false;
    return WriteSeam::current().syncData(fd);
}

// A window of a small gap moves over its own source: its copy must be
// durable first. Where the journal's disk has no room for it, this window
// and the ones after it move in place instead, no longer than the gap.
bool BlockMover::copyWindow(quint64 gap, quint64 &length)
{
    if (!copiesWindow(gap))
        return true;
    if (journal->recordWindowCopy(buffer.get(), length))
        return true;
    if (errno != ENOSPC && errno != EDQUOT && errno != EFBIG)
        return false;
    qCDebug(QUILLON_MBOX_LOG) << "No room for a copy of the moved bytes in the journal"
                              << journal->fileName() << "- moving them in place";
    copyRefused = true;
    length = qMin(length, gap);
    return true;
}

bool BlockMover::moveWindow(const QList<MoveRun> &runs, bool appended, qsizetype run,
                            quint64 offsetInRun, quint64 &length)
{
    // The buffer holds the whole window, which lies inside the runs.
    Q_ASSERT(length > 0 && length <= largestWindow);
    if (!readSources(runs, run, offsetInRun, length, buffer.get()))
        return false;
    const quint64 gap = gapOf(runs.at(run));
    if (journal) {
        // The window before is durable before this one's record: only the
        // last record's window may be on disk in part.
        if (!syncMovedWindow() || !copyWindow(gap, length)
            || !journal->recordBlock(recordOf(runs, run, appended, offsetInRun, length))
            || !journal->syncRecords())
            return false;
    }
    if (!WriteSeam::current().write(fd, buffer.get(), length, runs.at(run).target + offsetInRun))
        return false;
    unsyncedWindow = journal != nullptr;
    unsyncedInPlace = !copiesWindow(gap);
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
        quint64 length = windowLengthAt(runs, run, offsetInRun);
        if (!moveWindow(runs, appended, run, offsetInRun, length))
            return false;
        offsetInRun += length;
        if (betweenBlocks)
            betweenBlocks();
    }
    return true;
}

bool BlockMover::moveFrom(const QList<MoveRun> &runs, qsizetype run, quint64 offsetInRun)
{
    return moveRuns(runs, false, run, offsetInRun);
}

bool BlockMover::moveAppended(const MoveRun &run, quint64 offsetInRun)
{
    return moveRuns({run}, true, 0, offsetInRun);
}

bool BlockMover::fitsRuns(const QList<MoveRun> &runs, qsizetype run, const BlockRecord &block)
{
    if (run < 0 || run >= runs.size())
        return false;
    const MoveRun &first = runs.at(run);
    if (first.target >= first.source || block.offsetInRun >= first.size || block.length == 0
        || block.length > largestWindow || block.unitSize == 0 || block.unitSize > unitSize
        || quint64(block.unitHashes.size()) != (block.length + block.unitSize - 1) / block.unitSize)
        return false;
    quint64 available = first.size - block.offsetInRun;
    for (qsizetype next = run + 1; next < runs.size() && available < block.length; ++next)
        available += runs.at(next).size;
    return available >= block.length;
}

bool BlockMover::recoverUnit(const QList<MoveRun> &runs, qsizetype run, const BlockRecord &block,
                             qsizetype unit, bool *inPlace)
{
    const quint64 start = quint64(unit) * block.unitSize;
    const quint64 size = qMin(block.unitSize, block.length - start);
    const quint64 expected = block.unitHashes.at(unit);
    char *const bytes = buffer.get() + start;
    const quint64 target = runs.at(run).target + block.offsetInRun + start;
    *inPlace = readFully(fd, bytes, size, target) && hashOf(bytes, size) == expected;
    if (*inPlace)
        return true;
    if (journal && journal->readWindowCopy(start, size, bytes) && hashOf(bytes, size) == expected)
        return true;
    return readSources(runs, run, block.offsetInRun + start, size, bytes)
        && hashOf(bytes, size) == expected;
}

bool BlockMover::finishWindow(const QList<MoveRun> &runs, qsizetype run, const BlockRecord &block)
{
    Q_ASSERT(buffer && fitsRuns(runs, run, block));
    // Every unit is proven before any byte is written.
    bool inPlace[Journal::maximumUnits];
    const qsizetype units = block.unitHashes.size();
    for (qsizetype unit = 0; unit < units; ++unit) {
        if (!recoverUnit(runs, run, block, unit, &inPlace[unit]))
            return false;
    }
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

std::optional<quint64> BlockMover::finish(MoveEnds ends)
{
    for (int appended = 0;;) {
        const FolderState now = FolderState::of(fd);
        if (!now.known || now.size < ends.source) {
            qCDebug(QUILLON_MBOX_LOG)
                << "The file was cut to" << now.size
                << "bytes by another program while its bytes up to" << ends.source << "were moved";
            return std::nullopt;
        }
        if (now.size > ends.source) {
            if (++appended > maximumAppendedRuns) {
                qCDebug(QUILLON_MBOX_LOG) << "Another program kept appending while the purge"
                                             " moved its bytes down: stopped before the cut";
                return std::nullopt;
            }
            if (!moveAppendedUpTo(ends, now.size))
                return std::nullopt;
            continue;
        }
        if (!prepareCut(ends))
            return std::nullopt;
        // The last look before the cut: bytes appended until now move down too.
        if (FolderState::of(fd).size == ends.source)
            return cutAt(ends.moved) ? std::optional<quint64>(ends.moved) : std::nullopt;
    }
}

// Moves the bytes from ends.source up to fileSize down after the moved ones.
bool BlockMover::moveAppendedUpTo(MoveEnds &ends, quint64 fileSize)
{
    const quint64 size = fileSize - ends.source;
    if (!moveAppended({ends.moved, ends.source, size}, 0))
        return false;
    qCDebug(QUILLON_MBOX_LOG) << "Moved the" << size << "bytes appended at" << ends.source
                              << "by another program down to" << ends.moved;
    ends = {ends.moved + size, ends.source + size};
    return true;
}

// The moved bytes go to disk; with a journal, after the mark that tells a
// file not yet cut from one cut and appended to, and then the cut's record.
bool BlockMover::prepareCut(MoveEnds ends)
{
    // The cut takes bytes out: the mark lands on bytes that go.
    Q_ASSERT(ends.moved < ends.source);
    // The mark may land on the source of a window moved in place, which must be durable first.
    if (unsyncedInPlace && !syncMovedWindow())
        return false;
    if (journal && !WriteSeam::current().write(fd, &cutMarkByte, 1, ends.moved))
        return false;
    unsyncedWindow = false;
    unsyncedInPlace = false;
    if (!WriteSeam::current().syncData(fd))
        return false;
    if (!journal)
        return true;
    BlockRecord cut;
    cut.kind = BlockRecord::Cut;
    cut.sequence = nextSequence++;
    cut.ends = ends;
    // Durable before the cut: a file cut and then appended to is told by it.
    return journal->recordBlock(cut) && journal->syncRecords();
}

bool BlockMover::cutAt(quint64 newSize)
{
    if (!WriteSeam::current().truncate(fd, newSize) || !WriteSeam::current().syncData(fd))
        return false;
    if (journal && !journal->remove())
        qCDebug(QUILLON_MBOX_LOG) << "Cannot remove the journal" << journal->fileName()
                                  << journal->errorString();
    return true;
}

} // namespace Quillon
