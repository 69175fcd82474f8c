#include "storedmessages.h"

#include "choice.h"
#include "console.h"
#include "filename_p.h"
#include "namedfile_p.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool endsWithEmptyLine(const QByteArray &bytes)
{
    return bytes.endsWith("\n\n") || bytes.endsWith("\n\r\n");
}

// What goes between the folder's last byte and the first appended one, so
// that every separator line follows an empty line.
QByteArray gapAfter(const QByteArray &tail, qint64 size)
{
    if (size == 0 || endsWithEmptyLine(tail))
        return {};
    return tail.endsWith('\n') ? QByteArray("\n") : QByteArray("\n\n");
}

QByteArray joined(const QList<QByteArray> &messages)
{
    QByteArray bytes;
    for (const QByteArray &message : messages) {
        bytes += message;
        bytes += gapAfter(message.right(3), message.size());
    }
    return bytes;
}

bool writeSynced(QFile &file, qint64 at, const QByteArray &bytes)
{
    if (!file.seek(at) || file.write(bytes) != bytes.size() || !file.flush()
        || ::fsync(file.handle()) != 0)
        return false;
    return file.seek(at) && file.read(bytes.size()) == bytes;
}

int appendLocked(const QString &target, const QByteArray &bytes)
{
    Quillon::NamedFile file(target);
    if (!file.open(QIODevice::ReadWrite))
        return fail(Failure,
                    QStringLiteral("%1: cannot be written: %2").arg(target, file.errorString()));
    const qint64 size = file.size();
    const QByteArray tail = file.seek(qMax<qint64>(0, size - 3)) ? file.read(3) : QByteArray();
    if (writeSynced(file, size, gapAfter(tail, size) + bytes))
        return Success;
    const QString reason = file.errorString();
    file.resize(size);
    return fail(Failure, QStringLiteral("%1: cannot be written: %2").arg(target, reason));
}

} // namespace

int readStoredMessages(const Quillon::MBox &box, const QList<Quillon::MBoxEntry> &chosen,
                       QList<QByteArray> &messages)
{
    const QList<Quillon::MBoxEntry> entries = box.entries();
    Quillon::NamedFile file(box.fileName());
    if (!file.open(QIODevice::ReadOnly))
        return fail(
            Failure,
            QStringLiteral("%1: cannot be read: %2").arg(box.fileName(), file.errorString()));
    for (const Quillon::MBoxEntry &entry : chosen) {
        const qsizetype index = entries.indexOf(entry);
        Q_ASSERT(index >= 0);
        if (entry.separatorSize() == 0)
            return fail(Failure,
                        QStringLiteral("%1: message %2 is text before the first separator line")
                            .arg(box.fileName())
                            .arg(index + 1));
        const quint64 end = index + 1 < entries.size() ? entries.at(index + 1).messageOffset()
                                                       : quint64(file.size());
        const qint64 length = qint64(end - entry.messageOffset());
        QByteArray bytes;
        if (file.seek(qint64(entry.messageOffset())))
            bytes = file.read(length);
        if (bytes.size() != length)
            return fail(
                Failure,
                QStringLiteral("%1: message %2 cannot be read").arg(box.fileName()).arg(index + 1));
        if (!bytes.endsWith('\n'))
            bytes += '\n';
        messages.append(bytes);
    }
    return Success;
}

int appendStoredMessages(const QString &target, const QList<QByteArray> &messages,
                         const Options &options)
{
    const bool created = !Quillon::fileExists(target);
    if (created && !createFolder(target))
        return fail(Failure, QStringLiteral("%1: cannot be created").arg(target));
    Quillon::MBox box;
    int code = openFolderWaiting(box, target, options, Access::Write);
    if (code == Success && !box.lock())
        code = fail(Failure, QStringLiteral("%1: cannot be locked").arg(target));
    if (code == Success)
        code = appendLocked(target, joined(messages));
    if (box.locked() && !box.unlock() && code == Success)
        code = fail(
            Failure,
            QStringLiteral("%1: its lock was broken while the messages were written").arg(target));
    if (code != Success && created && Quillon::fileSize(target) == 0)
        Quillon::removeFile(target);
    return code;
}

bool createFolder(const QString &fileName)
{
    const int descriptor = ::open(Quillon::nativeFileName(fileName).constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return false;
    ::close(descriptor);
    return true;
}

bool sameFile(const QString &first, const QString &second)
{
    struct stat one
    {
    };
    struct stat other
    {
    };
    return ::stat(Quillon::nativeFileName(first).constData(), &one) == 0
        && ::stat(Quillon::nativeFileName(second).constData(), &other) == 0
        && one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}
