#ifndef QUILLON_JOURNAL_P_H
#define QUILLON_JOURNAL_P_H

#include "folderstate_p.h"
#include "journalfile_p.h"
#include "outcome_p.h"
#include "savechunks_p.h"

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

// What a purge is about to do, recorded and synced before it begins. A
// stretch being moved carries a hash of each unit of its bytes as they were
// before the move, so that whoever finishes the purge can tell which units
// reached their place, and take the others only from bytes that the hashes
// prove (the journal's copy of the window, or its source). The stretch begins
// in a run of the plan, by its index, and may reach into the runs after it,
// or lies in a run of bytes appended past the plan's end, by its place. A
// cut says that every byte has moved and is on disk, a mark that begins no
// message lies at ends.moved, and the file is cut there next.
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

// The record of a write that changes a folder, kept beside it or in the
// user's state directory (see JournalFile) from before the first byte
// changes until the change is complete and on disk. Its records, where it
// lies, the failure model and the invariants [J1]-[J9] that the tags name
// are in README.md of this folder.
class Journal
{
public:
    enum Kind : quint64 { NoWrite = 0, PurgeWrite = 1, SaveWrite = 2, MoveAfterSave = 3 };

    static constexpr quint64 maximumUnits = 1024;
    static constexpr quint64 largestWindowCopy = 8 * 1024 * 1024;

    // folderDescriptor, when not -1, is the open folder.
    explicit Journal(const QString &folderPath, int folderDescriptor = -1);

    // Whether a journal that may be applied lies at one of its places. What
    // lies there and may not be trusted goes to passedOver, and stays as it is.
    bool exists();
    QList<JournalCandidate> passedOver;
    // A write whose journal could not be begun (begun, a failure) goes on
    // without one only where no journal can be made at either place, beside
    // the folder nor in the state directory: the folder itself may still be
    // written, and a kill may then leave it half-written [J9]. Success then;
    // otherwise begun, which stops the write. What was made of the journal
    // goes either way. write names the write in the log ("purge", "save").
    Outcome goOnWithoutJournal(const Outcome &begun, const char *write);
    // Writing. Each creates the record afresh and has it on disk before
    // returning [J1]; a failure is a JournalWriteError with the system's reason.
    Outcome beginPurge(const FolderState &folder, quint64 sizeAfter, quint64 seed,
                       const QList<MoveRun> &runs);
    // chunkHashes: SaveChunks::hashes of the data the save writes at folder.size.
    Outcome beginSave(const FolderState &folder, const SaveChunks &chunks, quint64 seed,
                      const QByteArray &chunkHashes);
    // Over the save's record that read() found: the save's bytes from
    // sizeBefore to partEnd are proven, and what follows them, up to the
    // folder's size now, is to move down over them; nothing has moved yet.
    Outcome beginMoveAfterSave(const FolderState &folder, quint64 partEnd, quint64 seed);
    // Over that record: the move as a purge of one run. Then nothing but the
    // run and empty block slots is left of the save's record.
    Outcome recordMoveAfterSave(const FolderState &folder, quint64 sizeAfter, const MoveRun &run);
    // The block mover's steps below keep bool and errno, as the WriteSeam calls
    // they wrap do: the mover tells a full disk (ENOSPC) from other failures.
    // Written before the stretch's bytes move, or before the cut, in the slot
    // of its sequence's parity: the record before it stays readable.
    bool recordBlock(const BlockRecord &block);
    // The window's bytes as they are at its source, written before its record
    // where the window moves over its own source: after the slots, in one of
    // two places by the parity of the record's sequence, so that the copy of
    // the window before stays whole until that window is synced.
    bool recordWindowCopy(quint64 sequence, const char *data, quint64 size);
    // Of the copy for the record of the sequence, size bytes from offset on;
    // false when there is none as long. Only the record's hashes tell it is whole.
    bool readWindowCopy(quint64 sequence, quint64 offset, quint64 size, char *data);
    // The records and the copy written since the last sync go to disk.
    bool syncRecords();
    // The change is complete and on disk: the record goes, the file that was
    // read or written only, and only while its name still names it; its
    // directory then goes to disk too.
    bool remove();
    // Recovery has settled the write: the journal goes as remove() has it go;
    // an UnfinishedWriteError when it cannot, the journal then left for the next lock.
    Outcome removeSettled();

    enum ReadResult { CannotOpen, Incomplete, Whole };
    // Reads the journal that may be applied; of two, the one that names the
    // folder. Incomplete: the header was never written whole, so the write it
    // announces had not begun.
    ReadResult read(QIODeviceBase::OpenMode mode = QIODeviceBase::ReadWrite);
    // The runs of a purge's plan, once read() found the journal whole; false,
    // leaving runs empty, when they are not a plan a purge of a folder of
    // folderSize bytes makes (in file order, each moving down, their targets
    // one after the other up to the new end) or cannot be held in memory.
    bool readRuns(quint64 folderSize);

    // Of a save's record that read() found whole: whether it holds a hash of
    // each piece of the save it names, intact; saveChunks then says what the
    // pieces are. Reads the hashes in pieces of a fixed size, so that no
    // number of the record is allocated.
    bool holdsSaveHashes();
    // The hashes of count pieces from the first on, into hashes.
    bool readSaveHashes(quint64 first, quint64 count, quint64 *hashes);

    Kind kind = NoWrite;
    quint64 device = 0;
    quint64 inode = 0;
    quint64 sizeBefore = 0;
    quint64 sizeAfter = 0;
    quint64 seed = 0;
    // Of the purge's runs or of the save's hashes; of a MoveAfterSave record,
    // the folder's size when the move was decided.
    quint64 count = 0;
    quint64 dataHash = 0; // of the purge's runs or of the save's hashes
    QList<MoveRun> runs;
    std::optional<BlockRecord> lastBlock;
    SaveChunks saveChunks;

    QString fileName() const { return file.fileName(); }
    QString errorString() const { return file.errorString(); }

private:
    ReadResult readCandidate(const JournalCandidate &candidate, QIODeviceBase::OpenMode mode);
    Outcome create(const QByteArray &header, const QByteArray &payload, quint64 reservedEnd);
    Outcome rewriteHeader(const FolderState &folder);
    bool readHeader();
    bool readPayloadWords(quint64 index, quint64 wordCount, quint64 *words);
    bool holdsItsRuns() const;
    bool readPlannedRuns();
    std::optional<BlockRecord> readSlot(int slot);
    quint64 slotOffset(int slot) const;
    quint64 windowCopyOffset(quint64 sequence) const;

    JournalFile file;
    bool placeless = false;
};

} // namespace Quillon

#endif
