#include "descriptorio_p.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace Quillon {

namespace {

// Moves all size bytes between the buffer and the file at offset with one of
// pread or pwrite.
// A transfer that moves nothing sets errno to nothingMoved: a read that
// finds the file ended early, a write that the system took no byte of.
template<typename Transfer, typename Buffer>
bool transferFully(Transfer transfer, int nothingMoved, int fd, Buffer data, quint64 size,
                   quint64 offset)
{
    while (size > 0) {
        const ssize_t done = transfer(fd, data, size_t(size), off_t(offset));
        if (done < 0 && errno == EINTR)
            continue;
        if (done == 0)
            errno = nothingMoved;
        if (done <= 0)
            return false;
        data += done;
        size -= quint64(done);
        offset += quint64(done);
    }
    return true;
}

} // namespace

bool readFully(int fd, char *data, quint64 size, quint64 offset)
{
    return transferFully(::pread, ENODATA, fd, data, size, offset);
}

bool writeFully(int fd, const char *data, quint64 size, quint64 offset)
{
    return transferFully(::pwrite, EIO, fd, data, size, offset);
}

qint64 readAt(int fd, char *data, quint64 size, quint64 offset)
{
    ssize_t got;
    do
        got = ::pread(fd, data, size_t(size), off_t(offset));
    while (got < 0 && errno == EINTR);
    return qint64(got);
}

int lastByteOf(int fd)
{
    struct stat status;
    char last = 0;
    if (::fstat(fd, &status) != 0 || status.st_size <= 0
        || !readFully(fd, &last, 1, quint64(status.st_size) - 1))
        return -1;
    return static_cast<unsigned char>(last);
}

} // namespace Quillon
