/*
 * Writes messages into a Maildir and reads a Maildir or a directory of .eml files back into a
 * folder. On export, each message is written whole under a unique name in tmp/, then given the
 * same name in new/, so that a reader of new/ does not meet half a message. On import, the files
 * of new/ and cur/ are merged into one list ordered by name before they are appended. The walk
 * over the messages and the appending are left to the shared message file functions.
 */
#include "commands.h"
#include "console.h"
#include "files.h"
#include "messagefiles.h"

#include <quillon/filenames.h>

#include <QDateTime>
#include <QFileInfo>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

const QStringList maildirParts
    = {QStringLiteral("tmp"), QStringLiteral("new"), QStringLiteral("cur")};

// "1766118000.P4242_N3.host": unique among the messages this process writes,
// and the process's id sets it apart from others writing in the same second.
QString uniqueName(qsizetype count)
{
    // A slash in the host name would split the path, and a colon begins the flags in a Maildir
    // file name, so both are written as octal escapes: "a:b" becomes "a\072b".
    QString host = QSysInfo::machineHostName();
    host.replace(QLatin1Char('/'), QLatin1String("\\057"));
    host.replace(QLatin1Char(':'), QLatin1String("\\072"));
    return QStringLiteral("%1.P%2_N%3.%4")
        .arg(QDateTime::currentSecsSinceEpoch())
        .arg(::getpid())
        .arg(count)
        .arg(host.isEmpty() ? QStringLiteral("localhost") : host);
}

// The directory itself comes first, as its three parts are made inside it; the first failure ends
// the work and leaves what was made before it.
int makeMaildir(const QString &directory)
{
    if (const int code = makeDirectory(directory); code != Success)
        return code;
    for (const QString &part : maildirParts) {
        if (const int code = makeDirectory(directory + QLatin1Char('/') + part); code != Success)
            return code;
    }
    return Success;
}

// Gives the whole file in tmp/ its name in new/, never over another message.
int deliver(const QString &written, const QString &delivered)
{
    const QByteArray from = Quillon::FileNames::encodeName(written);
    const QByteArray to = Quillon::FileNames::encodeName(delivered);
    // link() fails with EEXIST when the name is taken, where rename() would replace the other
    // message.
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return Success;
    }
    // A file system without hard links: a rename, while nothing has the name.
    int error = errno;
    // errno is kept in a variable because the calls that follow may change it. EEXIST skips the
    // rename, so the message already there stays.
    if (error != EEXIST && !fileExists(delivered)) {
        if (::rename(from.constData(), to.constData()) == 0)
            return Success;
        error = errno;
    }
    ::unlink(from.constData());
    return fail(Failure,
                QStringLiteral("%1: cannot be delivered: %2")
                    .arg(delivered, QString::fromLocal8Bit(std::strerror(error))));
}

class MaildirWriter
{
public:
    explicit MaildirWriter(const QString &directory) : directory(directory) { }

    int operator()(const MessageInfo &, const QByteArray &text)
    {
        // Counted up before the write, so two messages written within one second still differ, as
        // N1 and N2.
        const QString name = uniqueName(++count);
        const QString written = directory + QStringLiteral("/tmp/") + name;
        if (const int code = writeNewFile(written, text); code != Success)
            return code;
        if (const int code = deliver(written, directory + QStringLiteral("/new/") + name);
            code != Success)
            return code;
        // Synced after the delivery, because that is what makes the entry in new/.
        return syncDirectory(directory + QStringLiteral("/new"));
    }

private:
    QString directory;
    qsizetype count = 0;
};

// tmp/ is not asked for; a directory that lacks cur/ or new/ is taken for one of .eml files.
bool isMaildir(const QString &directory)
{
    return isDirectory(directory + QStringLiteral("/cur"))
        && isDirectory(directory + QStringLiteral("/new"));
}

QString baseName(const QString &path)
{
    // Without a slash lastIndexOf() gives -1, so mid(0) returns the whole path.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

int importMaildir(const QString &fileName, const QString &source, const Options &options)
{
    QStringList files;
    const auto any = [](const QString &) {
        return true;
    };
    for (const QString &part : {QStringLiteral("new"), QStringLiteral("cur")}) {
        if (const int code = filesIn(source + QLatin1Char('/') + part, any, files); code != Success)
            return code;
    }
    // Their names begin with the time of delivery: in order by name, a
    // message read meanwhile and moved to cur/ keeps its place.
    std::stable_sort(files.begin(), files.end(), [](const QString &one, const QString &other) {
        return namedBefore(baseName(one), baseName(other));
    });
    return importMessageFiles(fileName, files, options);
}

} // namespace

int exportToMaildir(const QStringList &arguments, const Options &options)
{
    return exportMessageFiles(
        arguments, options, options.maildir,
        [&options](const QList<MessageInfo> &) { return makeMaildir(options.maildir); },
        MaildirWriter(options.maildir));
}

int importDirectory(const QString &fileName, const QString &source, const Options &options)
{
    if (isMaildir(source))
        return importMaildir(fileName, source, options);
    return importEmlDirectory(fileName, source, options);
}
