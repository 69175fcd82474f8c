#ifndef MBOXTOOL_SELECTION_H
#define MBOXTOOL_SELECTION_H

#include <QByteArray>
#include <QDate>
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
};

// What the filter options ask for; every given one must match.
struct Filters
{
    QString from;
    QString subject;
    QDate since;
    QDate before;
    QRegularExpression grep;
    QRegularExpression body;
    bool any() const;
    // All but body, which needs the message's text.
    bool matches(const MessageInfo &info) const;
    bool matchesBody(const QByteArray &message) const;
};

// Reads arguments such as "1,4,9" and "3-7" into ranges; prints the error
// and returns UsageError for text that is no such list.
int parseNumbers(const QStringList &arguments, QList<NumberRange> &ranges);

// The indices (from 0, ascending, each once) that the ranges name in a folder
// of count messages; prints the error and returns Failure for a number past
// the folder's end. No ranges name every message.
int resolveNumbers(const QList<NumberRange> &ranges, qsizetype count, const QString &fileName,
                   QList<qsizetype> &indices);

#endif
