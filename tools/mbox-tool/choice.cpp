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
    if (options.lockType != Quillon::MBox::NoLocking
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
int matchBody(Quillon::MBox &box, const MessageInfo &info, const Filters &filters, bool &matches)
{
    matches = true;
    if (filters.body.pattern().isEmpty())
        return Success;
    const QByteArray text = box.readRawMessage(info.entry);
    if (text.isEmpty() && info.entry.messageSize() > 0)
        return fail(Failure,
                    QStringLiteral("%1: message %2 cannot be read: %3")
                        .arg(box.fileName())
                        .arg(info.number)
                        .arg(box.errorString()));
    matches = filters.matchesBody(text);
    return Success;
}

} // namespace

int chooseMessages(Quillon::MBox &box, const QString &fileName, const QList<NumberRange> &numbers,
                   const Options &options, Access access, QList<MessageInfo> &chosen)
{
    if (const int code = openFolderWaiting(box, fileName, options, access); code != Success)
        return code;
    const QList<Quillon::MBoxEntry> entries = box.entries();
    QList<qsizetype> indices;
    if (const int code = resolveNumbers(numbers, entries.size(), fileName, indices);
        code != Success)
        return code;
    // One lock for every header read, not one per message.
    if (!box.lock())
        return fail(Failure, QStringLiteral("%1: cannot be locked").arg(fileName));
    Progress progress(QStringLiteral("reading %1").arg(fileName));
    for (qsizetype done = 0; done < indices.size(); ++done) {
        const qsizetype index = indices.at(done);
        MessageInfo info = describe(box, entries.at(index), index + 1);
        bool matches = options.filters.matches(info);
        if (matches) {
            if (const int code = matchBody(box, info, options.filters, matches); code != Success)
                return code;
        }
        if (matches)
            chosen.append(std::move(info));
        progress.step(done + 1, indices.size());
    }
    return Success;
}

QList<Quillon::MBoxEntry> entriesOf(const QList<MessageInfo> &chosen)
{
    QList<Quillon::MBoxEntry> entries;
    for (const MessageInfo &info : chosen)
        entries.append(info.entry);
    return entries;
}
