#include "choice.h"

#include "attachmentcount.h"
#include "bodysearch.h"
#include "bytesearch.h"
#include "console.h"
#include "files.h"
#include "folderblocks.h"
#include "progress.h"

#include <algorithm>
#include <cstdio>
#include <optional>

int openFolderWaiting(Quillon::MBox &box, const QString &fileName, const Options &options,
                      Access access)
{
    const QString canonical = canonicalFileName(fileName);
    const QString resolved = canonical.isEmpty() ? fileName : canonical;
    if (options.lockType != Quillon::MBox::NoLocking && !isStandardInput(fileName)
        && fileExists(resolved + QStringLiteral(".lock"))) {
        const QByteArray note = "waiting for the lock on " + fileName.toUtf8() + "...\n";
        std::fwrite(note.constData(), 1, size_t(note.size()), stderr);
        std::fflush(stderr);
    }
    return openFolder(box, fileName, options, access);
}

namespace {

// A header block longer than this is read again whole.
constexpr qint64 headerReadLimit = 64 * 1024;
// Reads for header blocks alone skip what lies between them in large messages.
constexpr qsizetype headerBlockSize = 256 * 1024;
constexpr qsizetype messageBlockSize = 4 * 1024 * 1024;

// Where a literal --body pattern occurs, found by searching what the blocks
// hold at once instead of each message apart, since for small messages the
// work per message costs more than the search. Only a message that an
// occurrence lies within needs the search of its body. Messages come in
// file order; the state says that no occurrence begins between the last
// message's start and searchedTo but at hit.
class LiteralScan
{
public:
    explicit LiteralScan(const BytePattern &pattern) : pattern(pattern) { }

    // Whether an occurrence lies within the message stored at the file's
    // offset start; true, for its search alone, when the blocks do not hold it.
    bool mayHold(const FolderBlocks &blocks, qint64 start, QByteArrayView stored)
    {
        const qint64 end = start + stored.size();
        if (start < lastStart || (hit >= 0 && hit < start)) {
            hit = -1;
            searchedTo = start;
        }
        lastStart = start;
        searchedTo = qMax(searchedTo, start);
        if (blocks.heldFrom(start).data() != stored.data()) {
            hit = -1;
            searchedTo = end;
            return true;
        }
        const qint64 length = pattern.bytes().size();
        while (hit < 0 && searchedTo + length <= end) {
            // The block holds the message, so at least the pattern's length from searchedTo.
            const QByteArrayView held = blocks.heldFrom(searchedTo);
            Q_ASSERT(held.size() >= length);
            const qsizetype found = pattern.findIn(held);
            if (found >= 0)
                hit = searchedTo + found;
            else
                searchedTo += held.size() - length + 1;
        }
        return hit >= 0 && hit + length <= end;
    }

    // Where the next occurrence may begin, as far as the search has gone.
    qint64 firstPossible() const { return hit >= 0 ? hit : searchedTo; }

private:
    const BytePattern &pattern;
    qint64 hit = -1; // where the next occurrence begins, -1 before searchedTo
    qint64 searchedTo = 0;
    qint64 lastStart = 0;
};

// Reads of each message what the walk and the filters look at, in one pass
// over the folder: the header block only when it is described or filtered
// on, the text only for --body and for a count of attachments.
class ChosenReader
{
public:
    ChosenReader(Quillon::MBox &box, const QString &shown, const Filters &filters, bool describes,
                 bool countsAttachments)
        : box(box), entries(box.entries()), shown(shown), filters(filters), search(filters.body),
          describes(describes), countsAttachments(countsAttachments),
          blocks(box, search.isEmpty() && !countsAttachments ? headerBlockSize : messageBlockSize)
    {
        if (const BytePattern *literal = search.soleLiteral())
            scan.emplace(*literal);
    }

    int open(const QString &fileName)
    {
        if (!blocks.open(loadedFileName(box, fileName)))
            return fail(Failure,
                        QStringLiteral("%1: cannot be read: %2").arg(shown, blocks.errorString()));
        return Success;
    }

    // Sets info to what is known of the message numbered index + 1, and
    // chosen to whether the filters choose it. A message that cannot be
    // read is an error, not one that does not match.
    int read(qsizetype index, MessageInfo &info, bool &chosen)
    {
        const bool wholeMessage = !search.isEmpty() || countsAttachments;
        QByteArrayView stored;
        if (!blocks.read(index, wholeMessage ? -1 : headerReadLimit, stored))
            return cannotRead(index, blocks.errorString());
        const Quillon::MBoxEntry &entry = entries.at(index);
        info.number = index + 1;
        info.entry = entry;
        if (describes) {
            qsizetype length = headerBlockLength(stored);
            if (length == headerReadLimit) {
                if (!blocks.read(index, -1, stored))
                    return cannotRead(index, blocks.errorString());
                length = headerBlockLength(stored);
            }
            const QByteArrayView block = stored.first(length);
            info = describe(block, entry, index + 1, !filters.from.isEmpty());
            if (!filters.matches(info, headerLines(block, entry))) {
                chosen = false;
                return Success;
            }
        }
        chosen = search.isEmpty() || matchesBody(entry, stored);
        if (chosen && countsAttachments)
            info.attachments = attachmentCount(withoutClosingEmptyLine(
                stored.sliced(qMin(qsizetype(entry.separatorSize()), stored.size()))));
        return Success;
    }

    // Sets candidate to the first message from index to last that the
    // filters may choose, last + 1 when none: where the body alone decides,
    // the messages before the next occurrence of the literal pattern are
    // passed over at once, found by their offsets.
    int nextCandidate(qsizetype index, qsizetype last, qsizetype &candidate)
    {
        candidate = index;
        if (!scan || describes)
            return Success;
        for (; candidate <= last;) {
            QByteArrayView stored;
            if (!blocks.read(candidate, -1, stored))
                return cannotRead(candidate, blocks.errorString());
            if (scan->mayHold(blocks, qint64(entries.at(candidate).messageOffset()), stored))
                return Success;
            candidate = qMax(candidate + 1, entryHolding(scan->firstPossible()));
        }
        candidate = last + 1;
        return Success;
    }

private:
    bool matchesBody(const Quillon::MBoxEntry &entry, QByteArrayView stored)
    {
        const qsizetype separator = qMin(qsizetype(entry.separatorSize()), stored.size());
        if (scan && !scan->mayHold(blocks, qint64(entry.messageOffset()), stored))
            return false;
        return search.matches(withoutClosingEmptyLine(stored.sliced(separator)));
    }

    // The index of the entry that the file's offset lies within.
    qsizetype entryHolding(qint64 offset) const
    {
        const auto after = std::upper_bound(entries.cbegin(), entries.cend(), offset,
                                            [](qint64 value, const Quillon::MBoxEntry &entry) {
                                                return value < qint64(entry.messageOffset());
                                            });
        return qMax(qsizetype(0), qsizetype(after - entries.cbegin()) - 1);
    }

    int cannotRead(qsizetype index, const QString &reason)
    {
        return fail(Failure,
                    QStringLiteral("%1: message %2 cannot be read: %3")
                        .arg(shown)
                        .arg(index + 1)
                        .arg(reason));
    }

    Quillon::MBox &box;
    const QList<Quillon::MBoxEntry> entries;
    const QString &shown;
    const Filters &filters;
    const BodySearch search;
    const bool describes;
    const bool countsAttachments;
    FolderBlocks blocks;
    std::optional<LiteralScan> scan; // for a search by one literal pattern
};

} // namespace

int openForWalk(Quillon::MBox &box, const QStringList &arguments, const Options &options,
                Walk &walk)
{
    if (const int code = parseNumbers(arguments.mid(1), walk.numbers); code != Success)
        return code;
    return openFolderWaiting(box, arguments.at(0), options, Access::Read);
}

int walkChosen(Quillon::MBox &box, const QString &fileName, const Walk &walk,
               const Options &options, const ChosenVisitor &visitor)
{
    const QString shown = shownName(fileName);
    const QList<Quillon::MBoxEntry> entries = box.entries();
    QList<IndexSpan> spans;
    if (const int code = resolveNumbers(walk.numbers, entries.size(), shown, spans);
        code != Success)
        return code;
    const bool describes = walk.detail == Detail::Fields || options.filters.looksAtHeaders();
    const bool reads = describes || !options.filters.body.isEmpty();
    // One lock for every read, not one per message.
    if (reads && !box.lock())
        return fail(Failure, QStringLiteral("%1: cannot be locked").arg(shown));
    ChosenReader reader(box, shown, options.filters, describes,
                        describes && walk.countsAttachments);
    if (reads) {
        if (const int code = reader.open(fileName); code != Success)
            return code;
    }
    Progress progress(QStringLiteral("reading %1").arg(shown), QStringLiteral("messages"),
                      !(walk.rowsOnTerminal && stdoutIsTerminal()));
    const qsizetype total = indexCount(spans);
    qsizetype done = 0;
    for (const IndexSpan &span : std::as_const(spans)) {
        for (qsizetype index = span.first; index <= span.last; ++index) {
            qsizetype candidate = index;
            if (reads) {
                if (const int code = reader.nextCandidate(index, span.last, candidate);
                    code != Success)
                    return code;
            }
            if (candidate > index) {
                done += candidate - index;
                progress.step(done, total);
                index = candidate - 1;
                continue;
            }
            MessageInfo info;
            bool chosen = true;
            if (reads) {
                if (const int code = reader.read(index, info, chosen); code != Success)
                    return code;
            } else {
                info.number = index + 1;
                info.entry = entries.at(index);
            }
            if (chosen) {
                if (const int code = visitor(info); code != Success)
                    return code;
            }
            progress.step(++done, total);
        }
    }
    return Success;
}

int chooseMessages(Quillon::MBox &box, const QString &fileName, const QList<NumberRange> &numbers,
                   const Options &options, Access access, QList<MessageInfo> &chosen)
{
    if (const int code = openFolderWaiting(box, fileName, options, access); code != Success)
        return code;
    return walkChosen(box, fileName, {numbers, Detail::Fields, false}, options,
                      [&chosen](const MessageInfo &info) {
                          chosen.append(info);
                          return int(Success);
                      });
}

QList<Quillon::MBoxEntry> entriesOf(const QList<MessageInfo> &chosen)
{
    QList<Quillon::MBoxEntry> entries;
    entries.reserve(chosen.size());
    for (const MessageInfo &info : chosen)
        entries.append(info.entry);
    return entries;
}
