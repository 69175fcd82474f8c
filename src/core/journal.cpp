#include "journal_p.h"

#include "contenthash_p.h"
#include "filename_p.h"
#include "filesync_p.h"

#include <QDir>
#include <QtEndian>

#include <new>
#include <unistd.h>

namespace Quillon {

namespace {

// Layout: a header page, the purge's runs from the next page on, then two
// slots for block records, written in turn, so that a record torn by a kill
// leaves the one before it readable. A record is its head, the place of a
// run of appended bytes or the ends of a cut, the unit hashes and the hash
// of it all; a record of a planned block has no place, as from the start.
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

bool writeAt(QFile &file, quint64 offset, const QByteArray &bytes)
{
    return file.seek(qint64(offset)) && file.write(bytes) == bytes.size();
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

} // namespace

Journal::Journal(const QString &folderPath) : file(journalFileName(folderPath)) { }

bool Journal::exists() const
{
    return fileExists(file.fileName());
}

bool Journal::isDirectoryClosed() const
{
    const QString directory = QDir::cleanPath(file.fileName() + QStringLiteral("/.."));
    return ::access(nativeFileName(directory).constData(), W_OK) != 0;
}

bool Journal::create(const QByteArray &header, const QByteArray &payload, quint64 reservedEnd)
{
    file.close();
    if (!file.open(QIODeviceBase::ReadWrite | QIODeviceBase::Truncate | QIODeviceBase::Unbuffered))
        return false;
    // The payload first: a header that can be read promises a whole record.
    if (!payload.isEmpty() && !writeAt(file, pageSize, payload))
        return false;
    // The room for the block records is written now, while nothing has moved:
    // a disk that fills up during the purge cannot then deny a record.
    const quint64 payloadEnd = pageSize + quint64(payload.size());
    if (reservedEnd > payloadEnd
        && !writeAt(file, payloadEnd, QByteArray(qsizetype(reservedEnd - payloadEnd), '\0')))
        return false;
    if (!writeAt(file, 0, header))
        return false;
    return syncFileData(file.handle()) && syncDirectoryOf(file.fileName());
}

bool Journal::beginPurge(const FolderState &folder, quint64 sizeAfter, quint64 purgeSeed,
                         const QList<MoveRun> &purgeRuns)
{
    const QByteArray payload = bytesOfRuns(purgeRuns);
    kind = PurgeWrite;
    runs = purgeRuns;
    runCount = quint64(purgeRuns.size());
    sizeBefore = folder.size;
    this->sizeAfter = sizeAfter;
    seed = purgeSeed;
    lastBlock.reset();
    return create(headerBytes(PurgeWrite, folder, sizeAfter, purgeSeed, quint64(purgeRuns.size()),
                              hashOf(payload)),
                  payload, slotOffset(2));
}

bool Journal::beginSave(const FolderState &folder, quint64 sizeAfter, quint64 savedHash)
{
    kind = SaveWrite;
    sizeBefore = folder.size;
    this->sizeAfter = sizeAfter;
    dataHash = savedHash;
    return create(headerBytes(SaveWrite, folder, sizeAfter, 0, 0, savedHash), QByteArray(), 0);
}

quint64 Journal::slotOffset(int slot) const
{
    return pageSize + roundUpToPage(runCount * runBytes) + quint64(slot) * slotSize;
}

// The journal is long enough for the runs its header counts, so that their
// count is known to be no fantasy before anything is had for them.
bool Journal::holdsItsRuns() const
{
    const quint64 journalSize = quint64(qMax<qint64>(file.size(), 0));
    return journalSize >= pageSize && runCount <= (journalSize - pageSize) / runBytes;
}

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

bool Journal::remove()
{
    file.close();
    return file.remove();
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
    runCount = wordAt(words, 6);
    dataHash = wordAt(words, 7);
    runs.clear();
    return kind == PurgeWrite || kind == SaveWrite;
}

bool Journal::readRuns(quint64 folderSize)
{
    runs.clear();
    // Each run holds a byte of the folder at least.
    if (kind != PurgeWrite || runCount == 0 || runCount > qMin(sizeBefore, folderSize)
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
    const quint64 payloadSize = runCount * runBytes;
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

Journal::ReadResult Journal::read(QIODeviceBase::OpenMode mode)
{
    file.close();
    kind = NoWrite;
    lastBlock.reset();
    if (!file.open(mode | QIODeviceBase::Unbuffered))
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
