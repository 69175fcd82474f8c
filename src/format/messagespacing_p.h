#ifndef QUILLON_MESSAGESPACING_P_H
#define QUILLON_MESSAGESPACING_P_H

#include <QByteArrayView>

// The line feeds around a message in a folder: an empty line comes before
// every separator line but one at the start of the file, and a message ends
// in a line feed and that empty line.

namespace Quillon {

// The bytes between a loaded message's text, as its entry's size counts it,
// and the next separator line: the line feed that ends its last line and the
// empty line after it.
constexpr quint64 closingLineFeeds = 2;

// Stands for the last byte of a file that has none, as lastByteOf() gives it.
constexpr int noLastByte = -1;

// The line feeds that set a first appended message apart from what the file
// holds before it, by the file's last byte: none at the start of the file,
// one after a line feed, two after a last line that has no line feed of its
// own, so that an empty line always comes before the separator line.
constexpr qsizetype lineFeedsBefore(int lastByte)
{
    return lastByte == noLastByte ? 0 : lastByte == '\n' ? 1 : 2;
}

// How many bytes come off the front of messages that move to the start of
// the file: the line feed that an append after a line puts first, as the
// start of the file wants none.
inline qsizetype lineFeedsDroppedAtStart(QByteArrayView front)
{
    return front.startsWith('\n') ? lineFeedsBefore('\n') - lineFeedsBefore(noLastByte) : 0;
}

} // namespace Quillon

#endif
