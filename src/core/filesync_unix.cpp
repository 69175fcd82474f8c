/*
 * Flushes a file's data, and separately the directory entry that names it, reporting any failure
 * as false.
 */
#include "filesync_p.h"

#include <QFile>
#include <QFileInfo>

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

bool syncDirectoryOf(const QString &filePath)
{
    // absolutePath() resolves a bare file name against the current directory, so there is a
    // directory to open.
    const QByteArray directory = QFile::encodeName(QFileInfo(filePath).absolutePath());
    const int fd = ::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

} // namespace Quillon
