#ifndef QUILLON_FILEWRITE_P_H
#define QUILLON_FILEWRITE_P_H

#include "outcome_p.h"

#include <QByteArrayView>
#include <QtGlobal>

QT_BEGIN_NAMESPACE
class QFile;
QT_END_NAMESPACE

namespace Quillon {

// Writes that go straight to an open file's descriptor. Nothing stays
// buffered in the process, so a write that fails leaves nothing behind to be
// flushed later, and cutting the file back cannot fail for want of room.
// Each failure is logged with the file's name and the system's reason.

// Appends data where the file ends at the moment of writing, with append
// semantics: a writer that ignores locks (a shell's >>) cannot land between
// finding the end and writing there. Returns the offset at which data begins,
// or, when any of it was not written, a WriteError with the system's reason;
// whatever part of it was written has then been cut off again, unless
// another writer's bytes already follow it, and the file synced.
Result<quint64> appendToFile(QFile &file, QByteArrayView data);

// Cuts off the size bytes written at start, unless another writer's bytes
// came after them: those are somebody's mail, and a torn tail of ours is less
// harm. The cut is synced, so that it lasts once the save's journal goes.
void takeBackWrite(QFile &file, qint64 start, qint64 size);

// Cuts the file back to size.
bool cutFileBack(QFile &file, qint64 size);

// The size up to which this process may write a file (its RLIMIT_FSIZE): a
// write that reaches it stops there. 0 when there is no limit.
quint64 fileSizeLimit();

} // namespace Quillon

#endif
