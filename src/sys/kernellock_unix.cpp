#include "kernellock_p.h"

#include "filename_p.h"
#include "logging_p.h"

#include <QString>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace Quillon {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds giveUpAfter(5000);

// Locks of an open file description conflict with the record locks that other
// programs take through fcntl or lockf, and unlike those they are not dropped
// when this process closes some other descriptor of the same file.
#ifdef F_OFD_SETLK
constexpr int setLockCommand = F_OFD_SETLK;
constexpr int waitForLockCommand = F_OFD_SETLKW;
#else
constexpr int setLockCommand = F_SETLK;
constexpr int waitForLockCommand = F_SETLKW;
#endif

bool setWholeFileLock(int fd, int command, short type)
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
        result = fcntl(fd, command, &lock);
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

// A blocking wait for the lock, on a thread of its own so that it can be
// given up at the deadline. The kernel wakes a blocked waiter the moment the
// holder lets go, where a poller sees a free moment only by luck and loses
// every one to a holder that takes the lock again at once.
struct LockWait
{
    explicit LockWait(int fd) : fd(fd) { }

    const int fd;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    int error = 0; // once done: 0 when the lock is taken, else the errno of the wait
};

void *waitForLock(void *argument)
{
    auto *wait = static_cast<LockWait *>(argument);
    // The blocking fcntl is the thread's only cancellation point: cancelled
    // there, the kernel has not granted the lock. Once it returns, nothing
    // may cancel the thread before it has told what it holds.
    const bool locked = setWholeFileLock(wait->fd, waitForLockCommand, F_WRLCK);
    const int error = locked ? 0 : errno;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    {
        const std::lock_guard<std::mutex> guard(wait->mutex);
        wait->done = true;
        wait->error = error;
    }
    wait->finished.notify_one();
    return nullptr;
}

// Starts the waiting thread with every signal blocked, so that none of the
// caller's signals is delivered to it.
bool startWaiting(pthread_t *thread, LockWait *wait)
{
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const int result = pthread_create(thread, nullptr, &waitForLock, wait);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return result == 0;
}

// Waits on a thread of its own until the lock is taken or the deadline has
// passed; returns 0 once taken, else the errno that stopped it (ETIMEDOUT
// for the deadline), and nothing when no thread could be started. A wait
// given up is cancelled and joined: no thread is left behind that could take
// the lock later without anyone knowing.
std::optional<int> waitOnThread(int fd, Clock::time_point deadline)
{
    LockWait wait(fd);
    pthread_t thread;
    if (!startWaiting(&thread, &wait))
        return std::nullopt;
    bool done = false;
    {
        std::unique_lock<std::mutex> guard(wait.mutex);
        done = wait.finished.wait_until(guard, deadline, [&wait] { return wait.done; });
    }
    if (!done)
        pthread_cancel(thread);
    void *result = nullptr;
    pthread_join(thread, &result);
    if (result == PTHREAD_CANCELED) {
        // A C library whose cancellation can act just after the kernel
        // granted the lock would leave it held; this description held none
        // when the wait began, or the first try would have taken it.
        setWholeFileLock(fd, setLockCommand, F_UNLCK);
        return ETIMEDOUT;
    }
    Q_ASSERT(wait.done);
    return wait.error;
}

// Without a thread to wait on (the process is out of them), tries again and
// again, soon at first and then every few milliseconds.
int pollUntil(int fd, Clock::time_point deadline)
{
    std::chrono::milliseconds interval(1);
    for (;;) {
        if (setWholeFileLock(fd, setLockCommand, F_WRLCK))
            return 0;
        const int error = errno;
        if (!heldByAnother(error))
            return error;
        if (Clock::now() >= deadline)
            return ETIMEDOUT;
        std::this_thread::sleep_for(interval);
        interval = std::min(interval * 2, std::chrono::milliseconds(8));
    }
}

// Takes the lock, waiting up to the bound while another holds it; returns 0
// once taken, else the errno that stopped it (ETIMEDOUT for the bound).
int takeWithin(int fd, std::chrono::milliseconds bound)
{
    const Clock::time_point deadline = Clock::now() + bound;
    if (setWholeFileLock(fd, setLockCommand, F_WRLCK))
        return 0;
    const int error = errno;
    if (!heldByAnother(error))
        return error;
    const std::optional<int> waited = waitOnThread(fd, deadline);
    return waited ? *waited : pollUntil(fd, deadline);
}

} // namespace

KernelLock::KernelLock(int fd) : fd(fd)
{
    const int error = takeWithin(fd, giveUpAfter);
    locked = error == 0;
    if (error == ETIMEDOUT)
        qCDebug(QUILLON_MBOX_LOG) << "Gave up waiting for the kernel's write lock on"
                                  << fileNameOf(fd) << "after" << giveUpAfter.count()
                                  << "ms: another process holds it";
    else if (error != 0)
        qCDebug(QUILLON_MBOX_LOG) << "Cannot take the kernel's write lock on" << fileNameOf(fd)
                                  << std::strerror(error);
}

KernelLock::~KernelLock()
{
    if (locked && !setWholeFileLock(fd, setLockCommand, F_UNLCK))
        qCDebug(QUILLON_MBOX_LOG) << "Cannot release the kernel's write lock on" << fileNameOf(fd)
                                  << std::strerror(errno);
}

bool KernelLock::isLocked() const
{
    return locked;
}

} // namespace Quillon
