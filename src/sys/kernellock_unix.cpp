#include "kernellock_p.h"

#include "filename_p.h"
#include "logging_p.h"

#include <QDeadlineTimer>
#include <QString>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace Quillon {

namespace {

constexpr int retryIntervalMs = 50;
constexpr int giveUpAfterMs = 5000;

// Locks of an open file description conflict with the record locks that other
// programs take through fcntl or lockf, and unlike those they are not dropped
// when this process closes some other descriptor of the same file.
#ifdef F_OFD_SETLK
constexpr int setLockCommand = F_OFD_SETLK;
#else
constexpr int setLockCommand = F_SETLK;
#endif

bool setWholeFileLock(int fd, short type)
{
    struct flock lock
    {
    };
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0; // to the end of the file, however far it grows
    int result = 0;
    do
        result = fcntl(fd, setLockCommand, &lock);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

bool heldByAnother(int error)
{
    return error == EAGAIN || error == EACCES;
}

// The file a descriptor names, for the debug messages.
QString fileNameOf(int fd)
{
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    char target[4096];
    const ssize_t length = readlink(link.constData(), target, sizeof target);
    if (length <= 0)
        return QStringLiteral("descriptor %1").arg(fd);
    return fileNameFromNative(QByteArrayView(target, qsizetype(length)));
}

} // namespace

KernelLock::KernelLock(int fd) : fd(fd)
{
    const QDeadlineTimer deadline(giveUpAfterMs);
    for (;;) {
        if (setWholeFileLock(fd, F_WRLCK)) {
            locked = true;
            return;
        }
        const int error = errno;
        if (!heldByAnother(error)) {
            qCDebug(QUILLON_MBOX_LOG) << "Cannot take the kernel's write lock on" << fileNameOf(fd)
                                      << std::strerror(error);
            return;
        }
        if (deadline.hasExpired()) {
            qCDebug(QUILLON_MBOX_LOG)
                << "Gave up waiting for the kernel's write lock on" << fileNameOf(fd) << "after"
                << giveUpAfterMs << "ms: another process holds it";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(retryIntervalMs));
    }
}

KernelLock::~KernelLock()
{
    if (locked && !setWholeFileLock(fd, F_UNLCK))
        qCDebug(QUILLON_MBOX_LOG) << "Cannot release the kernel's write lock on" << fileNameOf(fd)
                                  << std::strerror(errno);
}

bool KernelLock::isLocked() const
{
    return locked;
}

} // namespace Quillon
