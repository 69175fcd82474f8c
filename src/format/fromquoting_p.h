#ifndef QUILLON_FROMQUOTING_P_H
#define QUILLON_FROMQUOTING_P_H

#include <QByteArray>

#include <cstddef>

namespace Quillon {

// Puts one '>' before every line that begins with "From " after any run of
// '>', so that no line of a stored message can read as a separator line. The
// first line is never quoted. A text of five bytes or fewer comes back as the
// same array.
QByteArray quoteFromLines(const QByteArray &text);

// Takes one '>' off every line after the first that begins with a run of '>'
// and "From ", so that unquoting a quoted text gives back the very text that
// was quoted.
// Works in place and returns the new length, never larger than length; when
// the text got shorter, the byte after it is set to 0.
std::size_t unquoteFromLines(char *text, std::size_t length);

} // namespace Quillon

#endif
