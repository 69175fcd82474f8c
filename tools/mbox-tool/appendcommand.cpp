#include "commands.h"
#include "console.h"
#include "files.h"
#include "progress.h"
#include "storedmessages.h"

#include <quillon/filenames.h>

#include <QTemporaryFile>

namespace {

// No name or "-" reads standard input; "./-" names a file.
bool readInput(const QString &fileName, QByteArray &bytes)
{
    QFile input;
    const bool opened = fileName.isEmpty() || isStandardInput(fileName)
        ? input.open(stdin, QIODevice::ReadOnly)
        : Quillon::FileNames::open(input, fileName, QIODevice::ReadOnly);
    if (!opened)
        return false;
    bytes = input.readAll();
    return input.error() == QFileDevice::NoError;
}

// A saved mail that brings its separator line, read as a folder of its own
// so that it is taken as import takes a message: its stored form, without
// the empty line that ends it. Empty, with count 0, when the bytes do not
// begin with a separator line, as a plain message does not; count tells how
// many messages they hold.
QByteArray storedForm(const QByteArray &bytes, qsizetype &count)
{
    count = 0;
    QTemporaryFile file;
    Quillon::MBox folder;
    folder.setReadOnly(true);
    if (!bytes.startsWith("From ") || !file.open() || file.write(bytes) != bytes.size()
        || !file.flush() || !folder.load(file.fileName()))
        return {};
    const QList<Quillon::MBoxEntry> entries = folder.entries();
    if (entries.value(0).separatorSize() == 0)
        return {};
    count = entries.size();
    return count == 1 ? folder.readStoredMessage(entries.constFirst()) : QByteArray();
}

int appendParsed(const QString &fileName, const QByteArray &bytes, const Options &options)
{
    return appendStoredMessages(fileName, options, [&bytes](Quillon::MBox &box) {
        auto message = std::make_shared<Vellum::Message>();
        message->setContent(bytes);
        message->parse();
        if (!box.appendMessage(message).isValid())
            return fail(Failure, QStringLiteral("the message is empty"));
        return int(Success);
    });
}

int appendStored(const QString &fileName, const QByteArray &stored, const Options &options)
{
    return appendStoredMessages(fileName, options, [&stored](Quillon::MBox &box) {
        box.appendStoredMessage(stored);
        if (box.error() != Quillon::MBox::NoError)
            return fail(
                Failure,
                QStringLiteral("the message cannot be appended: %1").arg(box.errorString()));
        return int(Success);
    });
}

} // namespace

int appendCommand(const QStringList &arguments, const Options &options)
{
    const QString messageFile = arguments.value(1);
    QByteArray bytes;
    if (!readInput(messageFile, bytes))
        return fail(Failure,
                    QStringLiteral("%1: cannot be read")
                        .arg(shownName(messageFile.isEmpty() ? QStringLiteral("-") : messageFile)));
    bytes = Vellum::CRLFtoLF(bytes);
    if (bytes.trimmed().isEmpty())
        return fail(Failure, QStringLiteral("the message is empty"));
    if (options.readOnly)
        return fail(Failure,
                    QStringLiteral("%1: not changed in read-only mode").arg(arguments.at(0)));
    // A saved mail that brings its separator line is stored as it is, that
    // line kept; it must hold one message, else the folder would get several.
    qsizetype count = 0;
    const QByteArray stored = storedForm(bytes, count);
    if (count > 1)
        return fail(Failure,
                    QStringLiteral("the message file holds %1 messages (use import)").arg(count));
    return count == 1 ? appendStored(arguments.at(0), stored, options)
                      : appendParsed(arguments.at(0), bytes, options);
}

int importCommand(const QStringList &arguments, const Options &options)
{
    const QString &fileName = arguments.at(0);
    const QString &source = arguments.at(1);
    // "-" is a folder read from standard input, through a copy of its own.
    const bool piped = isStandardInput(source);
    if (!piped && isDirectory(source))
        return importDirectory(fileName, source, options);
    if (!piped && sameFile(fileName, source))
        return fail(Failure, QStringLiteral("%1: is the folder itself").arg(source));
    if (options.readOnly)
        return fail(Failure, QStringLiteral("%1: not changed in read-only mode").arg(fileName));
    Options sourceOptions = options;
    sourceOptions.readOnly = true;
    Quillon::MBox box;
    if (const int code = openFolder(box, source, sourceOptions, Access::Read); code != Success)
        return code;
    if (box.entries().isEmpty())
        return Success;
    // One lock of the source for every read.
    if (!box.lock())
        return fail(Failure, QStringLiteral("%1: cannot be locked").arg(shownName(source)));
    return copyStoredMessages(box, box.entries(), fileName, options, shownName(source));
}

int copyCommand(const QStringList &arguments, const Options &options)
{
    const QString &target = arguments.at(1);
    if (fileExists(target))
        return fail(Failure, QStringLiteral("%1: exists already").arg(target));
    Quillon::MBox box;
    if (const int code = openFolder(box, arguments.at(0), options, Access::Read); code != Success)
        return code;
    const SlowWorkNotice notice(QStringLiteral("copying %1").arg(arguments.at(0)));
    if (!box.save(target))
        return fail(Failure, QStringLiteral("%1: cannot be written").arg(target));
    return Success;
}
