#ifndef QUILLON_KERNELLOCK_P_H
#define QUILLON_KERNELLOCK_P_H

#include <QtGlobal>

namespace Quillon {

// Holds the kernel's advisory write lock on the whole of an open file for the guard's life.
class KernelLock
{
public:
    explicit KernelLock(int fd);
    ~KernelLock();
    Q_DISABLE_COPY_MOVE(KernelLock)

    bool isLocked() const { return locked; }

private:
    int fd;
    bool locked = false;
};

} // namespace Quillon

#endif
