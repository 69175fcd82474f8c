// A journal made of the fuzzer's choices beside a small folder: a purge's
// plan of runs and a record (a block of a planned run or of appended bytes,
// or the cut), or a save's sizes and piece hashes, each right or wrong, sizes
// that fit the folder or not. Recovery must never crash, hang, or grow the
// folder; a journal it leaves in place must leave the folder untouched.

#include "contenthash_p.h"
#include "fuzzcheck.h"
#include "journal_p.h"
#include "recovery_p.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QTemporaryDir>

#include <cstddef>
#include <cstring>

using namespace Quillon;

namespace {

// A journal writes and syncs for every input: on a memory file system a sync costs nothing.
struct Workspace
{
    QTemporaryDir dir {QStringLiteral("/dev/shm/fuzz-journal-XXXXXX")};
    QString folder = dir.filePath(QStringLiteral("folder"));
};

Workspace &workspace()
{
    static Workspace instance;
    FUZZ_CHECK(instance.dir.isValid());
    return instance;
}

// Takes the fuzzer's bytes a few at a time; zeros once they run out.
class Choices
{
public:
    Choices(const uint8_t *data, size_t size) : data(data), size(size) { }

    quint32 next()
    {
        quint32 value = 0;
        const size_t count = qMin<size_t>(4, size - used);
        std::memcpy(&value, data + used, count);
        used += count;
        return value;
    }
    // A value near one of the folder's own sizes, or anywhere below limit.
    quint64 near(quint64 anchor, quint64 limit)
    {
        const quint32 choice = next();
        if (choice % 4 == 0)
            return anchor;
        if (choice % 4 == 1)
            return anchor + (choice >> 8) % 9 - 4;
        return limit == 0 ? 0 : (choice >> 2) % limit;
    }

private:
    const uint8_t *data;
    size_t size;
    size_t used = 0;
};

QByteArray folderBytes(Choices &choices)
{
    QByteArray folder;
    const int count = int(choices.next() % 8) + 1;
    for (int i = 0; i < count; ++i) {
        folder += "From m" + QByteArray::number(i) + "@example.org Mon Jan 05 10:00:00 2026\n";
        folder += QByteArray(int(choices.next() % 3000), char('a' + i)) + "\n\n";
    }
    return folder;
}

QList<MoveRun> runsOf(Choices &choices, quint64 fileSize)
{
    QList<MoveRun> runs;
    const int count = int(choices.next() % 5);
    for (int i = 0; i < count; ++i) {
        const quint64 target = choices.near(0, fileSize + 64);
        const quint64 source = choices.near(target + 1, fileSize + 64);
        runs.append({target, source, choices.near(fileSize - qMin(source, fileSize), fileSize)});
    }
    return runs;
}

// A run of appended bytes after the plan's end, where a purge of these sizes puts it, or near.
MoveRun appendedRunOf(Choices &choices, quint64 sizeBefore, quint64 sizeAfter, quint64 fileSize)
{
    const quint64 target = choices.near(sizeAfter, fileSize + 64);
    const quint64 source
        = choices.near(target + (sizeBefore - qMin(sizeAfter, sizeBefore)), fileSize + 64);
    return {target, source, choices.near(fileSize - qMin(source, fileSize), fileSize)};
}

BlockRecord blockOf(Choices &choices, const QList<MoveRun> &runs, const QByteArray &folder,
                    quint64 sizeBefore, quint64 sizeAfter)
{
    BlockRecord block;
    block.sequence = choices.next() % 4;
    block.kind = BlockRecord::Kind(choices.next() % 3);
    block.run = choices.next() % quint32(runs.size() + 1);
    const quint64 fileSize = quint64(folder.size());
    if (block.kind == BlockRecord::Cut) {
        const MoveRun ends = appendedRunOf(choices, sizeBefore, sizeAfter, fileSize);
        block.ends = {ends.target, ends.source};
        return block;
    }
    if (block.kind == BlockRecord::AppendedBlock)
        block.appendedRun = appendedRunOf(choices, sizeBefore, sizeAfter, fileSize);
    const MoveRun run = block.kind == BlockRecord::AppendedBlock ? block.appendedRun
                                                                 : runs.value(qsizetype(block.run));
    block.offsetInRun = choices.near(0, run.size + 8);
    block.unitSize
        = choices.near(qMin<quint64>(4096, run.source - qMin(run.source, run.target)), 5000);
    block.length = choices.near(run.size - qMin(run.size, block.offsetInRun), run.size + 8);
    const quint64 units
        = block.unitSize == 0 ? 0 : (block.length + block.unitSize - 1) / block.unitSize;
    for (quint64 i = 0; i < qMin<quint64>(units, Journal::maximumUnits); ++i) {
        // Hashes of the source as it is, or of nothing in particular.
        const quint64 start = run.source + block.offsetInRun + i * block.unitSize;
        const quint64 size = qMin(block.unitSize, block.length - i * block.unitSize);
        const quint64 folderSize = quint64(folder.size());
        const bool right
            = choices.next() % 2 == 0 && start <= folderSize && size <= folderSize - start;
        block.unitHashes.append(right ? contentHash(folder.constData() + start, size, 7)
                                      : quint64(choices.next()));
    }
    return block;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Workspace &space = workspace();
    Choices choices(data, size);
    const QByteArray original = folderBytes(choices);
    QFile folder(space.folder);
    FUZZ_CHECK(folder.open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Unbuffered));
    FUZZ_CHECK(folder.write(original) == original.size());

    FolderState state = FolderState::of(folder.handle());
    const quint64 fileSize = state.size;
    state.size = choices.near(fileSize, fileSize + 64);
    Journal journal(space.folder);
    const quint64 saveEnd = choices.near(fileSize, fileSize + 4096);
    if (choices.next() % 3 == 0 && saveEnd > state.size) {
        // The save's bytes as the folder holds them from its start on, or others.
        const SaveChunks chunks(state.size, saveEnd, choices.near(fileSize, saveEnd));
        QByteArray data = original.mid(qsizetype(qMin(state.size, fileSize)));
        const qsizetype length = qsizetype(saveEnd - state.size);
        if (data.size() < length)
            data.append(QByteArray(length - data.size(), char(choices.next())));
        data.truncate(length);
        FUZZ_CHECK(journal.beginSave(state, chunks, 7, chunks.hashes(data.constData(), 7)));
    } else {
        const QList<MoveRun> runs = runsOf(choices, fileSize);
        const quint64 sizeAfter = choices.near(fileSize / 2, fileSize);
        FUZZ_CHECK(journal.beginPurge(state, sizeAfter, 7, runs));
        if (choices.next() % 2 == 0)
            FUZZ_CHECK(
                journal.recordBlock(blockOf(choices, runs, original, state.size, sizeAfter)));
    }

    static_cast<void>(settleInterruptedWrite(folder, false));
    FUZZ_CHECK(quint64(folder.size()) <= fileSize);
    if (Journal(space.folder).exists()) {
        FUZZ_CHECK(folder.seek(0));
        FUZZ_CHECK(folder.readAll() == original);
    }
    QFile::remove(journal.fileName());
    return 0;
}
