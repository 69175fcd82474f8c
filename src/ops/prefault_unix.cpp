#include "prefault_p.h"

#include <sys/mman.h>
#include <unistd.h>

namespace Quillon {

void prefaultForWriting(uchar *mapping, qint64 length)
{
#ifdef MADV_POPULATE_WRITE
    // A mapping need not begin on a page; the advice must.
    const quintptr pageSize = quintptr(sysconf(_SC_PAGESIZE));
    const quintptr start = quintptr(mapping) & ~(pageSize - 1);
    madvise(reinterpret_cast<void *>(start), size_t(quintptr(mapping) + quintptr(length) - start),
            MADV_POPULATE_WRITE);
#else
    Q_UNUSED(mapping);
    Q_UNUSED(length);
#endif
}

} // namespace Quillon
