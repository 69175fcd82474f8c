/*
 * Waits for a file's data or its directory's entries to reach the disk, or merely starts the
 * writing. A failed wait comes back as false; a failed hint is dropped.
 */
#include "filesync_p.h"

#include "filename_p.h"

#include <QDir>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Quillon {

bool syncFileData(int fd)
{
    int result;
    do
        result = ::fdatasync(fd);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

void startWriteBack(int fd, quint64 offset, quint64 size)
{
#ifdef SYNC_FILE_RANGE_WRITE
    ::sync_file_range(fd, off64_t(offset), off64_t(size), SYNC_FILE_RANGE_WRITE);
#else
    Q_UNUSED(fd);
    Q_UNUSED(offset);
    Q_UNUSED(size);
#endif
}

bool syncDirectoryOf(const QString &filePath)
{
    // cleanPath takes the last component away as text: for /mail/inbox, /mail/inbox/.. becomes
    // /mail.
    const QByteArray directory
        = nativeFileName(QDir::cleanPath(absoluteFileName(filePath) + QStringLiteral("/..")));
    const int fd = ::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

} // namespace Quillon
