#include "messageinfo.h"

#include <QVarLengthArray>

namespace {

// "Jan" to "Dec", as the separator line has them; 0 for anything else.
int monthNumbered(QByteArrayView name)
{
    static const char names[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    if (name.size() != 3)
        return 0;
    for (int month = 0; month < 12; ++month) {
        if (name == QByteArrayView(names + 3 * month, 3))
            return month + 1;
    }
    return 0;
}

// The words of a separator line, "From SENDER Mon Jan  1 10:00:00 2024",
// as far as the time goes.
using SeparatorWords = QVarLengthArray<QByteArrayView, 7>;

// The white space that QByteArray::simplified() takes out.
bool isSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

SeparatorWords separatorWords(QByteArrayView line)
{
    SeparatorWords words;
    qsizetype at = 0;
    while (words.size() < words.capacity()) {
        while (at < line.size() && isSpace(line.at(at)))
            ++at;
        const qsizetype start = at;
        while (at < line.size() && !isSpace(line.at(at)))
            ++at;
        if (at == start)
            break;
        words.append(line.sliced(start, at - start));
    }
    return words;
}

// Digits only, as many as a field of the time has at most; -1 otherwise.
int fieldValue(QByteArrayView digits)
{
    if (digits.isEmpty() || digits.size() > 4)
        return -1;
    int value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The separator line's time, taken as UTC; invalid when the words hold no
// such time. Read by hand: a locale's parser costs more than the rest of a
// listing together.
QDateTime separatorTime(const SeparatorWords &words)
{
    if (words.size() < 7)
        return {};
    const QByteArrayView clock = words.at(5);
    if (clock.size() < 7 || clock.at(clock.size() - 3) != ':' || clock.at(clock.size() - 6) != ':')
        return {};
    const QDate date(fieldValue(words.at(6)), monthNumbered(words.at(3)), fieldValue(words.at(4)));
    const QTime time(fieldValue(clock.first(clock.size() - 6)),
                     fieldValue(clock.sliced(clock.size() - 5, 2)), fieldValue(clock.last(2)));
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, Qt::UTC);
}

// Whether the field that the line begins is one that describe() reads.
bool isDescribedField(QByteArrayView line)
{
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return false;
    QByteArrayView name = line.first(colon);
    while (!name.isEmpty() && (name.back() == ' ' || name.back() == '\t'))
        name.chop(1);
    const auto named = [&name](const char *field) {
        return qstrnicmp(name.data(), name.size(), field, -1) == 0;
    };
    return named("From") || named("Date") || named("Subject");
}

// The From, Date and Subject fields of the header block, continuation lines
// and all, in their order. Parsed alone they give what the whole block
// gives, as each field is parsed by itself; a block of Received chains is
// parsed many times faster so.
QByteArray describedFields(QByteArrayView head)
{
    return selectedFields(head, isDescribedField);
}

} // namespace

QByteArray selectedFields(QByteArrayView head, bool (*keeps)(QByteArrayView firstLine))
{
    QByteArray fields;
    fields.reserve(head.size());
    bool keeping = false;
    for (qsizetype from = 0; from < head.size();) {
        const qsizetype lineFeed = head.indexOf('\n', from);
        const qsizetype next = lineFeed < 0 ? head.size() : lineFeed + 1;
        const QByteArrayView line = head.sliced(from, next - from);
        if (!line.startsWith(' ') && !line.startsWith('\t'))
            keeping = keeps(line);
        if (keeping)
            fields += line;
        from = next;
    }
    return fields;
}

qsizetype headerBlockLength(QByteArrayView stored)
{
    for (qsizetype lineStart = 0; lineStart < stored.size();) {
        const qsizetype lineFeed = stored.indexOf('\n', lineStart);
        const qsizetype next = lineFeed < 0 ? stored.size() : lineFeed + 1;
        const QByteArrayView line = stored.sliced(lineStart, next - lineStart);
        if (line == "\n" || line == "\r\n")
            return lineStart;
        lineStart = next;
    }
    return stored.size();
}

QByteArrayView headerLines(QByteArrayView headerBlock, const Quillon::MBoxEntry &entry)
{
    if (entry.separatorSize() == 0)
        return headerBlock;
    return headerBlock.sliced(headerBlock.indexOf('\n') + 1);
}

MessageInfo describe(QByteArrayView headerBlock, const Quillon::MBoxEntry &entry, qsizetype number,
                     bool withFromText)
{
    MessageInfo info;
    info.number = number;
    info.entry = entry;
    // The separator line is not a header; text before the first separator has none.
    const QByteArrayView head = headerLines(headerBlock, entry);
    const SeparatorWords separator
        = separatorWords(headerBlock.first(headerBlock.size() - head.size()));

    Vellum::Message message;
    message.setHead(describedFields(head));
    message.parse();
    const auto *from = message.from(Vellum::Headers::DontCreate);
    if (from && !from->isEmpty()) {
        const Vellum::Headers::Mailbox first = from->mailboxes().first();
        info.address = first.address;
        info.name = first.displayName;
        if (withFromText)
            info.fromText = from->text();
    } else {
        info.address = separator.size() > 1 ? separator.at(1).toByteArray() : QByteArray();
        info.fromText = QString::fromUtf8(info.address);
    }
    const auto *date = message.date(Vellum::Headers::DontCreate);
    if (date && !date->isEmpty())
        info.headerDate = date->dateTime();
    info.date = info.headerDate.isValid() ? info.headerDate : separatorTime(separator);
    if (const auto *subject = message.subject(Vellum::Headers::DontCreate))
        info.subject = subject->text();
    return info;
}
