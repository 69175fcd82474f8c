/*
 * Turns the message numbers and filter options of a command line into a selection. Numbers go
 * through two stages: parseNumbers checks their form without a folder, and resolveNumbers later
 * maps them to index spans once the message count is known. Filters are gathered option by option
 * with addFilter and then tested against one message at a time by Filters::matches. Errors are
 * reported where they are found, and their exit code is passed up.
 */
#include "selection.h"

#include "console.h"
#include "messageinfo.h"

#include <algorithm>

namespace {

// Plain decimal digits only: "+2", " 2" and "" are not numbers. A number too
// long to hold is well-formed and lies past every folder's end.
bool readDigits(QStringView &text, quint64 &value)
{
    qsizetype length = 0;
    // isDigit() also accepts the digits of other scripts, which the subtraction of '0' below could
    // not convert; the second test keeps to ASCII.
    while (length < text.size() && text.at(length).isDigit() && text.at(length).unicode() < 128)
        ++length;
    if (length == 0)
        return false;
    constexpr quint64 tooLarge = quint64(1) << 62;
    value = 0;
    for (qsizetype i = 0; i < length; ++i)
        value = qMin(tooLarge, value * 10 + quint64(text.at(i).unicode() - '0'));
    text = text.mid(length);
    return true;
}

// Takes one position off the front of text and leaves the rest to the caller. A position is a
// number from 1, or "last" with an optional distance back from it.
bool readPosition(QStringView &text, Position &position)
{
    const QStringView start = text;
    static const QString last = QStringLiteral("last");
    if (text.startsWith(last)) {
        text = text.mid(last.size());
        position.fromLast = true;
        position.value = 0;
        // A '-' belongs to the position only if a digit follows. So "last-3" is a single message,
        // while "last-" and "last-last" leave their '-' to readRange as the sign of a range.
        if (text.size() > 1 && text.at(0) == QLatin1Char('-') && text.at(1).isDigit()) {
            text = text.mid(1);
            readDigits(text, position.value);
        }
    } else if (!readDigits(text, position.value)) {
        return false;
    }
    // What was consumed, as typed, for use in error messages.
    position.text = start.left(start.size() - text.size()).toString();
    return true;
}

enum class RangeText { Malformed, Backwards, Read };

RangeText readRange(QStringView text, NumberRange &range)
{
    range.text = text.toString();
    if (!readPosition(text, range.first))
        return RangeText::Malformed;
    // A single number is a range that ends where it begins.
    range.last = range.first;
    if (text.isEmpty())
        return RangeText::Read;
    if (text.at(0) != QLatin1Char('-'))
        return RangeText::Malformed;
    // After the '-', nothing more means an open range: "5-" runs to the folder's end.
    text = text.mid(1);
    if (text.isEmpty()) {
        range.toEnd = true;
        return RangeText::Read;
    }
    if (!readPosition(text, range.last) || !text.isEmpty())
        return RangeText::Malformed;
    // Counted from one end both, their order shows without the folder.
    const Position &first = range.first;
    const Position &last = range.last;
    // "7-3" is backwards as 7 > 3, and "last-2-last-5" as 2 < 5, since a greater distance from the
    // end lies earlier. A mixed range such as "8-last-5" has to wait for resolveNumbers.
    const bool backwards = first.fromLast == last.fromLast
        && (first.fromLast ? first.value < last.value : first.value > last.value);
    return backwards ? RangeText::Backwards : RangeText::Read;
}

// The index from 0, or -1 past either end of the folder.
qsizetype indexOf(const Position &position, qsizetype count)
{
    const quint64 size = quint64(count);
    // In a folder of 10, "last" gives 9 and "last-3" gives 6. The range is tested before the
    // unsigned subtraction, which would wrap otherwise; an empty folder gives -1 for every
    // position.
    if (position.fromLast)
        return position.value < size ? qsizetype(size - 1 - position.value) : -1;
    return position.value >= 1 && position.value <= size ? qsizetype(position.value - 1) : -1;
}

// "2026-03-02", "2026-03-02T14:30" or "2026-03-02T14:30:15", local time;
// nothing more, so that a typing error is not taken for another moment.
bool readMoment(const QString &text, QDateTime &moment)
{
    static const QRegularExpression form(QRegularExpression::anchoredPattern(QStringLiteral(
        "([0-9]{4})-([0-9]{2})-([0-9]{2})(?:T([0-9]{2}):([0-9]{2})(?::([0-9]{2}))?)?")));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return false;
    // A group that took no part in the match reads as 0, so a date alone means midnight and a time
    // without seconds the full minute.
    const auto number = [&](int group) {
        return match.capturedView(group).toInt();
    };
    const QDate day(number(1), number(2), number(3));
    const QTime time(number(4), number(5), number(6));
    // The pattern checks only the shape; this turns down a day such as 2026-02-30 or an hour such
    // as 25.
    if (!day.isValid() || !time.isValid())
        return false;
    moment = QDateTime(day, time).toUTC();
    return moment.isValid();
}

int addMoment(const QString &text, QList<QDateTime> &moments)
{
    QDateTime moment;
    if (!readMoment(text, moment))
        return fail(
            UsageError,
            QStringLiteral("'%1' is not a date (YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS])").arg(text));
    moments.append(moment);
    return Success;
}

int addGrep(const QString &pattern, QList<QRegularExpression> &patterns)
{
    // Multiline lets ^ and $ match at every line of the text, so that "^Subject:" can find a
    // header below the first line.
    QRegularExpression grep(pattern, QRegularExpression::MultilineOption);
    // An empty pattern is valid to QRegularExpression but would match everything, so it is refused
    // as well.
    if (!grep.isValid() || pattern.isEmpty())
        return fail(UsageError, QStringLiteral("'%1' is not a regular expression").arg(pattern));
    grep.optimize();
    patterns.append(grep);
    return Success;
}

// Whether the field holds one of the parts; with none given it is not asked about.
bool containsAny(const QString &field, const QStringList &parts)
{
    if (parts.isEmpty())
        return true;
    return std::any_of(parts.cbegin(), parts.cend(), [&](const QString &part) {
        return field.contains(part, Qt::CaseInsensitive);
    });
}

// Whether test holds for the date and one of the moments; with none given
// the date is not asked about, and a message without one passes.
template<typename Test>
bool anyMoment(const QList<QDateTime> &moments, const QDateTime &date, Test test)
{
    if (moments.isEmpty())
        return true;
    return date.isValid()
        && std::any_of(moments.cbegin(), moments.cend(),
                       [&](const QDateTime &moment) { return test(date, moment); });
}

} // namespace

bool isFilterOption(const QString &name)
{
    static const QStringList names
        = {"--from", "--subject", "--since", "--before", "--grep", "--body"};
    return names.contains(name);
}

int addFilter(const QString &name, const QString &value, Filters &filters)
{
    // The caller must have asked isFilterOption first: where asserts are compiled out, an unknown
    // name would end up in the last branch as --body.
    Q_ASSERT(isFilterOption(name));
    if (name == QLatin1String("--from"))
        filters.from.append(value);
    else if (name == QLatin1String("--subject"))
        filters.subject.append(value);
    else if (name == QLatin1String("--since"))
        return addMoment(value, filters.since);
    else if (name == QLatin1String("--before"))
        return addMoment(value, filters.before);
    else if (name == QLatin1String("--grep"))
        return addGrep(value, filters.grep);
    else
        return addGrep(value, filters.body);
    return Success;
}

int parseNumbers(const QStringList &arguments, QList<NumberRange> &ranges)
{
    for (const QString &argument : arguments) {
        // Empty terms are kept by split(), so "1,,2" is reported as malformed instead of being
        // read as "1,2".
        for (const QString &term : argument.split(QLatin1Char(','))) {
            NumberRange range;
            switch (readRange(term, range)) {
            case RangeText::Malformed:
                return fail(UsageError, QStringLiteral("'%1' is not a message number").arg(term));
            case RangeText::Backwards:
                return fail(UsageError,
                            QStringLiteral("'%1' runs backwards (did you mean %2-%3?)")
                                .arg(term, range.last.text, range.first.text));
            case RangeText::Read:
                break;
            }
            ranges.append(range);
        }
    }
    return Success;
}

// Yields spans that are sorted, apart from each other and inclusive at both ends. After an error
// spans is empty, because it is filled only once all ranges have been resolved.
int resolveNumbers(const QList<NumberRange> &ranges, qsizetype count, const QString &fileName,
                   QList<IndexSpan> &spans)
{
    spans.clear();
    // No numbers at all mean the whole folder, and an empty folder then gives no spans and no
    // error.
    if (ranges.isEmpty()) {
        if (count > 0)
            spans.append({0, count - 1});
        return Success;
    }
    QList<IndexSpan> named;
    named.reserve(ranges.size());
    for (const NumberRange &range : ranges) {
        const qsizetype first = indexOf(range.first, count);
        const qsizetype last = range.toEnd ? count - 1 : indexOf(range.last, count);
        // An open range can fail only at its first position: if that exists, the folder has a last
        // message too.
        const Position &outside = first < 0 ? range.first : range.last;
        if (first < 0 || last < 0)
            return fail(Failure,
                        QStringLiteral("%1: no message %2 (the folder has %3)")
                            .arg(fileName, outside.text)
                            .arg(count));
        // In a folder of 10, "8-last-5" becomes 7 to 4; in one of 20 it is a proper range.
        if (first > last)
            return fail(UsageError,
                        QStringLiteral("%1: '%2' runs backwards (the folder has %3)")
                            .arg(fileName, range.text, counted(count, QStringLiteral("message"))));
        named.append({first, last});
    }
    std::sort(named.begin(), named.end(),
              [](const IndexSpan &a, const IndexSpan &b) { return a.first < b.first; });
    for (const IndexSpan &span : std::as_const(named)) {
        // The + 1 joins spans that merely touch. "5-7,1-4,6" sorts to 0-3, 4-6, 5-5 and merges
        // into 0-6. qMax keeps the longer end when a span lies inside the one before it.
        if (!spans.isEmpty() && span.first <= spans.last().last + 1)
            spans.last().last = qMax(spans.last().last, span.last);
        else
            spans.append(span);
    }
    return Success;
}

// Right only for spans that do not overlap, as resolveNumbers makes them; a shared index would
// count twice.
qsizetype indexCount(const QList<IndexSpan> &spans)
{
    qsizetype count = 0;
    for (const IndexSpan &span : spans)
        count += span.last - span.first + 1;
    return count;
}

bool Filters::any() const
{
    return looksAtHeaders() || !body.isEmpty();
}

bool Filters::looksAtHeaders() const
{
    return !from.isEmpty() || !subject.isEmpty() || !since.isEmpty() || !before.isEmpty()
        || !grep.isEmpty();
}

// Different kinds of filter must all hold, while of several values for one kind a single match is
// enough. The body patterns are not tested here, so the caller has to see to them.
bool Filters::matches(const MessageInfo &info, QByteArrayView head) const
{
    if (!containsAny(info.fromText, from) || !containsAny(info.subject, subject))
        return false;
    // The start is included and the end is not, so --since 2026-03-01 with --before 2026-04-01
    // covers exactly March.
    const auto atOrAfter = [](const QDateTime &date, const QDateTime &moment) {
        return date >= moment;
    };
    const auto earlier = [](const QDateTime &date, const QDateTime &moment) {
        return date < moment;
    };
    if (!anyMoment(since, info.date, atOrAfter) || !anyMoment(before, info.date, earlier))
        return false;
    // The head is decoded only when there are patterns to run on it, after the cheaper tests have
    // passed.
    if (grep.isEmpty())
        return true;
    const QString text = QString::fromUtf8(head);
    return std::any_of(grep.cbegin(), grep.cend(), [&](const QRegularExpression &pattern) {
        return pattern.match(text).hasMatch();
    });
}
