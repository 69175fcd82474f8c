#ifndef QUILLON_FROMQUOTING_P_H
#define QUILLON_FROMQUOTING_P_H

#include <QByteArray>

#include <cstddef>

namespace Quillon {

// Puts one '>' before every line that begins with "From " after any run of
// '>', so that no line of a stored message can read as a separator line. The
// first line is never quoted, nor a "From " that ends the text. A text of five
// bytes or fewer comes back as the same array.
QByteArray quoteFromLines(const QByteArray &text);

// Takes one '>' off every quoted line, in place. Returns the new length, never
// larger than length; when the text got shorter, the byte after it is set to 0.
std::size_t unquoteFromLines(char *text, std::size_t length);

} // namespace Quillon

#endif
