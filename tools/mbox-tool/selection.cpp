#include "selection.h"

#include "console.h"
#include "messageinfo.h"

#include <QDateTime>

#include <set>

namespace {

// Plain decimal digits only: "+2", " 2" and "" are not numbers. A number too
// long to hold is well-formed and lies past every folder's end.
bool readDigits(QStringView &text, quint64 &value)
{
    qsizetype length = 0;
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

bool readPosition(QStringView &text, Position &position)
{
    const QStringView start = text;
    static const QString last = QStringLiteral("last");
    if (text.startsWith(last)) {
        text = text.mid(last.size());
        position.fromLast = true;
        position.value = 0;
        if (text.size() > 1 && text.at(0) == QLatin1Char('-') && text.at(1).isDigit()) {
            text = text.mid(1);
            readDigits(text, position.value);
        }
    } else if (!readDigits(text, position.value)) {
        return false;
    }
    position.text = start.left(start.size() - text.size()).toString();
    return true;
}

bool readRange(QStringView text, NumberRange &range)
{
    if (!readPosition(text, range.first))
        return false;
    range.last = range.first;
    if (text.isEmpty())
        return true;
    if (text.at(0) != QLatin1Char('-'))
        return false;
    text = text.mid(1);
    if (text.isEmpty()) {
        range.toEnd = true;
        return true;
    }
    if (!readPosition(text, range.last) || !text.isEmpty())
        return false;
    // Both counted from the start: a reversed range is a typing error.
    return range.first.fromLast || range.last.fromLast || range.first.value <= range.last.value;
}

// The index from 0, or -1 past either end of the folder.
qsizetype indexOf(const Position &position, qsizetype count)
{
    const quint64 size = quint64(count);
    if (position.fromLast)
        return position.value < size ? qsizetype(size - 1 - position.value) : -1;
    return position.value >= 1 && position.value <= size ? qsizetype(position.value - 1) : -1;
}

QDateTime startOf(const QDate &day)
{
    return QDateTime(day, QTime(0, 0));
}

} // namespace

int parseNumbers(const QStringList &arguments, QList<NumberRange> &ranges)
{
    for (const QString &argument : arguments) {
        for (const QString &term : argument.split(QLatin1Char(','))) {
            NumberRange range;
            if (!readRange(term, range))
                return fail(UsageError, QStringLiteral("'%1' is not a message number").arg(term));
            ranges.append(range);
        }
    }
    return Success;
}

int resolveNumbers(const QList<NumberRange> &ranges, qsizetype count, const QString &fileName,
                   QList<qsizetype> &indices)
{
    if (ranges.isEmpty()) {
        for (qsizetype i = 0; i < count; ++i)
            indices.append(i);
        return Success;
    }
    std::set<qsizetype> chosen;
    for (const NumberRange &range : ranges) {
        const qsizetype first = indexOf(range.first, count);
        const qsizetype last = range.toEnd ? count - 1 : indexOf(range.last, count);
        const Position &outside = first < 0 ? range.first : range.last;
        if (first < 0 || last < 0)
            return fail(Failure,
                        QStringLiteral("%1: no message %2 (the folder has %3)")
                            .arg(fileName, outside.text)
                            .arg(count));
        for (qsizetype i = first; i <= last; ++i)
            chosen.insert(i);
    }
    indices = QList<qsizetype>(chosen.begin(), chosen.end());
    return Success;
}

bool Filters::any() const
{
    return !from.isEmpty() || !subject.isEmpty() || since.isValid() || before.isValid()
        || !grep.pattern().isEmpty() || !body.pattern().isEmpty();
}

bool Filters::matches(const MessageInfo &info) const
{
    if (!info.fromText.contains(from, Qt::CaseInsensitive))
        return false;
    if (!info.subject.contains(subject, Qt::CaseInsensitive))
        return false;
    if ((since.isValid() || before.isValid()) && !info.date.isValid())
        return false;
    if (since.isValid() && info.date < startOf(since))
        return false;
    if (before.isValid() && info.date >= startOf(before))
        return false;
    return grep.pattern().isEmpty() || grep.match(QString::fromUtf8(info.head)).hasMatch();
}

// The text after the header block of a message without its separator line.
bool Filters::matchesBody(const QByteArray &message) const
{
    if (body.pattern().isEmpty())
        return true;
    qsizetype start = 0;
    if (!message.startsWith('\n') && !message.startsWith("\r\n")) {
        const qsizetype end = message.indexOf("\n\n");
        const qsizetype crlfEnd = message.indexOf("\r\n\r\n");
        if (end < 0 && crlfEnd < 0)
            return false;
        start = crlfEnd >= 0 && (end < 0 || crlfEnd < end) ? crlfEnd + 4 : end + 2;
    }
    return body.match(QString::fromUtf8(QByteArrayView(message).sliced(start))).hasMatch();
}
