/*
 * Passes page set-up hints for a mapped range to madvise where the system headers define the
 * populate advice, and does nothing elsewhere; the result is ignored, since the move works without
 * it.
 */
#include "prefault_p.h"

#include <sys/mman.h>
#include <unistd.h>

namespace Quillon {

namespace {

void prefault(uchar *address, qint64 length, int advice)
{
    // The advice must begin on a page; the range need not.
    const quintptr pageSize = quintptr(sysconf(_SC_PAGESIZE));
    // With 4096-byte pages, address 0x5010 and length 100 give start 0x5000 and length 116.
    const quintptr start = quintptr(address) & ~(pageSize - 1);
    madvise(reinterpret_cast<void *>(start), size_t(quintptr(address) + quintptr(length) - start),
            advice);
}

} // namespace

void prefaultForReading(uchar *address, qint64 length)
{
#ifdef MADV_POPULATE_READ
    prefault(address, length, MADV_POPULATE_READ);
#else
    Q_UNUSED(address);
    Q_UNUSED(length);
#endif
}

void prefaultForWriting(uchar *address, qint64 length)
{
#ifdef MADV_POPULATE_WRITE
    prefault(address, length, MADV_POPULATE_WRITE);
#else
    Q_UNUSED(address);
    Q_UNUSED(length);
#endif
}

} // namespace Quillon
