#include "foldercopy_p.h"
#include "fromquoting_p.h"
#include "logging_p.h"
#include "mbox_p.h"
#include "separatorline_p.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace Quillon {

namespace {

// A name as the caller may give it: a path, relative or absolute, or a file: URL.
QString localPath(const QString &name)
{
    if (name.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        const QString path = QUrl(name).toLocalFile();
        if (!path.isEmpty())
            return path;
    }
    return name;
}

bool isSameFile(const QString &path, const QString &otherPath)
{
    const QFileInfo info(path);
    const QFileInfo otherInfo(otherPath);
    if (info.exists() && otherInfo.exists())
        return info.canonicalFilePath() == otherInfo.canonicalFilePath();
    return QDir::cleanPath(info.absoluteFilePath())
        == QDir::cleanPath(otherInfo.absoluteFilePath());
}

// Writes all of data at the device's position; false on any error or short write.
bool writeAll(QFile &file, const QByteArray &data)
{
    qint64 written = 0;
    while (written < data.size()) {
        const qint64 count = file.write(data.constData() + written, data.size() - written);
        if (count <= 0)
            return false;
        written += count;
    }
    return file.flush();
}

// Appends data at offset end, or leaves the file at size end.
bool writeAtEnd(QFile &file, qint64 end, const QByteArray &data)
{
    if (file.seek(end) && writeAll(file, data))
        return true;
    qCDebug(QUILLON_MBOX_LOG) << "Write failed in" << file.fileName() << "at offset" << end
                              << file.errorString();
    if (!file.resize(end))
        qCDebug(QUILLON_MBOX_LOG) << "Cannot cut" << file.fileName() << "back to offset" << end
                                  << file.errorString();
    return false;
}

} // namespace

MBoxEntry MBox::appendMessage(const Vellum::Message::Ptr &message)
{
    const QByteArray text
        = message ? quoteFromLines(message->encodedContent(Vellum::NewlineLF)) : QByteArray();
    if (text.isEmpty()) {
        qCDebug(QUILLON_MBOX_LOG) << "Message added to folder `" << d->mboxFile.fileName()
                                  << "' contains no data. Ignoring it.";
        return MBoxEntry();
    }

    qsizetype position = d->appendBuffer.size();
    if (position == 0) {
        if (d->mboxFile.size() > 0) {
            d->appendBuffer += '\n';
            position = 1;
        }
    } else if (position >= 2 && !d->appendBuffer.endsWith('\n')) {
        d->appendBuffer += "\n\n";
        position += 2;
    }

    const QByteArray separator = composeSeparator(text);
    d->appendBuffer += separator;
    d->appendBuffer += text;
    d->appendBuffer += text.endsWith('\n') ? "\n" : "\n\n";

    const MBoxEntry entry = MBoxPrivate::makeEntry(d->knownFileSize + quint64(position),
                                                   quint64(separator.size()), quint64(text.size()));
    d->entryList.append(entry);
    return entry;
}

bool MBox::save(const QString &fileName)
{
    if (fileName.isEmpty() || isSameFile(localPath(fileName), d->mboxFile.fileName()))
        return d->saveToOwnFile();
    return d->saveToOtherFile(localPath(fileName));
}

bool MBoxPrivate::saveToOwnFile()
{
    if (readOnly)
        return false;
    if (appendBuffer.isEmpty())
        return true;
    if (!mailbox->lock())
        return false;
    if (readOnly) {
        mailbox->unlock();
        return false;
    }

    // The file's real end, which another program may have moved since the
    // load; the pending entries then follow their messages there.
    const qint64 end = mboxFile.size();
    if (!writeAtEnd(mboxFile, end, appendBuffer)) {
        mailbox->unlock();
        return false;
    }
    rebasePendingEntries(quint64(end));
    appendBuffer.clear();
    knownFileSize = quint64(mboxFile.size());
    return mailbox->unlock();
}

bool MBoxPrivate::saveToOtherFile(const QString &fileName)
{
    // The copy reads through a descriptor of its own: mboxFile may be open under a held lock.
    keepLockFresh();
    return writeFolderCopy(mboxFile.fileName(), fileName, appendBuffer,
                           [this] { keepLockFresh(); });
}

} // namespace Quillon
