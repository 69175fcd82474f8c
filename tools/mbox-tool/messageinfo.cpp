#include "messageinfo.h"

#include <QLocale>

namespace {

// "From SENDER Mon Jan  1 10:00:00 2024": the sender and the time, taken as UTC.
void readSeparator(const QByteArray &line, QString &sender, QDateTime &date)
{
    const QList<QByteArray> words = line.simplified().split(' ');
    if (words.size() < 2)
        return;
    sender = QString::fromUtf8(words.at(1));
    if (words.size() < 7)
        return;
    // Day and time apart, and made UTC at once: a date-time read in local
    // time asks the system's time zone (a stat of /etc/localtime) each time.
    const QString day = QString::fromLatin1(words.at(2) + ' ' + words.at(3) + ' ' + words.at(4)
                                            + ' ' + words.at(6));
    const QDate parsedDay = QLocale::c().toDate(day, QStringLiteral("ddd MMM d yyyy"));
    const QTime time
        = QTime::fromString(QString::fromLatin1(words.at(5)), QStringLiteral("HH:mm:ss"));
    if (parsedDay.isValid() && time.isValid())
        date = QDateTime(parsedDay, time, Qt::UTC);
}

} // namespace

MessageInfo describe(Quillon::MBox &box, const Quillon::MBoxEntry &entry, qsizetype number)
{
    MessageInfo info;
    info.number = number;
    info.entry = entry;
    info.head = box.readMessageHeaders(entry);
    QString separatorSender;
    QDateTime separatorDate;
    // The separator line is not a header; text before the first separator has none.
    if (entry.separatorSize() > 0) {
        const qsizetype lineEnd = info.head.indexOf('\n') + 1;
        readSeparator(info.head.left(lineEnd), separatorSender, separatorDate);
        info.head.remove(0, lineEnd);
    }

    Vellum::Message message;
    message.setHead(Vellum::CRLFtoLF(info.head));
    message.parse();
    const auto *from = message.from(Vellum::Headers::DontCreate);
    if (from && !from->isEmpty()) {
        const Vellum::Headers::Mailbox first = from->mailboxes().first();
        info.address = QString::fromUtf8(first.address);
        info.name = first.displayName;
        info.fromText = from->text();
    } else {
        info.address = separatorSender;
        info.fromText = separatorSender;
    }
    const auto *date = message.date(Vellum::Headers::DontCreate);
    if (date && !date->isEmpty())
        info.headerDate = date->dateTime();
    info.date = info.headerDate.isValid() ? info.headerDate : separatorDate;
    if (const auto *subject = message.subject(Vellum::Headers::DontCreate))
        info.subject = subject->text();
    return info;
}
