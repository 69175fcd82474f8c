#include "commands.h"
#include "console.h"
#include "progress.h"
#include "storedmessages.h"

#include "namedfile_p.h"

#include <QTemporaryFile>

namespace {

bool readInput(const QString &fileName, QByteArray &bytes)
{
    Quillon::NamedFile input;
    const bool opened = fileName.isEmpty()
        ? input.open(stdin, QIODevice::ReadOnly)
        : (input.setFileName(fileName), input.open(QIODevice::ReadOnly));
    if (!opened)
        return false;
    bytes = input.readAll();
    return input.error() == QFileDevice::NoError;
}

// How many messages bytes hold when read as a folder; 0 when they do not
// begin with a separator line, as a plain message does not.
qsizetype storedMessageCount(const QByteArray &bytes)
{
    QTemporaryFile file;
    Quillon::MBox folder;
    folder.setReadOnly(true);
    if (!bytes.startsWith("From ") || !file.open() || file.write(bytes) != bytes.size()
        || !file.flush() || !folder.load(file.fileName()))
        return 0;
    const QList<Quillon::MBoxEntry> entries = folder.entries();
    return entries.value(0).separatorSize() > 0 ? entries.size() : 0;
}

int appendMessage(const QString &fileName, const QByteArray &bytes, const Options &options)
{
    Quillon::MBox box;
    if (const int code = openFolder(box, fileName, options, Access::Write); code != Success)
        return code;
    auto message = std::make_shared<Vellum::Message>();
    message->setContent(bytes);
    message->parse();
    if (!box.appendMessage(message).isValid())
        return fail(Failure, QStringLiteral("the message is empty"));
    if (!box.save())
        return fail(Failure, QStringLiteral("%1: cannot be written").arg(fileName));
    return Success;
}

int appendParsed(const QString &fileName, const QByteArray &bytes, const Options &options)
{
    const bool created = !Quillon::fileExists(fileName);
    if (created && !createFolder(fileName))
        return fail(Failure, QStringLiteral("%1: cannot be created").arg(fileName));
    const int code = appendMessage(fileName, bytes, options);
    if (code != Success && created && Quillon::fileSize(fileName) == 0)
        Quillon::removeFile(fileName);
    return code;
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
    bytes = Vellum::CRLFtoLF(bytes);
    if (bytes.trimmed().isEmpty())
        return fail(Failure, QStringLiteral("the message is empty"));
    if (options.readOnly)
        return fail(Failure,
                    QStringLiteral("%1: not changed in read-only mode").arg(arguments.at(0)));
    // A saved mail that brings its separator line is stored as it is, that
    // line kept; it must hold one message, else the folder would get several.
    const qsizetype stored = storedMessageCount(bytes);
    if (stored > 1)
        return fail(Failure,
                    QStringLiteral("the message file holds %1 messages (use import)").arg(stored));
    return stored == 1 ? appendStoredMessages(arguments.at(0), {bytes}, options)
                       : appendParsed(arguments.at(0), bytes, options);
}

int importCommand(const QStringList &arguments, const Options &options)
{
    const QString &fileName = arguments.at(0);
    const QString &source = arguments.at(1);
    if (sameFile(fileName, source))
        return fail(Failure, QStringLiteral("%1: is the folder itself").arg(source));
    Options sourceOptions = options;
    sourceOptions.readOnly = true;
    Quillon::MBox box;
    QList<QByteArray> messages;
    if (const int code = openFolder(box, source, sourceOptions, Access::Read); code != Success)
        return code;
    if (!box.lock())
        return fail(Failure, QStringLiteral("%1: cannot be locked").arg(source));
    if (const int code = readStoredMessages(box, box.entries(), messages); code != Success)
        return code;
    box.unlock();
    if (options.readOnly)
        return fail(Failure, QStringLiteral("%1: not changed in read-only mode").arg(fileName));
    if (messages.isEmpty())
        return Success;
    return appendStoredMessages(fileName, messages, options);
}

int copyCommand(const QStringList &arguments, const Options &options)
{
    const QString &target = arguments.at(1);
    if (Quillon::fileExists(target))
        return fail(Failure, QStringLiteral("%1: exists already").arg(target));
    Quillon::MBox box;
    if (const int code = openFolder(box, arguments.at(0), options, Access::Read); code != Success)
        return code;
    const SlowWorkNotice notice(QStringLiteral("copying %1").arg(arguments.at(0)));
    if (!box.save(target))
        return fail(Failure, QStringLiteral("%1: cannot be written").arg(target));
    return Success;
}
