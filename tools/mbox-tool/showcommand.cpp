#include "choice.h"
#include "commands.h"
#include "console.h"

namespace {

int printMessageParts(const QStringList &arguments, const Options &options,
                      QByteArray (Quillon::MBox::*read)(const Quillon::MBoxEntry &))
{
    QList<NumberRange> numbers;
    if (const int code = parseNumbers(arguments.mid(1), numbers); code != Success)
        return code;
    Quillon::MBox box;
    QList<MessageInfo> chosen;
    if (const int code
        = chooseMessages(box, arguments.at(0), numbers, options, Access::Read, chosen);
        code != Success)
        return code;
    for (const MessageInfo &info : std::as_const(chosen)) {
        const QByteArray text = (box.*read)(info.entry);
        if (text.isEmpty() && info.entry.isValid())
            return fail(Failure,
                        QStringLiteral("%1: message %2 cannot be read")
                            .arg(arguments.at(0))
                            .arg(info.number));
        if (!writeBytes(text))
            return fail(Failure, QStringLiteral("cannot write the output"));
    }
    return Success;
}

} // namespace

int showCommand(const QStringList &arguments, const Options &options)
{
    return printMessageParts(arguments, options, &Quillon::MBox::readRawMessage);
}

int headersCommand(const QStringList &arguments, const Options &options)
{
    return printMessageParts(arguments, options, &Quillon::MBox::readMessageHeaders);
}
