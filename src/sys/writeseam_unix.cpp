/*
 * Makes the real file changes of WriteSeam and keeps the process-wide pointer that decides which
 * seam current() hands out; ScopedWriteSeam swaps that pointer for its scope. The involved method
 * is append(): it switches the descriptor to append mode, writes in parts and checks after each
 * part that its bytes still lie in one piece.
 */
#include "writeseam_p.h"

#include "descriptorio_p.h"
#include "filename_p.h"
#include "filesync_p.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quillon {

namespace {

WriteSeam *installedSeam = nullptr;

// Returns -1 on failure, which matches no expected end in append(), so nothing is cut off then.
qint64 sizeOf(int fd)
{
    struct stat status
    {
    };
    return ::fstat(fd, &status) == 0 ? qint64(status.st_size) : -1;
}

// Turns on append semantics for the descriptor for the guard's life.
class AppendMode
{
public:
    explicit AppendMode(int fd) : fd(fd), flags(::fcntl(fd, F_GETFL))
    {
        set = flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_APPEND) == 0;
    }
    ~AppendMode()
    {
        if (set)
            ::fcntl(fd, F_SETFL, flags);
    }
    Q_DISABLE_COPY_MOVE(AppendMode)

    bool isSet() const { return set; }

private:
    const int fd;
    const int flags;
    bool set = false;
};

} // namespace

WriteSeam::~WriteSeam() = default;

bool WriteSeam::write(int fd, const char *data, quint64 size, quint64 offset)
{
    return writeFully(fd, data, size, offset);
}

qint64 WriteSeam::append(int fd, const char *data, quint64 size)
{
    // The offset is learned from the first write, so there has to be one.
    Q_ASSERT(size > 0);
    const AppendMode appendMode(fd);
    if (!appendMode.isSet())
        return -1;
    qint64 start = -1;
    quint64 written = 0;
    while (written < size) {
        const ssize_t count = ::write(fd, data + written, size_t(size - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            // Kept because fstat() and ftruncate() may overwrite errno; a write of 0 bytes sets
            // none, hence EIO.
            const int error = count < 0 ? errno : EIO;
            // Only our own bytes are cut off: another writer's after them stay.
            if (start >= 0 && sizeOf(fd) == start + qint64(written))
                truncate(fd, quint64(start));
            errno = error;
            return -1;
        }
        // Each write lands at the end of the file, so the first one tells where the data begins.
        const qint64 end = qint64(::lseek(fd, 0, SEEK_CUR));
        if (start < 0)
            start = end - count;
        written += quint64(count);
        // With 100 bytes in the file and 30 to append, a first write of 20 ends at 120, so start
        // is 100. The next 10 must end at 130; an end of 135 means 5 foreign bytes lie between.
        if (end != start + qint64(written)) {
            // Another writer's bytes came between the parts of the write.
            errno = EAGAIN;
            return -1;
        }
    }
    return start;
}

bool WriteSeam::truncate(int fd, quint64 size)
{
    int result;
    do
        result = ::ftruncate(fd, off_t(size));
    while (result != 0 && errno == EINTR);
    return result == 0;
}

bool WriteSeam::syncData(int fd)
{
    return syncFileData(fd);
}

bool WriteSeam::syncDirectoryOf(const QString &filePath)
{
    // Qualified, as the bare name would find this method and call itself.
    return Quillon::syncDirectoryOf(filePath);
}

int WriteSeam::createFile(const QString &path, int flags, unsigned mode)
{
    const QByteArray native = nativeFileName(path);
    int descriptor;
    do
        descriptor = ::open(native.constData(), O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | flags,
                            mode_t(mode));
    while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

bool WriteSeam::removeFile(const QString &path)
{
    return ::unlink(nativeFileName(path).constData()) == 0;
}

WriteSeam &WriteSeam::current()
{
    static WriteSeam real;
    return installedSeam ? *installedSeam : real;
}

// Keeps the seam it replaces, so scopes nest if they end in reverse order; seam must outlive the
// scope, as only its address is held.
ScopedWriteSeam::ScopedWriteSeam(WriteSeam &seam) : previous(installedSeam)
{
    installedSeam = &seam;
}

ScopedWriteSeam::~ScopedWriteSeam()
{
    installedSeam = previous;
}

} // namespace Quillon
