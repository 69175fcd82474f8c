#ifndef MBOXTOOL_BODYSEARCH_H
#define MBOXTOOL_BODYSEARCH_H

#include <QByteArray>
#include <QList>
#include <QRegularExpression>

#include <memory>
#include <vector>

// What --body looks for: any of its patterns in the text after the header
// block of a message, ">From " quoting undone as reading the message undoes
// it. Looks at the bytes as the folder stores them: a pattern without
// regular-expression syntax is searched for as bytes; a regular expression
// runs only on a message that holds the literal text every match needs, over
// the lines that hold it when no match can span lines, else over the body,
// converted and unquoted only where the body has quoted lines.
class BytePattern;

class BodySearch
{
public:
    explicit BodySearch(const QList<QRegularExpression> &patterns);
    ~BodySearch();
    bool isEmpty() const { return matchers.empty(); }
    // The bytes every matching body holds and that make a match alone, when
    // the search is one pattern without regular-expression syntax; else null.
    const BytePattern *soleLiteral() const;
    // The message's text as stored, after its separator line and without
    // the empty line that ends it.
    bool matches(QByteArrayView stored) const;

    class Matcher;

private:
    std::vector<std::unique_ptr<Matcher>> matchers;
};

// Where the body of the message text begins: after its first empty line, at
// 0 when the text begins with one; -1 when it has none, and so no body.
qsizetype bodyStart(QByteArrayView text);

// The stored text without the empty line that ends a message in a folder:
// its last line feed, and a carriage return before it that ends an empty line.
QByteArrayView withoutClosingEmptyLine(QByteArrayView stored);

#endif
