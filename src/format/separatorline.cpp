#include "separatorline_p.h"

#include <vellum/message.h>

#include <QDateTime>
#include <QLocale>

#include <cstring>

namespace Quillon {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Whether the text holds a time: two digits, a colon and two digits.
bool holdsTime(const char *text, qsizetype size)
{
    for (qsizetype colon = 2; colon + 2 < size; ++colon) {
        const void *found = std::memchr(text + colon, ':', size_t(size - 2 - colon));
        if (!found)
            return false;
        colon = static_cast<const char *>(found) - text;
        if (isDigit(text[colon - 2]) && isDigit(text[colon - 1]) && isDigit(text[colon + 1])
            && isDigit(text[colon + 2]))
            return true;
    }
    return false;
}

// The front of a raw message, LF or CR LF, up to and including the empty line
// that ends its header block: all that the separator line is made from, so
// that a large body is neither converted nor copied.
QByteArray headerPart(const QByteArray &rawMessage)
{
    const char *data = rawMessage.constData();
    const qsizetype size = rawMessage.size();
    if (rawMessage.startsWith('\n') || rawMessage.startsWith("\r\n"))
        return rawMessage.left(2);
    for (const char *lineFeed = static_cast<const char *>(std::memchr(data, '\n', size_t(size)));
         lineFeed;) {
        const qsizetype next = lineFeed - data + 1;
        if (next < size && data[next] == '\n')
            return rawMessage.left(next + 1);
        if (next + 1 < size && data[next] == '\r' && data[next + 1] == '\n')
            return rawMessage.left(next + 2);
        lineFeed = static_cast<const char *>(std::memchr(data + next, '\n', size_t(size - next)));
    }
    return rawMessage;
}

bool isContinuationLine(QByteArrayView line)
{
    return line.startsWith(' ') || line.startsWith('\t');
}

bool hasFieldName(QByteArrayView line, QByteArrayView name)
{
    qsizetype end = line.indexOf(':');
    while (end > 0 && (line.at(end - 1) == ' ' || line.at(end - 1) == '\t'))
        --end;
    return end == name.size() && line.first(end).compare(name, Qt::CaseInsensitive) == 0;
}

// The From and Date fields of an LF header block, their continuation lines
// included: all that the separator line is made from, so that the other
// fields of the block need not be parsed.
QByteArray senderAndDateFields(const QByteArray &head)
{
    QByteArray fields;
    bool keeping = false;
    for (qsizetype start = 0; start < head.size();) {
        qsizetype end = head.indexOf('\n', start);
        end = end < 0 ? head.size() : end + 1;
        const QByteArrayView line(head.constData() + start, end - start);
        if (!isContinuationLine(line))
            keeping = hasFieldName(line, "From") || hasFieldName(line, "Date");
        if (keeping)
            fields += line;
        start = end;
    }
    return fields;
}

} // namespace

// The regular expression "^From .*[0-9][0-9]:[0-9][0-9]", matched by hand: it
// runs on every line that begins with "From ", and a compiled pattern costs
// thousands of instructions a call. Its '.' stops only at a line feed.
bool isSeparatorLine(QByteArrayView line)
{
    if (!beginsWithFrom(line))
        return false;
    const char *text = line.data() + 5;
    const qsizetype size = line.size() - 5;
    const void *lineFeed = std::memchr(text, '\n', size_t(size));
    return holdsTime(text, lineFeed ? static_cast<const char *>(lineFeed) - text : size);
}

bool beginsWithFrom(QByteArrayView line)
{
    return line.size() >= 5 && std::memcmp(line.data(), "From ", 5) == 0;
}

bool mayBeSeparatorLine(QByteArrayView lineStart)
{
    return beginsWithFrom(lineStart) && !isSeparatorLine(lineStart);
}

void SeparatorLineTest::feed(QByteArrayView piece)
{
    if (isDecided())
        return;
    const char *data = piece.data();
    qsizetype size = piece.size();
    const void *lineFeed = std::memchr(data, '\n', size_t(size));
    if (lineFeed)
        size = static_cast<const char *>(lineFeed) - data;
    static constexpr char prefix[] = "From ";
    for (; prefixSeen < 5 && size > 0; ++prefixSeen, ++data, --size) {
        if (*data != prefix[prefixSeen]) {
            rejected = true;
            return;
        }
    }
    if (prefixSeen == 5)
        feedText(QByteArrayView(data, size));
    lineEnded = lineFeed != nullptr;
}

void SeparatorLineTest::feedText(QByteArrayView text)
{
    const char *data = text.data();
    const qsizetype size = text.size();
    if (size == 0)
        return;
    // A time that begins in the bytes kept from before ends within the first four bytes here.
    char joined[8];
    const qsizetype headSize = qMin<qsizetype>(size, 4);
    std::memcpy(joined, tail, size_t(tailSize));
    std::memcpy(joined + tailSize, data, size_t(headSize));
    if (holdsTime(joined, tailSize + headSize) || holdsTime(data, size)) {
        timeFound = true;
        return;
    }
    const qsizetype kept = qMin(tailSize, 4 - headSize);
    std::memmove(tail, tail + tailSize - kept, size_t(kept));
    std::memcpy(tail + kept, data + size - headSize, size_t(headSize));
    tailSize = kept + headSize;
}

QByteArray composeSeparator(const QByteArray &rawMessage)
{
    QByteArray head;
    QByteArray body;
    Vellum::HeaderParsing::extractHeaderAndBody(Vellum::CRLFtoLF(headerPart(rawMessage)), head,
                                                body);
    head = senderAndDateFields(head);

    Vellum::Message message;
    message.setHead(head);
    message.parse();

    QByteArray line("From ");
    const Vellum::Headers::From *from = message.from(Vellum::Headers::DontCreate);
    const QList<QByteArray> addresses = from ? from->addresses() : QList<QByteArray>();
    line += addresses.isEmpty() ? QByteArray(placeholderSender) : addresses.first();
    line += ' ';

    const Vellum::Headers::Date *date = message.date(Vellum::Headers::DontCreate);
    const QDateTime when
        = (!date || date->isEmpty()) ? QDateTime::currentDateTimeUtc() : date->dateTime().toUTC();
    // The C locale writes English day and month names whatever the user's locale.
    line += QLocale::c().toString(when, QStringLiteral("ddd MMM dd HH:mm:ss yyyy")).toUtf8();
    line += '\n';
    return line;
}

} // namespace Quillon
