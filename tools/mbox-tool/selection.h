#ifndef MBOXTOOL_SELECTION_H
#define MBOXTOOL_SELECTION_H

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

struct MessageInfo;

// A message named by its number from the start, or by "last" less a number.
struct Position
{
    bool fromLast = false;
    quint64 value = 0;
    QString text;
};

// "3", "3-7", "5-" (to the end), "last", "last-2", "2-last".
struct NumberRange
{
    Position first;
    Position last;
    bool toEnd = false;
    QString text; // as given
};

// What the filter options ask for. A message matches when, for every kind
// given, one of its values matches: repeating a kind widens the choice,
// another kind narrows it.
struct Filters
{
    QStringList from;
    QStringList subject;
    QList<QDateTime> since; // in UTC, so that no comparison looks up the local zone
    QList<QDateTime> before;
    QList<QRegularExpression> grep;
    QList<QRegularExpression> body;
    bool any() const;
    // Whether any filter but body is given: those look at the header block.
    bool looksAtHeaders() const;
    // All but body, which needs the message's text (BodySearch); head is
    // the header block without the separator line, for grep.
    bool matches(const MessageInfo &info, QByteArrayView head) const;
};

// Whether name is an option that filters messages, and so takes a value.
bool isFilterOption(const QString &name);

// Adds the filter option name with its value; prints the error and returns
// UsageError for a value that is no date or no regular expression.
int addFilter(const QString &name, const QString &value, Filters &filters);

// Reads arguments such as "1,4,9" and "3-7" into ranges; prints the error
// and returns UsageError for text that is no such list, or for a range that
// runs backwards.
int parseNumbers(const QStringList &arguments, QList<NumberRange> &ranges);

// A run of message indices, from 0, first <= last.
struct IndexSpan
{
    qsizetype first = 0;
    qsizetype last = 0;
};

// The indices that the ranges name in a folder of count messages, as spans
// in ascending order that neither overlap nor touch, so that each index is
// named once; no ranges name every message. Prints the error and returns
// Failure for a number past the folder's end, UsageError for a range that
// runs backwards once the folder's size places "last".
int resolveNumbers(const QList<NumberRange> &ranges, qsizetype count, const QString &fileName,
                   QList<IndexSpan> &spans);

// How many indices the spans hold.
qsizetype indexCount(const QList<IndexSpan> &spans);

#endif
