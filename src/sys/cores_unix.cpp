/*
 * Counts the CPUs in the calling thread's affinity mask, falling back to 1.
 */
#include "cores_p.h"

#include <QtGlobal>

#include <sched.h>

namespace Quillon {

int availableCores()
{
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) != 0)
        return 1;
    return qMax(CPU_COUNT(&cores), 1);
}

} // namespace Quillon
