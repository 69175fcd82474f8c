#include "saverecovery_p.h"

#include "blockmove_p.h"
#include "contenthash_p.h"
#include "descriptorio_p.h"
#include "filesystem_p.h"
#include "journal_p.h"
#include "logging_p.h"
#include "messagespacing_p.h"
#include "separatorline_p.h"
#include "writeseam_p.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <optional>

namespace Quillon {

namespace {

// What the folder shows of a save that was cut short.
struct SaveFinding
{
    enum Kind {
        Unproven, // the folder does not show what the save wrote
        Unreadable, // the folder or the journal cannot be read now
        Settled, // none of the save reached the file, or all of it
        PartAtEnd, // a part of the save ends the file
        PartBeforeOthers, // a part of the save, then another program's messages
    };
    Kind kind = Unproven;
    quint64 partEnd = 0; // where the bytes of the save proven to be in the file end
    const char *reason = "";
};

SaveFinding unproven(const char *reason)
{
    return {SaveFinding::Unproven, 0, reason};
}

// Where the bytes of the save that the folder holds as the journal recorded
// them end: after whole pieces from the save's start on, up to the first
// piece that differs or that the end of the file cuts.
std::optional<quint64> provenPartEnd(int fd, Journal &journal, quint64 fileSize)
{
    constexpr quint64 piecesAtOnce = 256;
    const std::unique_ptr<char[]> buffer(
        new (std::nothrow) char[piecesAtOnce * SaveChunks::boundary]);
    if (!buffer)
        return std::nullopt;
    quint64 hashes[piecesAtOnce];
    const ContentHasher hashOf(journal.seed);
    const SaveChunks &chunks = journal.saveChunks;
    const quint64 end = qMin(chunks.end, fileSize);
    quint64 offset = chunks.start;
    for (quint64 index = 0;; index += piecesAtOnce) {
        // A stretch of whole pieces that the file holds.
        const quint64 stretchStart = offset;
        quint64 stretchEnd = offset;
        quint64 pieces = 0;
        while (pieces < piecesAtOnce && stretchEnd < chunks.end
               && chunks.endAfter(stretchEnd) <= end) {
            stretchEnd = chunks.endAfter(stretchEnd);
            ++pieces;
        }
        if (pieces == 0)
            return offset;
        if (!readFully(fd, buffer.get(), stretchEnd - stretchStart, stretchStart)
            || !journal.readSaveHashes(index, pieces, hashes))
            return std::nullopt;
        for (quint64 i = 0; i < pieces; ++i) {
            const quint64 pieceEnd = chunks.endAfter(offset);
            if (hashOf(buffer.get() + (offset - stretchStart), pieceEnd - offset) != hashes[i])
                return offset;
            offset = pieceEnd;
        }
        if (pieces < piecesAtOnce)
            return offset;
    }
}

// Whether a separator line begins at offset, after the one line feed that
// an appender to a non-empty file may write first.
bool beginsMessageAt(int fd, quint64 offset, quint64 fileSize)
{
    char piece[separatorLookAhead];
    SeparatorLineTest test;
    for (bool first = true; offset < fileSize && !test.isDecided(); first = false) {
        const quint64 length = qMin(quint64(sizeof piece), fileSize - offset);
        if (!readFully(fd, piece, length, offset))
            return false;
        const qsizetype skipped = first && piece[0] == '\n' ? 1 : 0;
        test.feed(QByteArrayView(piece + skipped, qsizetype(length) - skipped));
        offset += length;
    }
    return test.isSeparatorLine();
}

bool isAllZero(const char *bytes, quint64 size)
{
    return std::all_of(bytes, bytes + size, [](char byte) { return byte == 0; });
}

// A power loss leaves of a save any of its pages, the others read as zero
// bytes. Past the proven part, whether every piece of the save that the file
// holds is the save's as recorded or such a page, and what follows the save,
// if anything, begins a message: where the save's bytes then end.
std::optional<quint64> tornSaveEnd(int fd, Journal &journal, quint64 partEnd, quint64 fileSize)
{
    const SaveChunks &chunks = journal.saveChunks;
    const quint64 end = qMin(chunks.end, fileSize);
    char piece[SaveChunks::boundary];
    const ContentHasher hashOf(journal.seed);
    for (quint64 offset = partEnd; offset < end;) {
        const quint64 pieceEnd = chunks.endAfter(offset);
        const quint64 held = qMin(pieceEnd, end) - offset;
        quint64 hash = 0;
        const quint64 index = SaveChunks(chunks.start, offset, chunks.sizeLimit).count();
        if (!readFully(fd, piece, held, offset))
            return std::nullopt;
        const bool recorded = held == pieceEnd - offset && journal.readSaveHashes(index, 1, &hash)
            && hashOf(piece, held) == hash;
        if (!recorded && !isAllZero(piece, held))
            return std::nullopt;
        offset += held;
    }
    if (fileSize > chunks.end && !beginsMessageAt(fd, chunks.end, fileSize))
        return std::nullopt;
    return end;
}

SaveFinding findSave(int fd, Journal &journal, const FolderState &now)
{
    if (!journal.holdsSaveHashes())
        return unproven("its journal does not hold what the save wrote");
    if (now.size < journal.sizeBefore)
        return unproven("the file is shorter than it was before the save");
    const std::optional<quint64> partEnd = provenPartEnd(fd, journal, now.size);
    if (!partEnd)
        return {SaveFinding::Unreadable, 0, "the folder or its journal cannot be read"};
    // Written whole: whatever follows is another program's, and nothing is to go.
    if (*partEnd == journal.sizeAfter)
        return {SaveFinding::Settled, *partEnd, ""};
    const bool noneWritten = *partEnd == journal.sizeBefore;
    if (now.size == *partEnd)
        return {noneWritten ? SaveFinding::Settled : SaveFinding::PartAtEnd, *partEnd, ""};
    if (!beginsMessageAt(fd, *partEnd, now.size)) {
        const std::optional<quint64> tornEnd = tornSaveEnd(fd, journal, *partEnd, now.size);
        if (!tornEnd)
            return unproven("bytes that begin no message follow what of it reached the file");
        return {now.size == *tornEnd ? SaveFinding::PartAtEnd : SaveFinding::PartBeforeOthers,
                *tornEnd, ""};
    }
    return {noneWritten ? SaveFinding::Settled : SaveFinding::PartBeforeOthers, *partEnd, ""};
}

void warnUnproven(const QFile &folder, const Journal &journal, const char *reason)
{
    qCWarning(QUILLON_MBOX_LOG) << "The interrupted save to" << folder.fileName()
                                << "is left as it is:" << reason << "- its journal"
                                << journal.fileName() << "stays for mbox-tool check";
}

// Why the save could not be set right now: the journal stays.
Outcome unsettled(const QString &reason, int systemError = 0)
{
    return Outcome::failure(MBox::UnfinishedWriteError, reason, systemError);
}

// Only the proven part goes [J7]: the cut is on disk before the journal goes.
Outcome cutOffPart(QFile &folder, Journal &journal)
{
    if (!WriteSeam::current().truncate(folder.handle(), journal.sizeBefore)
        || !WriteSeam::current().syncData(folder.handle())) {
        const int error = errno;
        return unsettled(systemErrorString(error), error);
    }
    qCDebug(QUILLON_MBOX_LOG) << "Took back the interrupted save to" << folder.fileName()
                              << "at offset" << journal.sizeBefore;
    return journal.removeSettled();
}

// The move that a MoveAfterSave record decided, as a purge of one run that
// the journal records before any byte moves [J1]: a kill during it leaves that
// record for the next lock to finish.
Outcome moveOthersDown(QFile &folder, Journal &journal, const FolderState &now)
{
    Q_ASSERT(journal.kind == Journal::MoveAfterSave);
    const int fd = folder.handle();
    const quint64 saveStart = journal.sizeBefore;
    quint64 source = journal.sizeAfter;
    // At the file's start the messages need no line feed before them.
    char first = 0;
    if (saveStart == 0 && readFully(fd, &first, 1, source))
        source += quint64(lineFeedsDroppedAtStart(QByteArrayView(&first, 1)));
    const MoveRun run {saveStart, source, now.size - source};
    const quint64 newSize = run.target + run.size;
    BlockMover mover(fd, &journal, journal.seed);
    if (!mover.allocate())
        return unsettled(QStringLiteral("not enough memory to move what follows the save"));
    if (const Outcome recorded = journal.recordMoveAfterSave(now, newSize, run); !recorded) {
        qCDebug(QUILLON_MBOX_LOG) << "Cannot begin to take the interrupted save out of"
                                  << folder.fileName() << recorded.reason();
        return unsettled(recorded.reason(), recorded.systemError());
    }
    const Outcome moved = mover.moveFrom(journal.runs, 0, 0);
    const Result<quint64> cut = moved ? mover.finish({newSize, now.size}) : Result<quint64>(moved);
    if (!cut) {
        qCDebug(QUILLON_MBOX_LOG) << "Cannot take the interrupted save out of" << folder.fileName()
                                  << cut.status().reason() << "- the next lock goes on with it";
        return unsettled(cut.status().reason(), cut.status().systemError());
    }
    qCDebug(QUILLON_MBOX_LOG) << "Took the" << run.source - saveStart
                              << "bytes of the interrupted save out of" << folder.fileName()
                              << "at offset" << saveStart << "and moved another program's"
                              << run.size << "bytes after them down";
    return {};
}

// A lock before this one proved the save's part and decided the move, and
// nothing has moved since: the move is made, of what others appended since
// as well, unless the file was cut meanwhile.
Outcome resumeMove(QFile &folder, Journal &journal, const FolderState &now)
{
    if (now.size < journal.count || journal.sizeAfter <= journal.sizeBefore
        || journal.sizeAfter >= journal.count
        || !beginsMessageAt(folder.handle(), journal.sizeAfter, now.size)) {
        warnUnproven(folder, journal, "the file was cut after the move of what follows it began");
        return {};
    }
    return moveOthersDown(folder, journal, now);
}

Outcome beginMove(QFile &folder, Journal &journal, const FolderState &now, quint64 partEnd)
{
    // What is proven is recorded before anything moves [J7].
    if (const Outcome recorded
        = journal.beginMoveAfterSave(now, partEnd, QRandomGenerator::system()->generate64());
        !recorded) {
        qCDebug(QUILLON_MBOX_LOG) << "Cannot record the move after the interrupted save in"
                                  << journal.fileName() << recorded.reason();
        return unsettled(recorded.reason(), recorded.systemError());
    }
    return moveOthersDown(folder, journal, now);
}

} // namespace

Outcome settleInterruptedSave(QFile &folder, Journal &journal, const FolderState &now)
{
    if (journal.kind == Journal::MoveAfterSave)
        return resumeMove(folder, journal, now);
    const SaveFinding finding = findSave(folder.handle(), journal, now);
    switch (finding.kind) {
    case SaveFinding::Unproven:
        // Nothing but bytes proven to be the save's is taken back [J7].
        warnUnproven(folder, journal, finding.reason);
        return {};
    case SaveFinding::Unreadable:
        qCDebug(QUILLON_MBOX_LOG) << "Cannot set right the interrupted save to" << folder.fileName()
                                  << ":" << finding.reason;
        return unsettled(QString::fromLatin1(finding.reason));
    case SaveFinding::Settled:
        return journal.removeSettled();
    case SaveFinding::PartAtEnd:
        return cutOffPart(folder, journal);
    case SaveFinding::PartBeforeOthers:
        return beginMove(folder, journal, now, finding.partEnd);
    }
    Q_UNREACHABLE();
    return {};
}

bool isSettledSave(const QFile &folder, Journal &journal, const FolderState &now)
{
    if (journal.kind != Journal::SaveWrite)
        return false;
    const SaveFinding finding = findSave(folder.handle(), journal, now);
    if (finding.kind == SaveFinding::Unproven)
        warnUnproven(folder, journal, finding.reason);
    return finding.kind == SaveFinding::Unproven || finding.kind == SaveFinding::Settled;
}

} // namespace Quillon
