#include "choice.h"

#include "console.h"
#include "files.h"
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

// Reads the message's text only when a --body filter asks for it; a
// message that cannot be read is an error, not one that does not match.
int matchBody(Quillon::MBox &box, const QString &shown, const MessageInfo &info,
              const Filters &filters, bool &matches)
{
    matches = true;
    if (filters.body.isEmpty())
        return Success;
    const QByteArray text = box.readRawMessage(info.entry);
    if (text.isEmpty() && info.entry.messageSize() > 0)
        return fail(Failure,
                    QStringLiteral("%1: message %2 cannot be read: %3")
                        .arg(shown)
                        .arg(info.number)
                        .arg(box.errorString()));
    matches = filters.matchesBody(text);
    return Success;
}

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
    const bool describes = walk.detail == Detail::Fields || options.filters.any();
    // One lock for every header read, not one per message.
    if (describes && !box.lock())
        return fail(Failure, QStringLiteral("%1: cannot be locked").arg(shown));
    Progress progress(QStringLiteral("reading %1").arg(shown), QStringLiteral("messages"),
                      !(walk.rowsOnTerminal && stdoutIsTerminal()));
    const qsizetype total = indexCount(spans);
    qsizetype done = 0;
    for (const IndexSpan &span : std::as_const(spans)) {
        for (qsizetype index = span.first; index <= span.last; ++index) {
            MessageInfo info;
            if (describes) {
                info = describe(box, entries.at(index), index + 1, !options.filters.from.isEmpty());
            } else {
                info.number = index + 1;
                info.entry = entries.at(index);
            }
            bool matches = options.filters.matches(info);
            if (matches) {
                if (const int code = matchBody(box, shown, info, options.filters, matches);
                    code != Success)
                    return code;
            }
            if (matches) {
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
                          // The filters have looked at it: the block is not held for them.
                          chosen.last().head.clear();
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
