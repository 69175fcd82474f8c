#include "messagetable.h"

#include "console.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <charconv>
#include <iterator>
#include <utility>

namespace {

const QString ellipsis = QStringLiteral("\u2026");

// Writes value as digits decimal digits, zeros in front, and returns the end.
char *putDigits(char *at, int value, int digits)
{
    for (char *digit = at + digits - 1; digit >= at; --digit) {
        *digit = char('0' + value % 10);
        value /= 10;
    }
    return at + digits;
}

// As QDateTime::toString(Qt::ISODate) writes it, "2024-01-04T09:00:00+01:00"
// or "...Z" in UTC, without the general formatter, which costs more than the
// rest of a row. Times that are not a whole minute off UTC take that one.
QByteArray isoDate(const QDateTime &date)
{
    if (!date.isValid())
        return QByteArray();
    const QDate day = date.date();
    const Qt::TimeSpec zone = date.timeSpec();
    const int offset = date.offsetFromUtc();
    if ((zone != Qt::UTC && zone != Qt::OffsetFromUTC) || day.year() < 0 || day.year() > 9999
        || offset % 60 != 0)
        return date.toString(Qt::ISODate).toLatin1();
    const QTime time = date.time();
    char text[32];
    char *at = putDigits(text, day.year(), 4);
    *at++ = '-';
    at = putDigits(at, day.month(), 2);
    *at++ = '-';
    at = putDigits(at, day.day(), 2);
    *at++ = 'T';
    at = putDigits(at, time.hour(), 2);
    *at++ = ':';
    at = putDigits(at, time.minute(), 2);
    *at++ = ':';
    at = putDigits(at, time.second(), 2);
    if (zone == Qt::UTC) {
        *at++ = 'Z';
    } else {
        const int minutes = qAbs(offset) / 60;
        *at++ = offset < 0 ? '-' : '+';
        at = putDigits(at, minutes / 60, 2);
        *at++ = ':';
        at = putDigits(at, minutes % 60, 2);
    }
    return QByteArray(text, at - text);
}

QString dateText(const MessageInfo &row)
{
    return QString::fromLatin1(isoDate(row.date));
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

// 512, 1.5K, 12K, 3.4M: shortSizeWidth characters at most, in steps of 1024.
constexpr qsizetype shortSizeWidth = 4;

QString shortSize(quint64 bytes)
{
    constexpr quint64 plainBelow = 1000;
    if (bytes < plainBelow)
        return QString::number(bytes);
    static const char units[] = "KMGTPE";
    double value = double(bytes) / 1024;
    qsizetype unit = 0;
    while (value >= 999.5 && unit + 1 < qsizetype(sizeof units - 1)) {
        value /= 1024;
        ++unit;
    }
    const QString number
        = value < 9.95 ? QString::number(value, 'f', 1) : QString::number(qRound64(value));
    return number + QLatin1Char(units[unit]);
}

qsizetype digitsOf(quint64 value)
{
    return QString::number(value).size();
}

enum Column { Number, Offset, Date, Sender, Size, Subject };

QList<Column> alignedColumns(bool verbose)
{
    if (verbose)
        return {Number, Offset, Date, Sender, Size, Subject};
    return {Number, Date, Sender, Size, Subject};
}

QString headingOf(Column column)
{
    static const char *const headings[] = {"#", "offset", "date", "sender", "size", "subject"};
    return QLatin1String(headings[column]);
}

bool rightJustified(Column column)
{
    return column == Number || column == Offset || column == Size;
}

const QString terminalDateFormat = QStringLiteral("yyyy-MM-dd HH:mm");

// The date as the message gives it, in its own zone, as a reader sees it.
QString cellOf(Column column, const MessageInfo &row, bool verbose)
{
    switch (column) {
    case Number:
        return QString::number(row.number);
    case Offset:
        return QString::number(row.entry.messageOffset());
    case Date:
        return row.date.isValid() ? row.date.toString(terminalDateFormat) : QString();
    case Sender:
        return escapedForTerminal(row.name.isEmpty() ? QString::fromUtf8(row.address) : row.name);
    case Size:
        return verbose ? QString::number(row.entry.messageSize())
                       : shortSize(row.entry.messageSize());
    case Subject:
        return escapedForTerminal(row.subject);
    }
    return QString();
}

// The width of a column whose cells can be no wider, known from the limits;
// 0 for the sender and the subject, which share what is left.
qsizetype fixedWidth(Column column, const ColumnLimits &limits, bool verbose)
{
    qsizetype width = 0;
    switch (column) {
    case Number:
        width = digitsOf(quint64(limits.number));
        break;
    case Offset:
        width = digitsOf(limits.offset);
        break;
    case Date:
        width = terminalDateFormat.size();
        break;
    case Size:
        width = verbose ? digitsOf(limits.size) : shortSizeWidth;
        break;
    case Sender:
    case Subject:
        return 0;
    }
    return qMax(width, headingOf(column).size());
}

// The sender gets a share of what the other columns leave of the terminal's
// width, the subject the rest.
QList<qsizetype> alignedWidths(const QList<Column> &columns, const ColumnLimits &limits,
                               bool verbose)
{
    QList<qsizetype> widths;
    qsizetype used = 2 * (columns.size() - 1);
    for (const Column column : columns) {
        widths.append(fixedWidth(column, limits, verbose));
        used += widths.last();
    }
    constexpr qsizetype narrowestSender = 6;
    constexpr qsizetype widestSender = 30;
    constexpr qsizetype narrowestSubject = 4;
    const qsizetype rest = qMax<qsizetype>(0, terminalColumns() - used);
    const qsizetype sender = qBound(narrowestSender, rest * 2 / 5, widestSender);
    widths[columns.indexOf(Sender)] = sender;
    widths[columns.indexOf(Subject)] = qMax(narrowestSubject, rest - sender);
    return widths;
}

// Bytes as they are when they are UTF-8, as most addresses are, without a
// way through QString; else as QString would give them, each byte that is
// not UTF-8 a replacement character.
QByteArray validUtf8(const QByteArray &bytes)
{
    return QByteArrayView(bytes).isValidUtf8() ? bytes : QString::fromUtf8(bytes).toUtf8();
}

// A tab or line break in a field would split the row for the program reading it.
QByteArray onOneLine(QByteArray bytes)
{
    for (char &c : bytes) {
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    }
    return bytes;
}

// Adds the number and a tab; std::to_chars, as QByteArray::number costs
// much of a row.
void appendField(QByteArray &line, quint64 number)
{
    char digits[24];
    const std::to_chars_result end = std::to_chars(std::begin(digits), std::end(digits), number);
    line.append(digits, end.ptr - digits);
    line += '\t';
}

QByteArray tabbedLine(const MessageInfo &row)
{
    QByteArray line;
    line.reserve(128 + row.address.size() + 3 * row.subject.size());
    appendField(line, quint64(row.number));
    appendField(line, row.entry.messageOffset());
    appendField(line, row.entry.messageSize());
    line += onOneLine(validUtf8(row.address));
    line += '\t';
    line += isoDate(row.date);
    line += '\t';
    line += onOneLine(row.subject.toUtf8());
    line += '\n';
    return line;
}

QJsonObject jsonRow(const MessageInfo &row)
{
    return QJsonObject {
        {QStringLiteral("index"), qint64(row.number)},
        {QStringLiteral("offset"), qint64(row.entry.messageOffset())},
        {QStringLiteral("size"), qint64(row.entry.messageSize())},
        {QStringLiteral("separatorSize"), qint64(row.entry.separatorSize())},
        {QStringLiteral("sender"), QString::fromUtf8(row.address)},
        {QStringLiteral("name"), row.name},
        {QStringLiteral("date"), dateText(row)},
        {QStringLiteral("subject"), row.subject},
    };
}

// What a JSON string holds escaped, as QJsonDocument escapes it: quotes,
// backslashes, controls, and a surrogate that is not one of a pair.
QByteArray jsonEscape(QStringView text, qsizetype i)
{
    static const char hex[] = "0123456789abcdef";
    const char16_t unit = text.at(i).unicode();
    const bool paired = QChar::isHighSurrogate(unit)
        ? i + 1 < text.size() && text.at(i + 1).isLowSurrogate()
        : i > 0 && text.at(i - 1).isHighSurrogate();
    if (QChar::isSurrogate(unit) && paired)
        return QByteArray();
    switch (unit) {
    case '"':
        return "\\\"";
    case '\\':
        return "\\\\";
    case '\b':
        return "\\b";
    case '\f':
        return "\\f";
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    default:
        break;
    }
    if (unit >= 0x20 && !QChar::isSurrogate(unit))
        return QByteArray();
    QByteArray escaped = "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        escaped += hex[(unit >> shift) & 0xf];
    return escaped;
}

// A JSON string as QJsonDocument writes one, the text that needs no escape
// in UTF-8.
void appendJsonString(QByteArray &out, const QString &text)
{
    out += '"';
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        if (unit >= 0x20 && unit != '"' && unit != '\\' && !QChar::isSurrogate(unit))
            continue;
        const QByteArray escaped = jsonEscape(text, i);
        if (escaped.isEmpty())
            continue;
        out += QStringView(text).sliced(runStart, i - runStart).toUtf8();
        out += escaped;
        runStart = i + 1;
    }
    out += QStringView(text).sliced(runStart).toUtf8();
    out += '"';
}

// The same for UTF-8, without a way through QString when the bytes are valid.
void appendJsonString(QByteArray &out, const QByteArray &utf8)
{
    if (!QByteArrayView(utf8).isValidUtf8()) {
        appendJsonString(out, QString::fromUtf8(utf8));
        return;
    }
    out += '"';
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const uchar byte = uchar(utf8.at(i));
        if (byte >= 0x20 && byte != '"' && byte != '\\')
            continue;
        out += QByteArrayView(utf8).sliced(runStart, i - runStart);
        out += jsonEscape(QString(QChar(byte)), 0);
        runStart = i + 1;
    }
    out += QByteArrayView(utf8).sliced(runStart);
    out += '"';
}

// An element of the array, laid out as QJsonDocument lays out the whole of
// it, its keys in order, after what separates it from the one before; written
// by hand, as a document per row costs more than reading the row.
QByteArray jsonElement(const MessageInfo &row, const char *before)
{
    QByteArray out;
    out.reserve(256 + 3 * (row.address.size() + row.name.size() + row.subject.size()));
    out += before;
    const auto key = [&out](const char *name) {
        out += "        \"";
        out += name;
        out += "\": ";
    };
    const auto number = [&out](quint64 value) {
        char digits[24];
        const std::to_chars_result end = std::to_chars(std::begin(digits), std::end(digits), value);
        out.append(digits, end.ptr - digits);
    };
    out += "    {\n";
    key("date");
    appendJsonString(out, isoDate(row.date));
    out += ",\n";
    key("index");
    number(quint64(row.number));
    out += ",\n";
    key("name");
    appendJsonString(out, row.name);
    out += ",\n";
    key("offset");
    number(row.entry.messageOffset());
    out += ",\n";
    key("sender");
    appendJsonString(out, row.address);
    out += ",\n";
    key("separatorSize");
    number(row.entry.separatorSize());
    out += ",\n";
    key("size");
    number(row.entry.messageSize());
    out += ",\n";
    key("subject");
    appendJsonString(out, row.subject);
    out += "\n    }";
    return out;
}

} // namespace

ColumnLimits columnLimitsOf(const QList<Quillon::MBoxEntry> &entries)
{
    ColumnLimits limits;
    limits.number = entries.size();
    for (const Quillon::MBoxEntry &entry : entries) {
        limits.offset = qMax(limits.offset, entry.messageOffset());
        limits.size = qMax(limits.size, entry.messageSize());
    }
    return limits;
}

RowWriter::RowWriter(Format format, const ColumnLimits &limits, bool verbose)
    : format(format), verbose(verbose), limits(limits)
{ }

RowWriter::Format RowWriter::formatFor(bool json)
{
    if (json)
        return Json;
    return stdoutIsTerminal() ? Aligned : Tabbed;
}

QString RowWriter::alignedLine(const QStringList &cells) const
{
    const QList<Column> columns = alignedColumns(verbose);
    QString text;
    for (qsizetype i = 0; i < columns.size(); ++i) {
        const QString cell = cut(cells.at(i), widths.at(i));
        text += (i ? QStringLiteral("  ") : QString())
            + (rightJustified(columns.at(i)) ? cell.rightJustified(widths.at(i))
                                             : cell.leftJustified(widths.at(i)));
    }
    // Only the end: the right-justified first column starts with the padding.
    return withoutTrailingSpaces(text);
}

void RowWriter::begin()
{
    begun = true;
    if (format == Json) {
        printBytes("[");
    } else if (format == Aligned) {
        const QList<Column> columns = alignedColumns(verbose);
        widths = alignedWidths(columns, limits, verbose);
        QStringList headings;
        for (const Column column : columns)
            headings.append(headingOf(column));
        printLine(alignedLine(headings));
    }
}

bool RowWriter::write(const MessageInfo &row)
{
    if (!begun)
        begin();
    const bool wasFirst = std::exchange(first, false);
    if (format == Json)
        return printBytes(jsonElement(row, wasFirst ? "\n" : ",\n"));
    if (format == Tabbed)
        return printBytes(tabbedLine(row));
    QStringList cells;
    for (const Column column : alignedColumns(verbose))
        cells.append(cellOf(column, row, verbose));
    return printLine(alignedLine(cells));
}

void RowWriter::finish()
{
    if (!begun)
        begin();
    if (format == Json)
        printBytes("\n]\n");
}

void printTable(const QList<MessageInfo> &rows)
{
    ColumnLimits limits;
    for (const MessageInfo &row : rows) {
        limits.number = qMax(limits.number, row.number);
        limits.offset = qMax(limits.offset, row.entry.messageOffset());
        limits.size = qMax(limits.size, row.entry.messageSize());
    }
    RowWriter writer(RowWriter::formatFor(false), limits);
    for (const MessageInfo &row : rows)
        writer.write(row);
    writer.finish();
}

QJsonArray jsonRows(const QList<MessageInfo> &rows)
{
    QJsonArray array;
    for (const MessageInfo &row : rows)
        array.append(jsonRow(row));
    return array;
}
