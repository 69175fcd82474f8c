#include "commands.h"
#include "console.h"

#include <QFile>

namespace {

bool readInput(const QString &fileName, QByteArray &bytes)
{
    QFile input;
    const bool opened = fileName.isEmpty()
        ? input.open(stdin, QIODevice::ReadOnly)
        : (input.setFileName(fileName), input.open(QIODevice::ReadOnly));
    if (!opened)
        return false;
    bytes = input.readAll();
    return input.error() == QFileDevice::NoError;
}

} // namespace

int appendCommand(const QStringList &arguments, const Options &options)
{
    const QString messageFile = arguments.value(1);
    QByteArray bytes;
    if (!readInput(messageFile, bytes))
        return fail(
            Failure,
            QStringLiteral("%1: cannot be read")
                .arg(messageFile.isEmpty() ? QStringLiteral("standard input") : messageFile));
    if (bytes.isEmpty())
        return fail(Failure, QStringLiteral("the message is empty"));

    Quillon::MBox box;
    if (const int code = openFolder(box, arguments.at(0), options, Access::Write); code != Success)
        return code;
    auto message = std::make_shared<Vellum::Message>();
    message->setContent(Vellum::CRLFtoLF(bytes));
    message->parse();
    if (!box.appendMessage(message).isValid())
        return fail(Failure, QStringLiteral("the message is empty"));
    if (!box.save())
        return fail(Failure, QStringLiteral("%1: cannot be written").arg(arguments.at(0)));
    return Success;
}

int copyCommand(const QStringList &arguments, const Options &options)
{
    const QString &target = arguments.at(1);
    if (QFile::exists(target))
        return fail(Failure, QStringLiteral("%1: exists already").arg(target));
    Quillon::MBox box;
    if (const int code = openFolder(box, arguments.at(0), options, Access::Read); code != Success)
        return code;
    if (!box.save(target))
        return fail(Failure, QStringLiteral("%1: cannot be written").arg(target));
    return Success;
}
