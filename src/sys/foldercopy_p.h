#ifndef QUILLON_FOLDERCOPY_P_H
#define QUILLON_FOLDERCOPY_P_H

#include "outcome_p.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace Quillon {

// Writes a copy of the folder file source to the new file target, with tail
// after it. The target is created once, exclusively and never through a
// symbolic link, and every later step works on the file so created: a name
// swapped for a link meanwhile cannot turn the copy onto another file. Its
// permissions are the source's with the owner's write permission added. The
// data reaches the disk before success is returned; on failure the target is
// removed again and the failure returned (with the system's reason, where it
// gave one), with a debug message. betweenChunks, when set, is called between
// the chunks of the copy.
Outcome writeFolderCopy(const QString &source, const QString &target, const QByteArray &tail,
                        const std::function<void()> &betweenChunks = {});

} // namespace Quillon

#endif
