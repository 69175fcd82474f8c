#include "commands.h"
#include "console.h"

namespace {

int printMessagePart(const QStringList &arguments, const Options &options,
                     QByteArray (Quillon::MBox::*read)(const Quillon::MBoxEntry &))
{
    Quillon::MBox box;
    Quillon::MBoxEntry entry;
    if (const int code = openFolder(box, arguments.at(0), options, Access::Read); code != Success)
        return code;
    if (const int code = entryNumbered(box, arguments.at(1), entry); code != Success)
        return code;
    const QByteArray text = (box.*read)(entry);
    if (text.isEmpty() && entry.isValid())
        return fail(
            Failure,
            QStringLiteral("%1: message %2 cannot be read").arg(arguments.at(0), arguments.at(1)));
    return writeBytes(text) ? Success : fail(Failure, QStringLiteral("cannot write the output"));
}

} // namespace

int showCommand(const QStringList &arguments, const Options &options)
{
    return printMessagePart(arguments, options, &Quillon::MBox::readRawMessage);
}

int headersCommand(const QStringList &arguments, const Options &options)
{
    return printMessagePart(arguments, options, &Quillon::MBox::readMessageHeaders);
}
