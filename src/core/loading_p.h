#ifndef QUILLON_LOADING_P_H
#define QUILLON_LOADING_P_H

#include <quillon/mboxentry.h>

#include <QByteArrayView>
#include <QList>

#include <functional>
#include <limits>

QT_BEGIN_NAMESPACE
class QIODevice;
QT_END_NAMESPACE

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

struct ScanResult
{
    QList<MBoxEntry> entries;
    bool foundSeparator = false;
    bool readError = false;
};

constexpr qsizetype defaultScanBlockSize = 1024 * 1024;

// Lists the messages of an mbox text read from the device's current position
// to its end, or to position end when that comes first. Reads blocks of
// blockSize bytes and finds the line breaks itself; a line longer than a
// block is judged as it passes and never held, so the scan needs one block of
// memory whatever the lines. betweenBlocks, when set, is called after each block.
ScanResult scanMboxEntries(QIODevice &device, qsizetype blockSize = defaultScanBlockSize,
                           quint64 end = std::numeric_limits<quint64>::max(),
                           const std::function<void()> &betweenBlocks = {});

} // namespace Quillon

#endif
