#ifndef QUILLON_SAVERECOVERY_P_H
#define QUILLON_SAVERECOVERY_P_H

#include "folderstate_p.h"
#include "outcome_p.h"

QT_BEGIN_NAMESPACE
class QFile;
QT_END_NAMESPACE

namespace Quillon {

class Journal;

// The states of a save and what each leaves: README.md of this folder.
//
// Sets right the folder of a save that was cut short (a kill, a crash, a
// power loss, whose pages of the save that never reached the disk read as
// zero bytes and are taken out with the rest of its part), from
// the save's record that the journal holds (or the MoveAfterSave record an
// earlier lock made of it), under the kernel lock: takes out
// the part of the save that reached the file, and nothing but bytes proven
// to be that part. Messages that another program wrote after the part are
// kept and moved down over it. A folder that no longer shows what the save
// wrote (cut below it, other bytes after its part, a record that does not
// fit) is left as it is, with a warning, and the journal with it, for
// mbox-tool check to report: it is no reason to refuse the folder. An
// UnfinishedWriteError only when the folder cannot be set right now (it
// cannot be read, written or cut, the journal cannot be rewritten or removed).
Outcome settleInterruptedSave(QFile &folder, Journal &journal, const FolderState &now);

// For a read-only mailbox, which can change nothing: whether the journal is
// a save's record that settleInterruptedSave would leave the folder unchanged
// by, so that the folder may be read as it is.
bool isSettledSave(const QFile &folder, Journal &journal, const FolderState &now);

} // namespace Quillon

#endif
