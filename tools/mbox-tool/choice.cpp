#include "choice.h"

#include "bodysearch.h"
#include "console.h"
#include "files.h"
#include "folderblocks.h"
#include "progress.h"

#include <cstdio>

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

// Reads of each message what the walk and the filters look at, in one pass
// over the folder: the header block only when it is described or filtered
// on, the text only for --body.
class ChosenReader
{
public:
    ChosenReader(Quillon::MBox &box, const QString &shown, const Filters &filters, bool describes)
        : box(box), entries(box.entries()), shown(shown), filters(filters), search(filters.body),
          describes(describes), blocks(box, search.isEmpty() ? headerBlockSize : messageBlockSize)
    { }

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
        const bool wholeMessage = !search.isEmpty();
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
        chosen = !wholeMessage || matchesBody(entry, stored);
        return Success;
    }

private:
    bool matchesBody(const Quillon::MBoxEntry &entry, QByteArrayView stored) const
    {
        const qsizetype separator = qMin(qsizetype(entry.separatorSize()), stored.size());
        return search.matches(withoutClosingEmptyLine(stored.sliced(separator)));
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
    FolderBlocks blocks;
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
    ChosenReader reader(box, shown, options.filters, describes);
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
