#ifndef QUILLON_SEPARATORLINE_P_H
#define QUILLON_SEPARATORLINE_P_H

#include <QByteArray>

namespace Quillon {

// Stands in the separator line of a message without a usable From address.
inline constexpr char placeholderSender[] = "unknown@unknown.invalid";

// The separator line for a raw message, LF or CR LF: "From ", the first From
// address, a space, the Date header's time in UTC (now, when there is none)
// as "ddd MMM dd HH:mm:ss yyyy", and a line feed. Only the header block is parsed.
QByteArray composeSeparator(const QByteArray &rawMessage);

} // namespace Quillon

#endif
