#include "mbox_p.h"

namespace Quillon {

bool MBox::purge(const QList<MBoxEntry> &, QList<QPair<MBoxEntry, MBoxEntry>> *)
{
    return false;
}

} // namespace Quillon
