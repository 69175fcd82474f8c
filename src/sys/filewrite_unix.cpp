#include "filewrite_p.h"

#include "filesystem_p.h"
#include "logging_p.h"
#include "writeseam_p.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quillon {

namespace {

void logFailure(const QFile &file, const char *what, qint64 offset, int error)
{
    qCDebug(QUILLON_MBOX_LOG) << what << file.fileName() << "at offset" << offset
                              << std::strerror(error);
}

qint64 sizeOf(int fd)
{
    struct stat status
    {
    };
    return fstat(fd, &status) == 0 ? qint64(status.st_size) : -1;
}

} // namespace

Result<quint64> appendToFile(QFile &file, QByteArrayView data)
{
    Q_ASSERT(!data.isEmpty());
    const int fd = file.handle();
    const qint64 sizeBefore = sizeOf(fd);
    const qint64 start = WriteSeam::current().append(fd, data.data(), quint64(data.size()));
    if (start >= 0)
        return quint64(start);
    const int error = errno;
    if (error == EAGAIN)
        qCDebug(QUILLON_MBOX_LOG) << "Another writer's bytes came between the parts of a write"
                                  << "to" << file.fileName();
    else
        logFailure(file, "Write failed in", sizeBefore, error);
    // What of the data the append cut off again is cut on disk too before the
    // caller's journal goes: the page cache may write back the part and drop
    // an unsynced cut [J7].
    WriteSeam::current().syncData(fd);
    return Outcome::failure(MBox::WriteError, systemErrorString(error), error);
}

void takeBackWrite(QFile &file, qint64 start, qint64 size)
{
    if (sizeOf(file.handle()) == start + size) {
        // On disk before the caller's journal goes [J7].
        if (cutFileBack(file, start))
            WriteSeam::current().syncData(file.handle());
        return;
    }
    qCDebug(QUILLON_MBOX_LOG) << "Cannot take back the" << size << "bytes written to"
                              << file.fileName() << "at offset" << start
                              << ": another writer's bytes follow them";
}

bool cutFileBack(QFile &file, qint64 size)
{
    if (WriteSeam::current().truncate(file.handle(), quint64(size)))
        return true;
    logFailure(file, "Cannot cut", size, errno);
    return false;
}

quint64 fileSizeLimit()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 0;
    return quint64(limit.rlim_cur);
}

} // namespace Quillon
