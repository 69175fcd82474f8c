#ifndef QUILLON_CORES_P_H
#define QUILLON_CORES_P_H

namespace Quillon {

// The processor cores this process may run on: its affinity mask, which a
// container or taskset narrows below the machine's count. At least 1.
int availableCores();

} // namespace Quillon

#endif
