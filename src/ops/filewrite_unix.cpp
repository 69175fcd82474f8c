/*
 * Appends data to an open file through its descriptor and cuts the file back when an append stops
 * partway. Append mode is switched on for the duration of the call, and the offset after each
 * write shows where the data landed. After a failed write, the part already written is removed
 * only if the file still ends with it, so bytes from another writer are not cut off. Failures come
 * back as -1 with errno set.
 */
#include "filewrite_p.h"

#include "logging_p.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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

// Turns on append semantics for the descriptor for the guard's life.
class AppendMode
{
public:
    explicit AppendMode(int fd) : fd(fd), flags(fcntl(fd, F_GETFL))
    {
        set = flags >= 0 && fcntl(fd, F_SETFL, flags | O_APPEND) == 0;
    }
    ~AppendMode()
    {
        // Puts back the flags as first read, so a descriptor already in append mode stays in it.
        if (set)
            fcntl(fd, F_SETFL, flags);
    }
    Q_DISABLE_COPY_MOVE(AppendMode)

    bool isSet() const { return set; }

private:
    const int fd;
    const int flags;
    bool set = false;
};

} // namespace

qint64 appendToFile(QFile &file, QByteArrayView data)
{
    // With no data the loop would not run, and the -1 in start would look like a failure.
    Q_ASSERT(!data.isEmpty());
    const int fd = file.handle();
    const AppendMode appendMode(fd);
    if (!appendMode.isSet()) {
        // Logging may change errno, so it is kept aside for the caller.
        const int error = errno;
        logFailure(file, "Cannot append to", sizeOf(fd), error);
        errno = error;
        return -1;
    }

    qint64 start = -1;
    qint64 written = 0;
    int error = 0;
    while (written < data.size()) {
        const ssize_t count = ::write(fd, data.data() + written, size_t(data.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            // A write that returns 0 sets no errno, so EIO stands in.
            error = count < 0 ? errno : EIO;
            logFailure(file, "Write failed in", start < 0 ? sizeOf(fd) : start + written, error);
            break;
        }
        // Each write lands at the end of the file, so the first one tells where the data begins.
        const qint64 end = qint64(lseek(fd, 0, SEEK_CUR));
        if (start < 0)
            start = end - count;
        written += count;
        // With start 1000 and 40 of 100 bytes written, 10 foreign bytes make the second write end
        // at 1110, not 1100. The data is then split, and cutting back to start would drop the
        // foreign bytes, so all of it stays.
        if (end != start + written) {
            qCDebug(QUILLON_MBOX_LOG) << "Another writer's bytes came between the parts of a write"
                                      << "to" << file.fileName() << "at offset" << start;
            errno = EAGAIN;
            return -1;
        }
    }
    if (written == data.size())
        return start;
    if (start >= 0)
        takeBackWrite(file, start, written);
    errno = error;
    return -1;
}

void takeBackWrite(QFile &file, qint64 start, qint64 size)
{
    if (sizeOf(file.handle()) == start + size) {
        cutFileBack(file, start);
        return;
    }
    qCDebug(QUILLON_MBOX_LOG) << "Cannot take back the" << size << "bytes written to"
                              << file.fileName() << "at offset" << start
                              << ": another writer's bytes follow them";
}

bool cutFileBack(QFile &file, qint64 size)
{
    int result = 0;
    do
        result = ftruncate(file.handle(), off_t(size));
    while (result != 0 && errno == EINTR);
    if (result == 0)
        return true;
    logFailure(file, "Cannot cut", size, errno);
    return false;
}

quint64 fileSizeLimit()
{
    rlimit limit {};
    // 0 means no limit, or one that cannot be read.
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 0;
    return quint64(limit.rlim_cur);
}

} // namespace Quillon
