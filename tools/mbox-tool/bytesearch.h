#ifndef MBOXTOOL_BYTESEARCH_H
#define MBOXTOOL_BYTESEARCH_H

#include <QByteArray>
#include <QByteArrayView>

// Bytes to look for in a text. A short pattern is looked for by the byte of
// it that is rarest in mail text, so that most of the text is passed over at
// the speed of a byte search; where that byte turns out to be common, and for
// a long pattern, the system's search for the whole does it.
class BytePattern
{
public:
    explicit BytePattern(const QByteArray &bytes);
    // Where the bytes first occur in text; -1 when they do not.
    qsizetype findIn(QByteArrayView text) const;
    const QByteArray &bytes() const { return pattern; }

private:
    QByteArray pattern;
    qsizetype rareIndex = 0;
};

#endif
