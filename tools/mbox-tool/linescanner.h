#ifndef MBOXTOOL_LINESCANNER_H
#define MBOXTOOL_LINESCANNER_H

#include <QByteArray>
#include <QIODevice>

// What is known of one line of a file once it has been read past, however
// long it is.
struct LineSummary
{
    static constexpr qsizetype keptBytes = 5; // enough for "From "
    quint64 position = 0; // of its first byte
    quint64 length = 0; // its line feed included
    QByteArray start; // its first keptBytes bytes, or fewer when it is shorter
    bool endsWithCrLf = false;
    bool bareCarriageReturn = false; // a CR that no LF follows
    // "\n" or "\r\n".
    bool isEmpty() const;
};

// Reads the lines of a device through one block of fixed size, so that a
// line of gigabytes costs no more memory than a short one.
class LineScanner
{
public:
    explicit LineScanner(QIODevice &device);
    // The next line; false at the end of the data or on a read error.
    bool next(LineSummary &line);
    bool failed() const { return readFailed; }
    // How far the device has been read.
    quint64 position() const { return blockStart + quint64(filled); }

private:
    bool refill();
    // Adds the bytes of the line that lie in the block; true when they end it.
    bool take(LineSummary &line, qsizetype end, bool endsLine);

    QIODevice &device;
    QByteArray block;
    quint64 blockStart = 0; // the device's position of block's first byte
    qsizetype filled = 0;
    qsizetype cursor = 0;
    bool lastWasCarriageReturn = false;
    bool readFailed = false;
};

#endif
