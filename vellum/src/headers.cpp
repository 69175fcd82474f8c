#include "headers_p.h"

#include "addressparser_p.h"
#include "dateparser_p.h"
#include "text_p.h"

namespace Vellum::Headers {

Base::Base(const QByteArray &type) : d_ptr(new BasePrivate(type)) { }

Base::Base(BasePrivate &dd) : d_ptr(&dd) { }

Base::~Base() = default;

QByteArray Base::type() const
{
    return d_ptr->type;
}

bool Base::isEmpty() const
{
    return d_ptr->rawValue.isEmpty();
}

QByteArray Base::rawValue() const
{
    return d_ptr->rawValue;
}

QString Base::text() const
{
    return decodeEncodedWords(d_ptr->rawValue);
}

void Base::setRawValue(const QByteArray &value)
{
    d_ptr->rawValue = unfoldValue(value);
    d_ptr->modified = true;
    parseValue(d_ptr->rawValue);
}

void Base::parseValue(const QByteArray &) { }

namespace Generics {

Unstructured::Unstructured(const QByteArray &type) : Base(type) { }

Unstructured::~Unstructured() = default;

MailboxList::MailboxList(const QByteArray &type) : Base(*new MailboxListPrivate(type)) { }

MailboxList::~MailboxList() = default;

MailboxListPrivate *MailboxList::d_func() const
{
    return static_cast<MailboxListPrivate *>(d_ptr.get());
}

const QList<Mailbox> &MailboxListPrivate::parsedMailboxes()
{
    if (!parsed)
        mailboxes = parseMailboxList(rawValue);
    parsed = true;
    return mailboxes;
}

bool MailboxList::isEmpty() const
{
    return d_func()->parsedMailboxes().isEmpty();
}

QList<QByteArray> MailboxList::addresses() const
{
    const QList<Mailbox> &mailboxes = d_func()->parsedMailboxes();
    QList<QByteArray> result;
    result.reserve(mailboxes.size());
    for (const Mailbox &mailbox : mailboxes)
        result.append(mailbox.address);
    return result;
}

QList<Mailbox> MailboxList::mailboxes() const
{
    return d_func()->parsedMailboxes();
}

void MailboxList::parseValue(const QByteArray &)
{
    d_func()->parsed = false;
}

} // namespace Generics

From::From() : MailboxList(QByteArrayLiteral("From")) { }

From::~From() = default;

To::To() : MailboxList(QByteArrayLiteral("To")) { }

To::~To() = default;

Cc::Cc() : MailboxList(QByteArrayLiteral("Cc")) { }

Cc::~Cc() = default;

Subject::Subject() : Unstructured(QByteArrayLiteral("Subject")) { }

Subject::~Subject() = default;

MessageID::MessageID() : Base(*new MessageIDPrivate(QByteArrayLiteral("Message-ID"))) { }

MessageID::~MessageID() = default;

MessageIDPrivate *MessageID::d_func() const
{
    return static_cast<MessageIDPrivate *>(d_ptr.get());
}

bool MessageID::isEmpty() const
{
    return d_func()->identifier.isEmpty();
}

QByteArray MessageID::identifier() const
{
    return d_func()->identifier;
}

// "<id@host>", possibly with comments around it; without brackets the first word counts.
void MessageID::parseValue(const QByteArray &rawValue)
{
    QByteArray &identifier = d_func()->identifier;
    identifier.clear();
    const qsizetype open = rawValue.indexOf('<');
    if (open >= 0) {
        const qsizetype close = rawValue.indexOf('>', open + 1);
        if (close > open)
            identifier = rawValue.mid(open + 1, close - open - 1).trimmed();
        return;
    }
    qsizetype end = 0;
    while (end < rawValue.size() && !isBlank(rawValue.at(end)) && rawValue.at(end) != '(')
        ++end;
    identifier = rawValue.left(end);
}

Date::Date() : Base(*new DatePrivate(QByteArrayLiteral("Date"))) { }

Date::~Date() = default;

DatePrivate *Date::d_func() const
{
    return static_cast<DatePrivate *>(d_ptr.get());
}

const QDateTime &DatePrivate::parsedDateTime()
{
    if (!parsed)
        dateTime = parseDateTime(rawValue);
    parsed = true;
    return dateTime;
}

bool Date::isEmpty() const
{
    return !d_func()->parsedDateTime().isValid();
}

QDateTime Date::dateTime() const
{
    return d_func()->parsedDateTime();
}

void Date::setDateTime(const QDateTime &dateTime)
{
    setRawValue(dateTime.isValid() ? formatDateTime(dateTime) : QByteArray());
}

void Date::parseValue(const QByteArray &)
{
    d_func()->parsed = false;
}

} // namespace Vellum::Headers
