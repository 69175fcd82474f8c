#ifndef QUILLON_PREFAULT_P_H
#define QUILLON_PREFAULT_P_H

#include <QtGlobal>

namespace Quillon {

// Ask the system to set up the pages of a range of a shared file mapping in
// one go, for reading or for writing, instead of one page fault per page as a
// move touches them. Only hints: where the system cannot, nothing changes.
void prefaultForReading(uchar *address, qint64 length);
void prefaultForWriting(uchar *address, qint64 length);

} // namespace Quillon

#endif
