/*
 * Fetches a single message for a command that works on one: it opens the folder, finds the entry
 * that the number names, and parses that message between lock and unlock. A step that fails ends
 * the work with its exit code.
 */
#include "onemessage.h"

#include "choice.h"
#include "console.h"

int readOneMessage(const QStringList &arguments, const Options &options,
                   std::unique_ptr<Vellum::Message> &message)
{
    Quillon::MBox box;
    const QString &fileName = arguments.at(0);
    if (const int code = openFolderWaiting(box, fileName, options, Access::Read); code != Success)
        return code;
    Quillon::MBoxEntry entry;
    if (const int code = entryNumbered(box, fileName, arguments.at(1), entry); code != Success)
        return code;
    if (!box.lock())
        return fail(Failure, QStringLiteral("%1: cannot be locked").arg(shownName(fileName)));
    message = box.readMessage(entry);
    // A null message is a failure only if the box reports an error too.
    const bool read = message || box.error() == Quillon::MBox::NoError;
    // Taken before unlock(), so that it describes the read and not a later call.
    const QString reason = box.errorString();
    box.unlock();
    if (!read)
        return fail(Failure,
                    QStringLiteral("%1: message %2 cannot be read: %3")
                        .arg(shownName(fileName), arguments.at(1), reason));
    // A message without any text has no parts but itself, which is empty.
    if (!message)
        message = std::make_unique<Vellum::Message>();
    return Success;
}
