#ifndef QUILLON_PREFAULT_P_H
#define QUILLON_PREFAULT_P_H

#include <QtGlobal>

namespace Quillon {

// Asks the system to set up the pages of a fresh shared file mapping for
// writing in one go, instead of one page fault per page as a move touches
// them. Only a hint: where the system cannot, nothing changes.
void prefaultForWriting(uchar *mapping, qint64 length);

} // namespace Quillon

#endif
