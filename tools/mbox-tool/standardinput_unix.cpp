/*
 * Spools standard input into a file without a name, so that code which needs a path can open it.
 * The file is made first, then filled block by block until the end of input. Each step reports
 * failure through errno, which reaches the caller unchanged.
 */
#include "standardinput.h"

#include <QByteArray>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Unnamed, so that nothing is left behind however the process ends. A file
// system without O_TMPFILE gets the copy in memory instead.
int unnamedFile()
{
    const char *directory = std::getenv("TMPDIR");
    const int descriptor = ::open(directory && *directory ? directory : "/tmp",
                                  O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (descriptor >= 0)
        return descriptor;
    // Tried after any failed open, a missing directory included; errno is then the one set here.
    return ::memfd_create("mbox-tool standard input", MFD_CLOEXEC);
}

bool writeAll(int descriptor, const char *data, ssize_t size)
{
    // A write may take less than asked: 300000 of 1048576 bytes leave 748576 for the next turn.
    while (size > 0) {
        const ssize_t written = ::write(descriptor, data, size_t(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A write of 0 bytes sets no errno, and the caller needs a reason.
            if (written == 0)
                errno = ENOSPC;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

bool copyInput(int descriptor)
{
    constexpr size_t blockSize = 1 << 20;
    QByteArray block(qsizetype(blockSize), Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, block.data(), blockSize);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (!writeAll(descriptor, block.constData(), got))
            return false;
    }
}

} // namespace

bool spoolStandardInput(QString &path)
{
    const int descriptor = unnamedFile();
    if (descriptor < 0)
        return false;
    if (!copyInput(descriptor)) {
        // Kept aside because close may overwrite errno.
        const int error = errno;
        ::close(descriptor);
        errno = error;
        return false;
    }
    // Left open: the file lives while the descriptor does.
    path = QStringLiteral("/proc/self/fd/%1").arg(descriptor);
    return true;
}
