#include "blockmove_p.h"

#include "contenthash_p.h"
#include "descriptorio_p.h"
#include "folderstate_p.h"
#include "logging_p.h"
#include "writeseam_p.h"

#include <new>
#include <unistd.h>

namespace Quillon {

namespace {

constexpr quint64 largestUnitSize = 4096;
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
    buffer.reset(new (std::nothrow) char[maximumBlockSize]);
    return bool(buffer);
}

quint64 BlockMover::unitSizeFor(const MoveRun &run)
{
    Q_ASSERT(run.target < run.source);
    return qMin(largestUnitSize, run.source - run.target);
}

quint64 BlockMover::blockLengthAt(const MoveRun &run, quint64 offsetInRun)
{
    Q_ASSERT(offsetInRun < run.size);
    const quint64 limit = qMin(maximumBlockSize, unitSizeFor(run) * Journal::maximumUnits);
    return qMin(run.size - offsetInRun, limit);
}

BlockRecord BlockMover::recordOf(const MoveRun &run, std::optional<qsizetype> planned,
                                 quint64 offsetInRun, quint64 length)
{
    BlockRecord record;
    record.sequence = nextSequence++;
    if (planned) {
        record.run = quint64(*planned);
    } else {
        record.kind = BlockRecord::AppendedBlock;
        record.appendedRun = run;
    }
    record.offsetInRun = offsetInRun;
    record.length = length;
    record.unitSize = unitSizeFor(run);
    record.unitHashes.reserve(qsizetype((length + record.unitSize - 1) / record.unitSize));
    for (quint64 unit = 0; unit < length; unit += record.unitSize)
        record.unitHashes.append(hashOf(buffer.get() + unit, qMin(record.unitSize, length - unit)));
    return record;
}

bool BlockMover::moveBlock(const MoveRun &run, std::optional<qsizetype> planned,
                           quint64 offsetInRun)
{
    const quint64 length = blockLengthAt(run, offsetInRun);
    // The buffer holds the whole block, which lies inside its run.
    Q_ASSERT(length > 0 && length <= maximumBlockSize && offsetInRun + length <= run.size);
    if (!readFully(fd, buffer.get(), length, run.source + offsetInRun))
        return false;
    if (journal && !journal->recordBlock(recordOf(run, planned, offsetInRun, length)))
        return false;
    return WriteSeam::current().write(fd, buffer.get(), length, run.target + offsetInRun);
}

bool BlockMover::moveRun(const MoveRun &run, std::optional<qsizetype> planned, quint64 offsetInRun)
{
    Q_ASSERT(buffer);
    // Moves only go down.
    Q_ASSERT(run.target < run.source);
    while (offsetInRun < run.size) {
        if (!moveBlock(run, planned, offsetInRun))
            return false;
        offsetInRun += blockLengthAt(run, offsetInRun);
        if (betweenBlocks)
            betweenBlocks();
    }
    return true;
}

bool BlockMover::moveFrom(const QList<MoveRun> &runs, qsizetype run, quint64 offsetInRun)
{
    for (; run < runs.size(); ++run, offsetInRun = 0) {
        // A run never reaches into the next one's source.
        Q_ASSERT(run + 1 == runs.size()
                 || runs.at(run).source + runs.at(run).size <= runs.at(run + 1).source);
        if (!moveRun(runs.at(run), run, offsetInRun))
            return false;
    }
    return true;
}

bool BlockMover::moveAppended(const MoveRun &run, quint64 offsetInRun)
{
    return moveRun(run, std::nullopt, offsetInRun);
}

bool BlockMover::fitsRun(const MoveRun &run, const BlockRecord &block)
{
    if (run.target >= run.source || block.offsetInRun >= run.size)
        return false;
    const quint64 unitSize = unitSizeFor(run);
    return block.unitSize == unitSize && block.length == blockLengthAt(run, block.offsetInRun)
        && quint64(block.unitHashes.size()) == (block.length + unitSize - 1) / unitSize;
}

bool BlockMover::finishBlock(const MoveRun &run, const BlockRecord &block)
{
    Q_ASSERT(buffer && fitsRun(run, block));
    const quint64 source = run.source + block.offsetInRun;
    const quint64 target = run.target + block.offsetInRun;
    if (!readFully(fd, buffer.get(), block.length, target))
        return false;
    // The first unit that did not reach its place; the write went front to back.
    qsizetype first = 0;
    for (; first < block.unitHashes.size(); ++first) {
        const quint64 unit = quint64(first) * block.unitSize;
        const quint64 size = qMin(block.unitSize, block.length - unit);
        if (hashOf(buffer.get() + unit, size) != block.unitHashes.at(first))
            break;
    }
    const quint64 done = quint64(first) * block.unitSize;
    if (done >= block.length)
        return true;
    if (!readFully(fd, buffer.get() + done, block.length - done, source + done))
        return false;
    for (qsizetype i = first; i < block.unitHashes.size(); ++i) {
        const quint64 unit = quint64(i) * block.unitSize;
        const quint64 size = qMin(block.unitSize, block.length - unit);
        if (hashOf(buffer.get() + unit, size) != block.unitHashes.at(i))
            return false;
    }
    return WriteSeam::current().write(fd, buffer.get() + done, block.length - done, target + done);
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
    if (journal && !WriteSeam::current().write(fd, &cutMarkByte, 1, ends.moved))
        return false;
    if (!WriteSeam::current().syncData(fd))
        return false;
    if (!journal)
        return true;
    BlockRecord cut;
    cut.kind = BlockRecord::Cut;
    cut.sequence = nextSequence++;
    cut.ends = ends;
    return journal->recordBlock(cut);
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
