#include "messagetable.h"

#include "console.h"

#include <QJsonObject>

namespace {

const QString ellipsis = QStringLiteral("\u2026");

QString dateText(const MessageInfo &row)
{
    return row.date.isValid() ? row.date.toString(Qt::ISODate) : QString();
}

// Characters a terminal acts on instead of showing: C0 and C1 controls, line
// and paragraph separators, and the bidirectional overrides and isolates that
// would reorder the rest of the row.
bool actsOnTerminal(QChar c)
{
    const char16_t code = c.unicode();
    switch (c.category()) {
    case QChar::Other_Control:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return (code >= 0x202a && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069);
    }
}

// Such characters are shown as \xNN, or \uNNNN beyond Latin-1.
QString escapedForTerminal(const QString &text)
{
    QString shown;
    for (const QChar c : text) {
        if (!actsOnTerminal(c))
            shown += c;
        else if (c.unicode() <= 0xff)
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            shown += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return shown;
}

// A tab or line break in a field would split the row for the program reading it.
QString onOneLine(QString text)
{
    for (QChar &c : text) {
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            c = QLatin1Char(' ');
    }
    return text;
}

QString withoutTrailingSpaces(QString text)
{
    qsizetype length = text.size();
    while (length > 0 && text.at(length - 1) == QLatin1Char(' '))
        --length;
    text.truncate(length);
    return text;
}

QString cut(const QString &text, qsizetype width)
{
    if (text.size() <= width)
        return text;
    return width <= 0 ? QString() : text.left(width - 1) + ellipsis;
}

enum Column { Number, Offset, Size, Sender, Date, Subject, ColumnCount };

QStringList terminalCells(const MessageInfo &row)
{
    return {QString::number(row.number),
            QString::number(row.entry.messageOffset()),
            QString::number(row.entry.messageSize()),
            escapedForTerminal(row.name.isEmpty() ? row.address : row.name),
            dateText(row),
            escapedForTerminal(row.subject)};
}

// Shrinks the sender and then the subject until a line fits the terminal.
void fitWidths(QList<qsizetype> &widths)
{
    const qsizetype available = terminalColumns();
    qsizetype total = 2 * (ColumnCount - 1);
    for (const qsizetype width : std::as_const(widths))
        total += width;
    constexpr qsizetype narrowestSubject = 4;
    constexpr qsizetype narrowestSender = 6;
    const qsizetype subjectCut = qMin(total - available, widths[Subject] - narrowestSubject);
    if (subjectCut > 0) {
        widths[Subject] -= subjectCut;
        total -= subjectCut;
    }
    const qsizetype senderCut = qMin(total - available, widths[Sender] - narrowestSender);
    if (senderCut > 0)
        widths[Sender] -= senderCut;
}

void printAligned(const QList<MessageInfo> &rows)
{
    QList<QStringList> lines {{QStringLiteral("#"), QStringLiteral("offset"),
                               QStringLiteral("size"), QStringLiteral("sender"),
                               QStringLiteral("date"), QStringLiteral("subject")}};
    for (const MessageInfo &row : rows)
        lines.append(terminalCells(row));
    QList<qsizetype> widths(ColumnCount);
    for (const QStringList &line : std::as_const(lines)) {
        for (qsizetype column = 0; column < ColumnCount; ++column)
            widths[column] = qMax(widths[column], line.at(column).size());
    }
    fitWidths(widths);
    for (const QStringList &line : std::as_const(lines)) {
        QString text;
        for (qsizetype column = 0; column < ColumnCount; ++column) {
            const QString cell = cut(line.at(column), widths[column]);
            text += (column ? QStringLiteral("  ") : QString())
                + (column <= Size ? cell.rightJustified(widths[column])
                                  : cell.leftJustified(widths[column]));
        }
        // Only the end: the right-justified first column starts with the padding.
        printLine(withoutTrailingSpaces(text));
    }
}

} // namespace

void printTable(const QList<MessageInfo> &rows)
{
    if (stdoutIsTerminal())
        return printAligned(rows);
    for (const MessageInfo &row : rows) {
        printLine(QStringList {QString::number(row.number),
                               QString::number(row.entry.messageOffset()),
                               QString::number(row.entry.messageSize()), onOneLine(row.address),
                               dateText(row), onOneLine(row.subject)}
                      .join(QLatin1Char('\t')));
    }
}

QJsonArray jsonRows(const QList<MessageInfo> &rows)
{
    QJsonArray array;
    for (const MessageInfo &row : rows) {
        array.append(QJsonObject {
            {QStringLiteral("index"), qint64(row.number)},
            {QStringLiteral("offset"), qint64(row.entry.messageOffset())},
            {QStringLiteral("size"), qint64(row.entry.messageSize())},
            {QStringLiteral("separatorSize"), qint64(row.entry.separatorSize())},
            {QStringLiteral("sender"), row.address},
            {QStringLiteral("name"), row.name},
            {QStringLiteral("date"), dateText(row)},
            {QStringLiteral("subject"), row.subject},
        });
    }
    return array;
}
