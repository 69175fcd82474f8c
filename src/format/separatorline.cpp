#include "separatorline_p.h"

#include <vellum/message.h>

#include <QDateTime>
#include <QLocale>

#include <cstring>

namespace Quillon {

namespace {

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
