#include "choice.h"
#include "commands.h"
#include "console.h"

#include <optional>

namespace {

// A message line that begins with "From ", after any number of '>', gets one
// more '>', as the folder stores it; the first line never does. Undoes what
// reading the message took off, so that the text reads back the same.
QByteArray quotedFromLines(const QByteArray &text)
{
    QByteArray quoted;
    quoted.reserve(text.size());
    qsizetype lineStart = 0;
    while (lineStart < text.size()) {
        const qsizetype lineFeed = text.indexOf('\n', lineStart);
        const qsizetype next = lineFeed < 0 ? text.size() : lineFeed + 1;
        const QByteArrayView line = QByteArrayView(text).sliced(lineStart, next - lineStart);
        qsizetype marks = 0;
        while (marks < line.size() && line.at(marks) == '>')
            ++marks;
        if (lineStart > 0 && line.sliced(marks).startsWith("From "))
            quoted += '>';
        quoted += line;
        lineStart = next;
    }
    return quoted;
}

// Prints the chosen messages as they are found: one as its text alone, more
// than one as a folder, each with its separator line and closing empty line.
// Whether there is more than one shows only with the second, so the first
// waits for it.
class MessagePrinter
{
public:
    MessagePrinter(Quillon::MBox &box, const QString &fileName) : box(box), fileName(fileName) { }

    int add(const MessageInfo &info)
    {
        if (!pending && printed == 0) {
            pending = info;
            return Success;
        }
        if (pending) {
            if (const int code = print(*pending, true); code != Success)
                return code;
            pending.reset();
        }
        return print(info, true);
    }

    int finish() { return pending ? print(*pending, false) : int(Success); }

private:
    int print(const MessageInfo &info, bool asFolder)
    {
        ++printed;
        QByteArray text = box.readRawMessage(info.entry);
        if (text.isEmpty() && info.entry.isValid())
            return cannotRead(info);
        if (asFolder) {
            const QByteArray separator = separatorLine(info);
            if (separator.isNull())
                return cannotRead(info);
            text = separator + quotedFromLines(text);
            if (!text.endsWith('\n'))
                text += '\n';
            text += '\n';
        }
        if (!printBytes(text))
            return fail(Failure, QStringLiteral("cannot write the output"));
        return Success;
    }

    QByteArray separatorLine(const MessageInfo &info)
    {
        if (info.entry.separatorSize() == 0)
            return QByteArray("");
        const QByteArray head = box.readMessageHeaders(info.entry);
        const qsizetype lineFeed = head.indexOf('\n');
        return lineFeed < 0 ? QByteArray() : head.left(lineFeed + 1);
    }

    int cannotRead(const MessageInfo &info) const
    {
        return fail(Failure,
                    QStringLiteral("%1: message %2 cannot be read")
                        .arg(shownName(fileName))
                        .arg(info.number));
    }

    Quillon::MBox &box;
    QString fileName;
    std::optional<MessageInfo> pending;
    qsizetype printed = 0;
};

// Opens the folder for a walk that reads each chosen message, and locks it
// once for all the reads.
int openLockedForWalk(Quillon::MBox &box, const QStringList &arguments, const Options &options,
                      Walk &walk)
{
    if (const int code = openForWalk(box, arguments, options, walk); code != Success)
        return code;
    if (!box.lock())
        return fail(Failure,
                    QStringLiteral("%1: cannot be locked").arg(shownName(arguments.at(0))));
    return Success;
}

} // namespace

int showCommand(const QStringList &arguments, const Options &options)
{
    if (options.text)
        return showTextCommand(arguments, options);
    Quillon::MBox box;
    Walk walk;
    if (const int code = openLockedForWalk(box, arguments, options, walk); code != Success)
        return code;
    MessagePrinter printer(box, arguments.at(0));
    const int code = walkChosen(box, arguments.at(0), walk, options,
                                [&printer](const MessageInfo &info) { return printer.add(info); });
    return code == Success ? printer.finish() : code;
}

int headersCommand(const QStringList &arguments, const Options &options)
{
    Quillon::MBox box;
    Walk walk;
    if (const int code = openLockedForWalk(box, arguments, options, walk); code != Success)
        return code;
    return walkChosen(box, arguments.at(0), walk, options, [&](const MessageInfo &info) {
        const QByteArray block = box.readMessageHeaders(info.entry);
        if (block.isEmpty() && info.entry.isValid())
            return fail(Failure,
                        QStringLiteral("%1: message %2 cannot be read")
                            .arg(shownName(arguments.at(0)))
                            .arg(info.number));
        return printBytes(block) ? int(Success)
                                 : fail(Failure, QStringLiteral("cannot write the output"));
    });
}
