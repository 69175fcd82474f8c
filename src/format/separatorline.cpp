#include "separatorline_p.h"

#include <vellum/message.h>

#include <QDateTime>
#include <QLocale>

namespace Quillon {

QByteArray composeSeparator(const QByteArray &rawMessage)
{
    QByteArray head;
    QByteArray body;
    Vellum::HeaderParsing::extractHeaderAndBody(Vellum::CRLFtoLF(rawMessage), head, body);
    body.clear();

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
