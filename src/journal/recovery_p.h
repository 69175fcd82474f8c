#ifndef QUILLON_RECOVERY_P_H
#define QUILLON_RECOVERY_P_H

#include <quillon/mbox.h>

QT_BEGIN_NAMESPACE
class QFile;
QT_END_NAMESPACE

namespace Quillon {

// Finishes a purge, or takes back the part of a save, that was interrupted
// (a kill, a crash, a power loss) in any process, from the journal it left
// beside the open folder or in the user's state directory (see
// saverecovery_p.h for the save). Of a purge, the stretch that the last
// record names is finished first: each of its units from where its hash
// proves it (its place, the journal's copy, its source), all of them proven
// before any is written; then the moves go on after it, whose sources no
// write has reached. A unit proven nowhere leaves the journal unapplied.
//
// NoError when the folder needs nothing more: no journal, the write set
// right, or a journal that belongs to another file or no longer fits this
// one, which is left as it is and not applied. Otherwise why the journal of
// this folder cannot be applied now (it cannot be read, the folder cannot be
// written, the mailbox is read-only, another writer holds the kernel lock),
// with the reason logged: the folder is then left as it is, and the journal
// with it. A read-only mailbox can finish nothing: it reads the folder as it
// is, saying so in the log.
struct InterruptedWrite
{
    MBox::Error error = MBox::NoError;
    QString journal; // the journal found, once one was
    // In words, the files at a journal's place that may not be trusted
    // (another user's, a link, a FIFO...), which are left alone; empty when
    // there are none.
    QString passedOver;
};
InterruptedWrite finishInterruptedWrite(QFile &folder, bool readOnly);

} // namespace Quillon

#endif
