#ifndef QUILLON_SEPARATORLINE_P_H
#define QUILLON_SEPARATORLINE_P_H

// The line that begins every message of a folder: how one is told from any
// other line, and how one is made for a new message.

#include <QByteArray>
#include <QByteArrayView>

namespace Quillon {

// The one test for separator lines: "From " and a time (two digits, a colon,
// two digits) somewhere after it. A raw line, line break included.
bool isSeparatorLine(QByteArrayView line);

// Whether the line begins with "From ", as every separator line does.
bool beginsWithFrom(QByteArrayView line);

// Whether the start of a line whose end has not been seen yet may still
// turn out to be a separator line: it begins with "From " and holds no time yet.
bool mayBeSeparatorLine(QByteArrayView lineStart);

// Looking at the line at some place in a folder (is it a separator line?)
// reads separatorLookAhead bytes first: a separator line is some 60 bytes,
// and any other line shows what it is by its first five or by its line
// break. Only a line that may still be a separator is looked into further,
// separatorLookAheadGrowth times as far each time, so a long line costs few reads.
constexpr qsizetype separatorLookAhead = 256;
constexpr qsizetype separatorLookAheadGrowth = 4;

// The same test for a line that arrives in pieces, holding none of it, so
// that a line of any length costs a few bytes of state: feed it the line's
// bytes in order, up to its line break, and ask for the verdict at any point.
class SeparatorLineTest
{
public:
    void feed(QByteArrayView piece);
    // Whether the bytes fed so far make a separator line; once true it stays true.
    bool isSeparatorLine() const { return timeFound; }
    // Whether no more bytes can change the verdict.
    bool isDecided() const { return timeFound || rejected || lineEnded; }

private:
    void feedText(QByteArrayView text);

    qsizetype prefixSeen = 0; // how many bytes of "From " have arrived
    char tail[4] = {}; // the last bytes of text after "From ", for a time split between pieces
    qsizetype tailSize = 0;
    bool rejected = false;
    bool timeFound = false;
    bool lineEnded = false;
};

// Stands in the separator line of a message without a usable From address.
inline constexpr char placeholderSender[] = "unknown@unknown.invalid";

// The separator line for a raw message, LF or CR LF: "From ", the first From
// address, a space, the Date header's time in UTC (now, when there is none)
// as "ddd MMM dd HH:mm:ss yyyy", and a line feed. Only the header block is parsed.
QByteArray composeSeparator(const QByteArray &rawMessage);

} // namespace Quillon

#endif
