#ifndef QUILLON_KERNELLOCK_P_H
#define QUILLON_KERNELLOCK_P_H

#include <QtGlobal>

namespace Quillon {

// Holds the kernel's advisory write lock on the whole of an open file for the guard's life.
//
// It is the lock that other mail programs take on a folder beside their lock
// files, so that their writes and this library's do not interleave. It is
// never waited for without end: while another process holds it, taking it is
// retried for a few seconds, and then the guard gives up and says so.
class KernelLock
{
public:
    explicit KernelLock(int fd); // bounded retries (a few seconds in all), then gives up
    ~KernelLock(); // releases it
    Q_DISABLE_COPY_MOVE(KernelLock)

    bool isLocked() const;

private:
    const int fd;
    bool locked = false;
};

} // namespace Quillon

#endif
