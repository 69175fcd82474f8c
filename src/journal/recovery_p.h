#ifndef QUILLON_RECOVERY_P_H
#define QUILLON_RECOVERY_P_H

#include "outcome_p.h"

#include <QString>

QT_BEGIN_NAMESPACE
class QFile;
QT_END_NAMESPACE

namespace Quillon {

// Settles the write to the open folder that was cut short (a kill, a crash,
// a power loss) in any process, from the journal it left beside the folder
// or in the user's state directory: finishes a purge, takes back the part of
// a save (see saverecovery_p.h). What a journal left in each state of a
// purge or a save leads to is in README.md of this folder.
//
// Success when the folder needs nothing more: no journal, the write set
// right, or a journal that belongs to another file or no longer fits this
// one, which is left as it is and not applied [J8]. The value then names,
// in words, the files at a journal's place that may not be trusted (another
// user's, a link, a FIFO...), which are left alone; empty when there are
// none. Otherwise why the journal of this folder cannot be applied now (a
// KernelLockError: another writer holds the kernel lock; an
// UnfinishedWriteError naming the journal that is kept: it cannot be read,
// the folder cannot be written), with the reason logged: the folder is then
// left as it is, and the journal with it. A read-only mailbox can finish
// nothing: it reads the folder as it is, saying so in the log.
Result<QString> settleInterruptedWrite(QFile &folder, bool readOnly);

} // namespace Quillon

#endif
