#ifndef QUILLON_TESTS_OPENFILES_H
#define QUILLON_TESTS_OPENFILES_H

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <fcntl.h>

// The access modes (O_RDONLY, O_RDWR, ...) of this process's descriptors open
// on the file, read from /proc, so that a test can tell whether the library
// holds the mailbox file open and how.
inline QList<int> openAccessModes(const QString &path)
{
    const QString target = QFileInfo(path).canonicalFilePath();
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    QList<int> modes;
    for (const QString &fd :
         descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (target.isEmpty() || QFile::symLinkTarget(descriptors.filePath(fd)) != target)
            continue;
        QFile info(QStringLiteral("/proc/self/fdinfo/") + fd);
        if (!info.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : info.readAll().split('\n')) {
            if (line.startsWith("flags:"))
                modes.append(line.mid(6).trimmed().toInt(nullptr, 8) & O_ACCMODE);
        }
    }
    return modes;
}

// Whether openAccessModes can see anything here.
inline bool canSeeDescriptors()
{
    return QFileInfo::exists(QStringLiteral("/proc/self/fdinfo"));
}

#endif
