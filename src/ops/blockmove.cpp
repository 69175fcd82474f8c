#include "blockmove_p.h"

#include "contenthash_p.h"
#include "descriptorio_p.h"
#include "filesync_p.h"
#include "logging_p.h"

#include <new>
#include <unistd.h>

namespace Quillon {

namespace {

constexpr quint64 largestUnitSize = 4096;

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

BlockRecord BlockMover::recordOf(qsizetype run, quint64 offsetInRun, quint64 length,
                                 quint64 unitSize)
{
    BlockRecord record {nextSequence++, quint64(run), offsetInRun, length, unitSize, {}};
    record.unitHashes.reserve(qsizetype((length + unitSize - 1) / unitSize));
    for (quint64 unit = 0; unit < length; unit += unitSize)
        record.unitHashes.append(hashOf(buffer.get() + unit, qMin(unitSize, length - unit)));
    return record;
}

bool BlockMover::moveBlock(const MoveRun &run, qsizetype runIndex, quint64 offsetInRun)
{
    const quint64 length = blockLengthAt(run, offsetInRun);
    // The buffer holds the whole block, which lies inside its run.
    Q_ASSERT(length > 0 && length <= maximumBlockSize && offsetInRun + length <= run.size);
    if (!readFully(fd, buffer.get(), length, run.source + offsetInRun))
        return false;
    if (journal && !journal->recordBlock(recordOf(runIndex, offsetInRun, length, unitSizeFor(run))))
        return false;
    return writeFully(fd, buffer.get(), length, run.target + offsetInRun);
}

bool BlockMover::moveFrom(const QList<MoveRun> &runs, qsizetype run, quint64 offsetInRun)
{
    Q_ASSERT(buffer);
    for (; run < runs.size(); ++run, offsetInRun = 0) {
        const MoveRun &current = runs.at(run);
        // Moves only go down, and a run never reaches into the next one's source.
        Q_ASSERT(current.target < current.source);
        Q_ASSERT(run + 1 == runs.size()
                 || current.source + current.size <= runs.at(run + 1).source);
        while (offsetInRun < current.size) {
            if (!moveBlock(current, run, offsetInRun))
                return false;
            offsetInRun += blockLengthAt(current, offsetInRun);
            if (betweenBlocks)
                betweenBlocks();
        }
    }
    return true;
}

bool BlockMover::fitsPlan(const QList<MoveRun> &runs, const BlockRecord &block)
{
    if (block.run >= quint64(runs.size()))
        return false;
    const MoveRun &run = runs.at(qsizetype(block.run));
    if (run.target >= run.source || block.offsetInRun >= run.size)
        return false;
    const quint64 unitSize = unitSizeFor(run);
    return block.unitSize == unitSize && block.length == blockLengthAt(run, block.offsetInRun)
        && quint64(block.unitHashes.size()) == (block.length + unitSize - 1) / unitSize;
}

bool BlockMover::finishBlock(const QList<MoveRun> &runs, const BlockRecord &block)
{
    Q_ASSERT(buffer && fitsPlan(runs, block));
    const MoveRun &run = runs.at(qsizetype(block.run));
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
    return writeFully(fd, buffer.get() + done, block.length - done, target + done);
}

bool BlockMover::cutAt(quint64 newSize)
{
    if (!syncFileData(fd) || ::ftruncate(fd, off_t(newSize)) != 0 || !syncFileData(fd))
        return false;
    if (journal && !journal->remove())
        qCDebug(QUILLON_MBOX_LOG) << "Cannot remove the journal" << journal->fileName()
                                  << journal->errorString();
    return true;
}

} // namespace Quillon
