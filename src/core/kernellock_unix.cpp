/*
 * Polls for the lock up to 100 times, 50 ms apart: some five seconds before giving up.
 */
#include "kernellock_p.h"

#include <fcntl.h>
#include <unistd.h>

namespace Quillon {

KernelLock::KernelLock(int fd) : fd(fd)
{
    // Zeroed l_start and l_len span the whole file; F_OFD_SETLK needs l_pid zero.
    struct flock request = {};
    request.l_type = F_WRLCK;
    request.l_whence = SEEK_SET;
    for (int attempt = 0; attempt < 100 && !locked; ++attempt) {
        locked = ::fcntl(fd, F_OFD_SETLK, &request) == 0;
        if (!locked)
            ::usleep(50000);
    }
}

KernelLock::~KernelLock()
{
    if (!locked)
        return;
    struct flock request = {};
    request.l_type = F_UNLCK;
    request.l_whence = SEEK_SET;
    ::fcntl(fd, F_OFD_SETLK, &request);
}

} // namespace Quillon
