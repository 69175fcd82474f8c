#ifndef QUILLON_KERNELLOCK_P_H
#define QUILLON_KERNELLOCK_P_H

#include <QtGlobal>

namespace Quillon {

// Holds the kernel's advisory write lock on the whole of an open file for the guard's life.
//
// It is the lock that other mail programs take on a folder beside their lock
// files, so that their writes and this library's do not interleave. It is
// never waited for without end: while another process holds it, a thread of
// the guard's own waits for it in the kernel, which wakes the wait the moment
// the holder lets go, so that even a holder that takes it again at once
// leaves it a chance at every release. After a few seconds the guard cancels
// that wait, gives up and says so.
class KernelLock
{
public:
    explicit KernelLock(int fd); // waits a few seconds at most, then gives up
    ~KernelLock(); // releases it
    Q_DISABLE_COPY_MOVE(KernelLock)

    bool isLocked() const;

private:
    const int fd;
    bool locked = false;
};

} // namespace Quillon

#endif
