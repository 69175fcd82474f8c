#ifndef QUILLON_MESSAGETEXT_P_H
#define QUILLON_MESSAGETEXT_P_H

#include "outcome_p.h"

#include <quillon/mboxentry.h>

#include <QByteArray>

#include <functional>

QT_BEGIN_NAMESPACE
class QIODevice;
QT_END_NAMESPACE

namespace Quillon {

// Called between the chunks of a long read, to keep a held lock fresh.
using BetweenChunks = std::function<void()>;

// Reads the text of the message at the device's position, past its separator
// line, whose entry begins at entryPosition of the device: the lines up to
// the next separator line or the end of the device, quoting and line ends as
// stored. The entry's sizes only choose how much to read at first. ReadError
// with the device's reason on a read error; throws std::bad_alloc when the
// text cannot be held.
Outcome readMessageText(QIODevice &device, const MBoxEntry &entry, qint64 entryPosition,
                        QByteArray &text, const BetweenChunks &betweenChunks);

// A message read up to its closing empty line ends in that line's line feed,
// or in "\r\n" when another program wrote the folder with CR LF line ends:
// takes that off.
void dropClosingEmptyLine(QByteArray &text);

} // namespace Quillon

#endif
