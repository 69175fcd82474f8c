/*
 * Appends messages in their stored form to a target folder with a single save. One function opens
 * the target, lets a callback add messages, then saves or cleans up; the other supplies a callback
 * that reads them from a source folder.
 */
#include "storedmessages.h"

#include "choice.h"
#include "console.h"
#include "files.h"

#include <QHash>

namespace {

// The numbers from 1 of the chosen entries among all of the folder's.
QList<qsizetype> numbersOf(const QList<Quillon::MBoxEntry> &entries,
                           const QList<Quillon::MBoxEntry> &chosen)
{
    // Keyed by offset, which tells entries apart, so the folder is walked once and not again for
    // each chosen entry.
    QHash<quint64, qsizetype> numbers;
    numbers.reserve(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i)
        numbers.insert(entries.at(i).messageOffset(), i + 1);
    QList<qsizetype> chosenNumbers;
    chosenNumbers.reserve(chosen.size());
    for (const Quillon::MBoxEntry &entry : chosen)
        chosenNumbers.append(numbers.value(entry.messageOffset()));
    return chosenNumbers;
}

// Stops at the first error, when earlier messages may already be pending in target; the caller
// must then not save it.
int appendCopies(Quillon::MBox &source, const QString &shownSource,
                 const QList<Quillon::MBoxEntry> &chosen, Quillon::MBox &target)
{
    const QList<qsizetype> numbers = numbersOf(source.entries(), chosen);
    for (qsizetype i = 0; i < chosen.size(); ++i) {
        const Quillon::MBoxEntry &entry = chosen.at(i);
        const QString message
            = QStringLiteral("%1: message %2").arg(shownSource).arg(numbers.at(i));
        if (entry.separatorSize() == 0)
            return fail(Failure,
                        message + QStringLiteral(" is text before the first separator line"));
        const QByteArray stored = source.readStoredMessage(entry);
        if (stored.isEmpty())
            return fail(Failure,
                        message + QStringLiteral(" cannot be read: ") + source.errorString());
        target.appendStoredMessage(stored);
        if (target.error() != Quillon::MBox::NoError)
            return fail(Failure,
                        message + QStringLiteral(" cannot be appended: ") + target.errorString());
    }
    return Success;
}

} // namespace

int appendStoredMessages(const QString &target, const Options &options,
                         const StoredAppender &append)
{
    // Must be asked before the open, which may make the file.
    const bool created = !fileExists(target);
    Quillon::MBox box;
    int code = openFolderWaiting(box, target, options, Access::Create);
    if (code == Success)
        code = append(box);
    // Skipped when append failed, so messages it had already added are never written.
    if (code == Success && !box.save())
        code = fail(Failure, QStringLiteral("%1: %2").arg(target, box.errorString()));
    // An empty target that was there before the call stays, as created is false for it.
    if (code != Success && created && fileSize(target) == 0)
        removeFile(target);
    return code;
}

int copyStoredMessages(Quillon::MBox &source, const QList<Quillon::MBoxEntry> &chosen,
                       const QString &target, const Options &options, const QString &shownSource)
{
    const QString shown = shownSource.isEmpty() ? source.fileName() : shownSource;
    // Capturing by reference is enough, since the callback runs before appendStoredMessages
    // returns.
    return appendStoredMessages(target, options, [&](Quillon::MBox &box) {
        return appendCopies(source, shown, chosen, box);
    });
}
