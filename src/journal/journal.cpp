#include "journal_p.h"

#include "contenthash_p.h"
#include "descriptorio_p.h"
#include "filesync_p.h"
#include "filesystem_p.h"
#include "logging_p.h"
#include "writeseam_p.h"

#include <QtEndian>

#include <cerrno>
#include <memory>
#include <new>

namespace Quillon {

namespace {

// The layout (a header page; a purge's runs or a save's piece hashes; two
// block slots written in turn; two window copies) is in README.md of this
// folder, under "Its records".
constexpr char magic[8] = {'Q', 'M', 'B', 'X', 'J', 'R', 'N', '1'};
constexpr quint64 pageSize = 4096;
constexpr quint64 headerWords = 9;
constexpr quint64 runWords = 3;
constexpr quint64 runBytes = runWords * 8;
constexpr quint64 slotHeaderWords = 6;
constexpr quint64 largestPlaceWords = 3;
constexpr quint64 slotSize
    = ((slotHeaderWords + largestPlaceWords + Journal::maximumUnits + 1) * 8 + pageSize - 1)
    / pageSize * pageSize;
// In a record's run word, no index of the plan's runs, which the journal's size bounds.
constexpr quint64 appendedRunMark = ~quint64(0) - 1;
constexpr quint64 cutMark = ~quint64(0);
// Some 1 MiB of the plan's runs at a time.
constexpr quint64 runPieceSize = runBytes * 43690;
// Hashes that guard the record's own bytes need no secret.
constexpr quint64 recordSeed = 0x6A6F75726E616CULL;

quint64 roundUpToPage(quint64 size)
{
    return (size + pageSize - 1) / pageSize * pageSize;
}

void appendWord(QByteArray &bytes, quint64 value)
{
    const quint64 little = qToLittleEndian(value);
    bytes.append(reinterpret_cast<const char *>(&little), sizeof little);
}

quint64 wordAt(const QByteArray &bytes, qsizetype index)
{
    return qFromLittleEndian<quint64>(bytes.constData() + index * 8);
}

quint64 hashOf(const QByteArray &bytes)
{
    return contentHash(bytes.constData(), quint64(bytes.size()), recordSeed);
}

QByteArray bytesOfRuns(const QList<MoveRun> &runs)
{
    QByteArray bytes;
    bytes.reserve(runs.size() * qsizetype(runBytes));
    for (const MoveRun &run : runs) {
        appendWord(bytes, run.target);
        appendWord(bytes, run.source);
        appendWord(bytes, run.size);
    }
    return bytes;
}

QByteArray headerBytes(Journal::Kind kind, const FolderState &folder, quint64 sizeAfter,
                       quint64 seed, quint64 count, quint64 payloadHash)
{
    QByteArray header(magic, sizeof magic);
    for (quint64 word : {quint64(kind), folder.device, folder.inode, folder.size, sizeAfter, seed,
                         count, payloadHash})
        appendWord(header, word);
    appendWord(header, hashOf(header));
    return header;
}

// Straight to the descriptor, so that a failure leaves errno saying why.
bool writeAt(QFile &file, quint64 offset, const QByteArray &bytes)
{
    return WriteSeam::current().write(file.handle(), bytes.constData(), quint64(bytes.size()),
                                      offset);
}

quint64 runWordOf(const BlockRecord &block)
{
    switch (block.kind) {
    case BlockRecord::PlannedBlock:
        return block.run;
    case BlockRecord::AppendedBlock:
        return appendedRunMark;
    case BlockRecord::Cut:
        break;
    }
    return cutMark;
}

void appendPlaceWords(QByteArray &bytes, const BlockRecord &block)
{
    if (block.kind == BlockRecord::AppendedBlock) {
        appendWord(bytes, block.appendedRun.target);
        appendWord(bytes, block.appendedRun.source);
        appendWord(bytes, block.appendedRun.size);
    } else if (block.kind == BlockRecord::Cut) {
        appendWord(bytes, block.ends.moved);
        appendWord(bytes, block.ends.source);
    }
}

quint64 placeWordsOf(quint64 runWord)
{
    return runWord == appendedRunMark ? 3 : runWord == cutMark ? 2 : 0;
}

// Fills in the record's kind and place from its run word and place words.
void readPlace(BlockRecord &block, quint64 runWord, const QByteArray &words)
{
    if (runWord == appendedRunMark) {
        block.kind = BlockRecord::AppendedBlock;
        block.appendedRun = {wordAt(words, 0), wordAt(words, 1), wordAt(words, 2)};
    } else if (runWord == cutMark) {
        block.kind = BlockRecord::Cut;
        block.ends = {wordAt(words, 0), wordAt(words, 1)};
    } else {
        block.run = runWord;
    }
}

MoveRun runAt(const char *bytes)
{
    return {qFromLittleEndian<quint64>(bytes), qFromLittleEndian<quint64>(bytes + 8),
            qFromLittleEndian<quint64>(bytes + 16)};
}

// A run as a purge plans it, after the one before it (none for the first):
// moving down, inside the old file, its source past the one before, its
// target right after the one before.
bool followsInPlan(const MoveRun &run, const MoveRun *previous, quint64 sizeBefore)
{
    if (run.size == 0 || run.size > sizeBefore || run.source > sizeBefore - run.size
        || run.target >= run.source)
        return false;
    return !previous
        || (run.target == previous->target + previous->size
            && run.source >= previous->source + previous->size);
}

// A step of writing the journal failed: errno says why.
Outcome journalWriteFailure()
{
    const int error = errno;
    return Outcome::failure(MBox::JournalWriteError, systemErrorString(error), error);
}

} // namespace

Journal::Journal(const QString &folderPath, int folderDescriptor)
    : file(folderPath, folderDescriptor)
{ }

bool Journal::exists()
{
    passedOver.clear();
    bool found = false;
    for (const JournalCandidate &candidate : file.candidates()) {
        if (candidate.isTrusted())
            found = true;
        else
            passedOver.append(candidate);
    }
    return found;
}

Outcome Journal::create(const QByteArray &header, const QByteArray &payload, quint64 reservedEnd)
{
    const JournalFile::Creation creation = file.create();
    placeless = creation == JournalFile::NoPlace;
    if (creation != JournalFile::Created)
        return journalWriteFailure();
    // The payload first: a header that can be read promises a whole record.
    if (!payload.isEmpty() && !writeAt(file, pageSize, payload))
        return journalWriteFailure();
    // The room for the block records is written now, while nothing has moved:
    // a disk that fills up during the purge cannot then deny a record.
    const quint64 payloadEnd = pageSize + quint64(payload.size());
    if (reservedEnd > payloadEnd
        && !writeAt(file, payloadEnd, QByteArray(qsizetype(reservedEnd - payloadEnd), '\0')))
        return journalWriteFailure();
    // The header only once the rest is durable: the page cache writes pages
    // back in any order, and a header on disk promises the body under it [J1].
    WriteSeam &seam = WriteSeam::current();
    if (!seam.syncData(file.handle()) || !writeAt(file, 0, header))
        return journalWriteFailure();
    // The header and the journal's name on disk before the caller changes a
    // folder byte: a journal created lasts once its directory is synced [J1].
    if (!seam.syncData(file.handle()) || !seam.syncDirectoryOf(file.fileName()))
        return journalWriteFailure();
    return {};
}

Outcome Journal::goOnWithoutJournal(const Outcome &begun, const char *write)
{
    Q_ASSERT(!begun.isSuccess());
    // No place for a journal at all: the write goes on without one [J9].
    qCDebug(QUILLON_MBOX_LOG) << "Cannot write the journal" << fileName() << begun.reason()
                              << "- the" << write
                              << (placeless ? "goes on without one" : "is refused");
    remove();
    return placeless ? Outcome() : begun;
}

Outcome Journal::beginPurge(const FolderState &folder, quint64 sizeAfter, quint64 purgeSeed,
                            const QList<MoveRun> &purgeRuns)
{
    const QByteArray payload = bytesOfRuns(purgeRuns);
    kind = PurgeWrite;
    runs = purgeRuns;
    count = quint64(purgeRuns.size());
    sizeBefore = folder.size;
    this->sizeAfter = sizeAfter;
    seed = purgeSeed;
    lastBlock.reset();
    return create(headerBytes(PurgeWrite, folder, sizeAfter, purgeSeed, quint64(purgeRuns.size()),
                              hashOf(payload)),
                  payload, slotOffset(2));
}

Outcome Journal::beginSave(const FolderState &folder, const SaveChunks &chunks, quint64 saveSeed,
                           const QByteArray &chunkHashes)
{
    Q_ASSERT(chunks.start == folder.size && quint64(chunkHashes.size()) == chunks.count() * 8);
    kind = SaveWrite;
    sizeBefore = chunks.start;
    sizeAfter = chunks.end;
    seed = saveSeed;
    count = chunks.count();
    saveChunks = chunks;
    runs.clear();
    lastBlock.reset();
    QByteArray payload;
    appendWord(payload, chunks.sizeLimit);
    payload += chunkHashes;
    // Taken piece by piece, so that a reader checks it holding one piece.
    dataHash = streamHash(payload.constData(), quint64(payload.size()), recordSeed);
    return create(headerBytes(SaveWrite, folder, sizeAfter, seed, count, dataHash), payload, 0);
}

// The header of the record as it stands now, over the one before, in one
// write of less than a page: a kill leaves one or the other.
Outcome Journal::rewriteHeader(const FolderState &folder)
{
    FolderState named = folder;
    named.size = sizeBefore;
    if (!writeAt(file, 0, headerBytes(kind, named, sizeAfter, seed, count, dataHash))
        || !WriteSeam::current().syncData(file.handle()))
        return journalWriteFailure();
    return {};
}

Outcome Journal::beginMoveAfterSave(const FolderState &folder, quint64 partEnd, quint64 moveSeed)
{
    Q_ASSERT(kind == SaveWrite && file.isOpen());
    kind = MoveAfterSave;
    sizeAfter = partEnd;
    seed = moveSeed;
    count = folder.size;
    dataHash = 0;
    return rewriteHeader(folder);
}

Outcome Journal::recordMoveAfterSave(const FolderState &folder, quint64 sizeAfter,
                                     const MoveRun &run)
{
    Q_ASSERT(kind == MoveAfterSave && file.isOpen());
    runs = {run};
    // The slots' places follow from the count of runs.
    count = 1;
    const QByteArray runPayload = bytesOfRuns(runs);
    // The run and two empty block slots: the record of a purge that has not begun.
    QByteArray purgeRecord(qsizetype(slotOffset(2) - pageSize), '\0');
    purgeRecord.replace(0, runPayload.size(), runPayload);
    // The new body on disk before the header that promises it [J1].
    if (!writeAt(file, pageSize, purgeRecord) || !WriteSeam::current().syncData(file.handle()))
        return journalWriteFailure();
    kind = PurgeWrite;
    sizeBefore = folder.size;
    this->sizeAfter = sizeAfter;
    dataHash = hashOf(runPayload);
    lastBlock.reset();
    return rewriteHeader(folder);
}

quint64 Journal::slotOffset(int slot) const
{
    return pageSize + roundUpToPage(count * runBytes) + quint64(slot) * slotSize;
}

// The journal is long enough for the runs its header counts, so that their
// count is known to be no fantasy before anything is had for them.
bool Journal::holdsItsRuns() const
{
    const quint64 journalSize = quint64(qMax<qint64>(file.size(), 0));
    return journalSize >= pageSize && count <= (journalSize - pageSize) / runBytes;
}

// The caller syncs the record before the stretch's first byte moves [J3]; the
// slot of the other parity keeps the record before it whole meanwhile.
bool Journal::recordBlock(const BlockRecord &block)
{
    Q_ASSERT(quint64(block.unitHashes.size()) <= maximumUnits);
    QByteArray bytes;
    bytes.reserve(qsizetype(slotSize));
    for (quint64 word : {block.sequence, runWordOf(block), block.offsetInRun, block.length,
                         block.unitSize, quint64(block.unitHashes.size())})
        appendWord(bytes, word);
    appendPlaceWords(bytes, block);
    for (quint64 hash : block.unitHashes)
        appendWord(bytes, hash);
    appendWord(bytes, hashOf(bytes));
    return writeAt(file, slotOffset(int(block.sequence % 2)), bytes);
}

bool Journal::syncRecords()
{
    return WriteSeam::current().syncData(file.handle());
}

quint64 Journal::windowCopyOffset(quint64 sequence) const
{
    return slotOffset(2) + sequence % 2 * largestWindowCopy;
}

// Synced with the records before the window moves over its own source, so
// that its new copy is durable first [J4].
bool Journal::recordWindowCopy(quint64 sequence, const char *data, quint64 size)
{
    Q_ASSERT(size <= largestWindowCopy);
    const quint64 offset = windowCopyOffset(sequence);
    if (!WriteSeam::current().write(file.handle(), data, size, offset))
        return false;
    startWriteBack(file.handle(), offset, size);
    return true;
}

bool Journal::readWindowCopy(quint64 sequence, quint64 offset, quint64 size, char *data)
{
    return holdsItsRuns() && offset + size <= largestWindowCopy
        && readFully(file.handle(), data, size, windowCopyOffset(sequence) + offset);
}

bool Journal::remove()
{
    const QString name = file.fileName();
    // Gone for good only once its directory is durable [J6, J7].
    return file.removeOpened() && WriteSeam::current().syncDirectoryOf(name);
}

Outcome Journal::removeSettled()
{
    if (remove())
        return {};
    const int error = errno;
    return Outcome::failure(
        MBox::UnfinishedWriteError,
        QStringLiteral("cannot remove the journal: %1").arg(systemErrorString(error)), error);
}

bool Journal::readHeader()
{
    const QByteArray header = file.read(sizeof magic + (headerWords + 0) * 8);
    if (header.size() != qsizetype(sizeof magic + headerWords * 8)
        || !header.startsWith(QByteArray(magic, sizeof magic)))
        return false;
    const QByteArray words = header.mid(sizeof magic);
    if (wordAt(words, headerWords - 1) != hashOf(header.first(header.size() - 8)))
        return false;
    kind = Kind(wordAt(words, 0));
    device = wordAt(words, 1);
    inode = wordAt(words, 2);
    sizeBefore = wordAt(words, 3);
    sizeAfter = wordAt(words, 4);
    seed = wordAt(words, 5);
    // A purge's runs are read by readRuns(), which can bound their count by the folder.
    count = wordAt(words, 6);
    dataHash = wordAt(words, 7);
    runs.clear();
    return kind == PurgeWrite || kind == SaveWrite || kind == MoveAfterSave;
}

bool Journal::readRuns(quint64 folderSize)
{
    runs.clear();
    // Each run holds a byte of the folder at least.
    if (kind != PurgeWrite || count == 0 || count > qMin(sizeBefore, folderSize)
        || sizeAfter >= sizeBefore || !holdsItsRuns())
        return false;
    try {
        if (readPlannedRuns())
            return true;
    } catch (const std::bad_alloc &) {
        // More runs than memory holds: the journal is left unapplied.
    }
    runs = QList<MoveRun>();
    return false;
}

// A piece at a time, each run checked before the next piece is had: the
// memory taken grows with runs that a purge could have planned, not with
// what the header claims.
bool Journal::readPlannedRuns()
{
    const quint64 payloadSize = count * runBytes;
    for (quint64 done = 0; done < payloadSize;) {
        const qint64 length = qint64(qMin(runPieceSize, payloadSize - done));
        if (!file.seek(qint64(pageSize + done)))
            return false;
        const QByteArray piece = file.read(length);
        if (piece.size() != length)
            return false;
        for (qsizetype offset = 0; offset < piece.size(); offset += qsizetype(runBytes)) {
            const MoveRun run = runAt(piece.constData() + offset);
            if (!followsInPlan(run, runs.isEmpty() ? nullptr : &runs.constLast(), sizeBefore))
                return false;
            runs.append(run);
        }
        done += quint64(length);
    }
    return runs.constLast().target + runs.constLast().size == sizeAfter
        && hashOf(bytesOfRuns(runs)) == dataHash;
}

std::optional<BlockRecord> Journal::readSlot(int slot)
{
    if (!holdsItsRuns() || !file.seek(qint64(slotOffset(slot))))
        return std::nullopt;
    const QByteArray head = file.read(slotHeaderWords * 8);
    if (head.size() != qsizetype(slotHeaderWords * 8))
        return std::nullopt;
    const quint64 unitCount = wordAt(head, 5);
    if (unitCount > maximumUnits)
        return std::nullopt;
    const quint64 placeWords = placeWordsOf(wordAt(head, 1));
    const qsizetype restSize = qsizetype((placeWords + unitCount + 1) * 8);
    const QByteArray rest = file.read(restSize);
    if (rest.size() != restSize
        || wordAt(rest, restSize / 8 - 1) != hashOf(head + rest.first(restSize - 8)))
        return std::nullopt;
    BlockRecord block;
    block.sequence = wordAt(head, 0);
    readPlace(block, wordAt(head, 1), rest);
    block.offsetInRun = wordAt(head, 2);
    block.length = wordAt(head, 3);
    block.unitSize = wordAt(head, 4);
    block.unitHashes.reserve(qsizetype(unitCount));
    for (qsizetype i = 0; i < qsizetype(unitCount); ++i)
        block.unitHashes.append(wordAt(rest, qsizetype(placeWords) + i));
    return block;
}

bool Journal::holdsSaveHashes()
{
    Q_ASSERT(kind == SaveWrite);
    // The limit's word and one hash a piece, within the journal's size.
    const quint64 available = quint64(qMax<qint64>(file.size() - qint64(pageSize), 0)) / 8;
    if (sizeAfter <= sizeBefore || count == 0 || count >= available)
        return false;
    quint64 sizeLimit = 0;
    if (!readPayloadWords(0, 1, &sizeLimit))
        return false;
    saveChunks = SaveChunks(sizeBefore, sizeAfter, sizeLimit);
    if (saveChunks.sizeLimit != sizeLimit || saveChunks.count() != count)
        return false;
    const quint64 payloadSize = (count + 1) * 8;
    const std::unique_ptr<char[]> piece(
        new (std::nothrow) char[qMin(streamHashPieceSize, payloadSize)]);
    if (!piece)
        return false;
    quint64 hash = recordSeed;
    for (quint64 done = 0; done < payloadSize;) {
        const quint64 length = qMin(streamHashPieceSize, payloadSize - done);
        if (!readFully(file.handle(), piece.get(), length, pageSize + done))
            return false;
        hash = contentHash(piece.get(), length, hash);
        done += length;
    }
    return hash == dataHash;
}

bool Journal::readSaveHashes(quint64 first, quint64 hashCount, quint64 *hashes)
{
    Q_ASSERT(kind == SaveWrite && first + hashCount <= count);
    // The hashes follow the limit's word.
    return readPayloadWords(first + 1, hashCount, hashes);
}

bool Journal::readPayloadWords(quint64 index, quint64 wordCount, quint64 *words)
{
    char *bytes = reinterpret_cast<char *>(words);
    if (!readFully(file.handle(), bytes, wordCount * 8, pageSize + index * 8))
        return false;
    for (quint64 i = 0; i < wordCount; ++i)
        words[i] = qFromLittleEndian<quint64>(bytes + i * 8);
    return true;
}

Journal::ReadResult Journal::read(QIODeviceBase::OpenMode mode)
{
    // Only a journal that can be trusted is opened at all [J8].
    QList<JournalCandidate> trusted = file.candidates();
    trusted.removeIf([](const JournalCandidate &candidate) { return !candidate.isTrusted(); });
    if (trusted.isEmpty())
        return CannotOpen;
    // Both places hold one only when one of them was left unapplied: the
    // journal to apply is the one that names this folder, else the first,
    // which the caller then checks names it [J8].
    if (trusted.size() > 1) {
        for (const JournalCandidate &candidate : std::as_const(trusted)) {
            if (readCandidate(candidate, mode) == Whole && file.namesFolder(device, inode))
                return Whole;
        }
    }
    return readCandidate(trusted.constFirst(), mode);
}

Journal::ReadResult Journal::readCandidate(const JournalCandidate &candidate,
                                           QIODeviceBase::OpenMode mode)
{
    file.close();
    kind = NoWrite;
    lastBlock.reset();
    if (!file.openCandidate(candidate, mode | QIODeviceBase::Unbuffered))
        return CannotOpen;
    if (!readHeader())
        return Incomplete;
    if (kind == PurgeWrite) {
        const std::optional<BlockRecord> first = readSlot(0);
        const std::optional<BlockRecord> second = readSlot(1);
        if (first && (!second || first->sequence > second->sequence))
            lastBlock = first;
        else
            lastBlock = second;
    }
    return Whole;
}

} // namespace Quillon
