#include "choice.h"
#include "commands.h"
#include "console.h"
#include "localetext.h"

#include <optional>

namespace {

// Of several messages, each text follows a line that says which message it
// is: "==> 3: Ann <ann@example.org>: the subject <==", after an empty line
// from the second on. One message is its text alone.
QString headingOf(const MessageInfo &info)
{
    const QString sender = info.name.isEmpty()
        ? QString::fromUtf8(info.address)
        : QStringLiteral("%1 <%2>").arg(info.name, QString::fromUtf8(info.address));
    return escapedForTerminal(
        QStringLiteral("==> %1: %2: %3 <==").arg(info.number).arg(sender, info.subject));
}

// Whether there is more than one shows only with the second, so the first
// waits for it.
class TextPrinter
{
public:
    TextPrinter(Quillon::MBox &box, const QString &fileName) : box(box), fileName(fileName) { }

    int add(const MessageInfo &info)
    {
        if (!pending && printed == 0) {
            pending = info;
            return Success;
        }
        if (pending) {
            print(*pending, true);
            pending.reset();
        }
        return print(info, true);
    }

    // Messages without a text part were said as they came; they fail the
    // command at its end.
    int finish()
    {
        if (pending)
            print(*pending, false);
        return withoutText > 0 ? int(Failure) : int(Success);
    }

private:
    int print(const MessageInfo &info, bool withHeading)
    {
        const std::unique_ptr<Vellum::Message> message = box.readMessage(info.entry);
        if (!message && box.error() != Quillon::MBox::NoError)
            return fail(Failure,
                        QStringLiteral("%1: message %2 cannot be read: %3")
                            .arg(shownName(fileName))
                            .arg(info.number)
                            .arg(box.errorString()));
        const Vellum::Content *part = message ? message->mainTextPart() : nullptr;
        QByteArray bytes;
        if (withHeading)
            bytes = (printed > 0 ? "\n" : "") + inLocaleEncoding(headingOf(info)) + '\n';
        ++printed;
        if (part) {
            // A text sent in base64 keeps the CR LF of its canonical form;
            // shown, its lines end as the terminal's do.
            bytes += inLocaleEncoding(
                part->bodyText().replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
            if (!bytes.isEmpty() && !bytes.endsWith('\n'))
                bytes += '\n';
        }
        if (!printBytes(bytes))
            return fail(Failure, QStringLiteral("cannot write the output"));
        if (!part) {
            ++withoutText;
            fail(Failure,
                 QStringLiteral("%1: message %2 has no text part")
                     .arg(shownName(fileName))
                     .arg(info.number));
        }
        return Success;
    }

    Quillon::MBox &box;
    QString fileName;
    std::optional<MessageInfo> pending;
    qsizetype printed = 0;
    qsizetype withoutText = 0;
};

} // namespace

int showTextCommand(const QStringList &arguments, const Options &options)
{
    Quillon::MBox box;
    Walk walk;
    walk.detail = Detail::Fields;
    if (const int code = openForWalk(box, arguments, options, walk); code != Success)
        return code;
    TextPrinter printer(box, arguments.at(0));
    const int code = walkChosen(box, arguments.at(0), walk, options,
                                [&printer](const MessageInfo &info) { return printer.add(info); });
    const int finished = code == Success ? printer.finish() : code;
    box.unlock();
    return finished;
}
