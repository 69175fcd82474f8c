#ifndef QUILLON_JOURNAL_P_H
#define QUILLON_JOURNAL_P_H

#include "folderstate_p.h"
#include "namedfile_p.h"

#include <QList>
#include <QString>

#include <optional>

namespace Quillon {

// One stretch of bytes that a purge moves towards the start of the file.
struct MoveRun
{
    quint64 target = 0;
    quint64 source = 0;
    quint64 size = 0;
};

// How far a purge's moves have come: the bytes moved so far end at moved,
// the bytes they came from at source. Bytes past source were appended by
// another program while the purge went on; they move down after the others.
struct MoveEnds
{
    quint64 moved = 0;
    quint64 source = 0;
};

// What a purge is about to do, recorded before it begins. A block of a run
// being moved carries a hash of each unit of its bytes as they were before
// the move, so that whoever finishes the purge can tell which units reached
// their place. The run is one of the plan, by its index, or one of bytes
// appended past the plan's end, by its place. A cut says that every byte
// has moved, a mark that begins no message lies at ends.moved, and the file
// is cut there next.
struct BlockRecord
{
    enum Kind { PlannedBlock, AppendedBlock, Cut };

    Kind kind = PlannedBlock;
    quint64 sequence = 0;
    quint64 run = 0; // PlannedBlock
    MoveRun appendedRun; // AppendedBlock
    MoveEnds ends; // Cut
    quint64 offsetInRun = 0;
    quint64 length = 0;
    quint64 unitSize = 0;
    QList<quint64> unitHashes;
};

// The record beside a folder of a write that changes it, kept from before the
// first byte changes until the change is complete and on disk. A purge
// records its plan of moves and the block in flight; a save records the size
// before it. The next lock of the folder, in any process, finds the record
// and finishes the purge or undoes the save. The record names the folder
// (device, inode, size before and after), so that a stale or foreign one is
// never applied.
class Journal
{
public:
    enum Kind : quint64 { NoWrite = 0, PurgeWrite = 1, SaveWrite = 2 };

    static constexpr quint64 maximumUnits = 1024;

    explicit Journal(const QString &folderPath);

    bool exists() const;
    // The folder's directory cannot be written, so no journal can be had
    // there: writes then go on without one, as the folder itself may still
    // be written.
    bool isDirectoryClosed() const;

    // Writing. Each creates the record afresh and has it on disk before returning.
    bool beginPurge(const FolderState &folder, quint64 sizeAfter, quint64 seed,
                    const QList<MoveRun> &runs);
    bool beginSave(const FolderState &folder, quint64 sizeAfter, quint64 dataHash);
    // Written before the block's bytes move, or before the cut; not synced:
    // a kill loses no write that returned, and that is what the record
    // stands against.
    bool recordBlock(const BlockRecord &block);
    // The change is complete and on disk: the record goes.
    bool remove();

    enum ReadResult { CannotOpen, Incomplete, Whole };
    // Incomplete: the header was never written whole, so the write it
    // announces had not begun.
    ReadResult read(QIODeviceBase::OpenMode mode = QIODeviceBase::ReadWrite);
    // The runs of a purge's plan, once read() found the journal whole; false,
    // leaving runs empty, when they are not a plan a purge of a folder of
    // folderSize bytes makes (in file order, each moving down, their targets
    // one after the other up to the new end) or cannot be held in memory.
    bool readRuns(quint64 folderSize);

    Kind kind = NoWrite;
    quint64 device = 0;
    quint64 inode = 0;
    quint64 sizeBefore = 0;
    quint64 sizeAfter = 0;
    quint64 seed = 0;
    quint64 dataHash = 0;
    quint64 runCount = 0;
    QList<MoveRun> runs;
    std::optional<BlockRecord> lastBlock;

    QString fileName() const { return file.fileName(); }
    QString errorString() const { return file.errorString(); }

private:
    bool create(const QByteArray &header, const QByteArray &payload, quint64 reservedEnd);
    bool readHeader();
    bool holdsItsRuns() const;
    bool readPlannedRuns();
    std::optional<BlockRecord> readSlot(int slot);
    quint64 slotOffset(int slot) const;

    NamedFile file;
};

} // namespace Quillon

#endif
