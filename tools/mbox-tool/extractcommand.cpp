/*
 * Saves the decoded bodies of one message's parts as new files in the target directory.
 * extractCommand() reads the message and lets chooseParts() settle the whole choice before it
 * opens the directory, so an unknown number or a message without attachments ends the command with
 * the directory still unopened. The chosen parts refer to content by pointer, so the message has
 * to live until the last one is written.
 */
#include "attachmentdirectory.h"
#include "commands.h"
#include "console.h"
#include "onemessage.h"
#include "parttree.h"

#include <QHash>

namespace {

// The extension a part without a name gets, for the types whose one is
// plain; none for the rest.
QString extensionOf(const QByteArray &mimeType)
{
    // Built once, on the first call. The lookup is exact, so a type has to arrive in the lower
    // case used here.
    static const QHash<QByteArray, QString> extensions = {
        {"text/plain", ".txt"},      {"text/html", ".html"},        {"text/csv", ".csv"},
        {"text/calendar", ".ics"},   {"message/rfc822", ".eml"},    {"application/pdf", ".pdf"},
        {"application/zip", ".zip"}, {"application/json", ".json"}, {"image/png", ".png"},
        {"image/jpeg", ".jpg"},      {"image/gif", ".gif"},         {"image/webp", ".webp"},
        {"image/svg+xml", ".svg"},   {"audio/mpeg", ".mp3"},        {"video/mp4", ".mp4"},
    };
    // An unlisted type yields an empty string, so part 2 of such a type is called just "part-2".
    return extensions.value(mimeType);
}

// The part's own name, cleaned by Vellum, else "part-1.2" and an extension.
// A name is one directory entry: never a path, ".", ".." or empty.
QString targetNameOf(const NumberedPart &part)
{
    QString name = part.content->fileName();
    // This comes before the test for "." and "..": "../a" turns into ".._a", a single entry name,
    // and a NUL can no longer cut the name short in a system call.
    name.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QChar(0), QLatin1Char('_'));
    // An unnamed image/png part numbered 1.2 becomes part-1.2.png.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = QStringLiteral("part-") + part.number + extensionOf(part.content->mimeType());
    return name;
}

// The parts named by their numbers, or the message's attachments; an
// unknown number refuses the whole extraction.
int chooseParts(const Vellum::Message &message, const QStringList &numbers,
                const QString &described, QList<NumberedPart> &chosen)
{
    const QList<NumberedPart> parts = numberedParts(message);
    if (numbers.isEmpty()) {
        // Matched by pointer, so two attachments with equal content stay distinct; they are chosen
        // in the order of numberedParts().
        const QList<Vellum::Content *> attachments = message.attachments();
        for (const NumberedPart &part : parts) {
            if (attachments.contains(part.content))
                chosen.append(part);
        }
        return Success;
    }
    for (const QString &number : numbers) {
        // Numbers are compared as text: "1.2" finds part 1.2, but "01" does not find part 1.
        const auto found
            = std::find_if(parts.cbegin(), parts.cend(),
                           [&number](const NumberedPart &part) { return part.number == number; });
        if (found == parts.cend())
            return fail(
                Failure,
                QStringLiteral("%1 has nothing numbered %2 among its parts (see mbox-tool parts)")
                    .arg(described, number));
        // Parts keep the order of the arguments, and a number given twice is chosen twice.
        chosen.append(*found);
    }
    return Success;
}

} // namespace

int extractCommand(const QStringList &arguments, const Options &options)
{
    std::unique_ptr<Vellum::Message> message;
    if (const int code = readOneMessage(arguments, options, message); code != Success)
        return code;
    const QString described
        = QStringLiteral("%1: message %2").arg(shownName(arguments.at(0)), arguments.at(1));
    QList<NumberedPart> chosen;
    if (const int code = chooseParts(*message, arguments.mid(2), described, chosen);
        code != Success)
        return code;
    // Only a call without part numbers gets here with nothing chosen, as chooseParts() either
    // finds each given number or fails.
    if (chosen.isEmpty()) {
        printLine(QStringLiteral("%1 has no attachments").arg(described));
        return Success;
    }
    AttachmentDirectory directory;
    if (const int code = directory.open(options.target); code != Success)
        return code;
    for (const NumberedPart &part : std::as_const(chosen)) {
        const QByteArray bytes = part.content->decodedBody();
        QString written;
        if (const int code = directory.writeNewFile(targetNameOf(part), bytes, written);
            code != Success)
            return code;
        // The name can come from the message itself, so control characters in it are escaped for
        // display; the file keeps the name in written.
        printLine(escapedForTerminal(QStringLiteral("%1/%2 (part %3, %4)")
                                         .arg(options.target, written, part.number,
                                              counted(bytes.size(), QStringLiteral("byte")))));
    }
    return Success;
}
