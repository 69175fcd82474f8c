/*
 * Keeps each header as one unfolded raw value and derives what callers read from it. The setters
 * for text, mailboxes and dates build raw text and hand it to setRawValue(), which stores it and
 * calls the virtual parseValue(). Mailbox lists and dates only drop their parsed flag there and
 * parse at the next read, while a message identifier is extracted at once. What a setter was given
 * is thus read back from its written form.
 */
#include "headers_p.h"

#include "addressparser_p.h"
#include "dateparser_p.h"
#include "fieldwriter_p.h"
#include "text_p.h"

#include <vellum/util.h>

namespace Vellum::Headers {

Base::Base(const QByteArray &type) : d_ptr(new BasePrivate(type)) { }

Base::Base(BasePrivate &dd) : d_ptr(&dd) { }

Base::~Base() = default;

QByteArray Base::type() const
{
    Q_D(const Base);
    return d->type;
}

bool Base::isEmpty() const
{
    Q_D(const Base);
    return d->rawValue.isEmpty();
}

QByteArray Base::rawValue() const
{
    Q_D(const Base);
    return d->rawValue;
}

QString Base::text() const
{
    Q_D(const Base);
    return decodeEncodedWords(d->rawValue);
}

void Base::setRawValue(const QByteArray &value)
{
    Q_D(Base);
    // CR LF folds as LF does; a lone CR would end the line for a reader of CR text.
    QByteArray unfolded = unfoldValue(CRLFtoLF(value));
    unfolded.replace('\r', ' ');
    d->rawValue = unfolded;
    d->modified = true;
    // Without this call a header that keeps parsed data would go on returning what it read from
    // the former value.
    parseValue(d->rawValue);
}

void Base::setText(const QString &text)
{
    Q_D(Base);
    // Only the value is kept, but the name still counts: its length sets the room on the first
    // line, and so where encoded-words are split.
    FieldWriter writer(d->type);
    writer.appendText(text);
    setRawValue(writer.value());
}

void Base::parseValue(const QByteArray &) { }

namespace Generics {

Unstructured::Unstructured(const QByteArray &type) : Base(type) { }

Unstructured::~Unstructured() = default;

MailboxList::MailboxList(const QByteArray &type) : Base(*new MailboxListPrivate(type)) { }

MailboxList::~MailboxList() = default;

const QList<Mailbox> &MailboxListPrivate::parsedMailboxes() const
{
    // The flag is set even when no mailbox is found, so an unreadable value is parsed once, not at
    // each call.
    if (!parsed)
        mailboxes = parseMailboxList(rawValue);
    parsed = true;
    return mailboxes;
}

bool MailboxList::isEmpty() const
{
    Q_D(const MailboxList);
    // Unlike in Base, a value that has text but yields no mailbox counts as empty.
    return d->parsedMailboxes().isEmpty();
}

QList<QByteArray> MailboxList::addresses() const
{
    Q_D(const MailboxList);
    const QList<Mailbox> &mailboxes = d->parsedMailboxes();
    QList<QByteArray> result;
    result.reserve(mailboxes.size());
    for (const Mailbox &mailbox : mailboxes)
        result.append(mailbox.address);
    return result;
}

QList<Mailbox> MailboxList::mailboxes() const
{
    Q_D(const MailboxList);
    return d->parsedMailboxes();
}

namespace {

// The address alone in angle brackets must read back as itself: anything else would write
// another mailbox, or none.
bool isWritableAddress(const QByteArray &address)
{
    if (address.isEmpty())
        return false;
    // For example, "a@b>, <c@d" would become "<a@b>, <c@d>", a list of two.
    const QList<Mailbox> read = parseMailboxList('<' + address + '>');
    return read.size() == 1 && read.first().address == address;
}

} // namespace

void MailboxList::addMailbox(const Mailbox &mailbox)
{
    Q_D(MailboxList);
    // The header stays as it was, and the caller is not told.
    if (!isWritableAddress(mailbox.address))
        return;
    FieldWriter writer(d->type);
    // The present value goes in raw, so its names are not encoded again: "a@x" plus Ann at b@y
    // gives "a@x, Ann <b@y>".
    if (!d->rawValue.isEmpty())
        writer.appendRaw(d->rawValue + ',');
    const bool named = writer.appendPhrase(mailbox.displayName);
    writer.appendRaw(named ? '<' + mailbox.address + '>' : mailbox.address);
    setRawValue(writer.value());
}

void MailboxList::parseValue(const QByteArray &)
{
    Q_D(MailboxList);
    d->parsed = false;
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

bool MessageID::isEmpty() const
{
    Q_D(const MessageID);
    return d->identifier.isEmpty();
}

QByteArray MessageID::identifier() const
{
    Q_D(const MessageID);
    return d->identifier;
}

// "<id@host>", possibly with comments around it; without brackets the first word counts.
void MessageID::parseValue(const QByteArray &rawValue)
{
    Q_D(MessageID);
    QByteArray &identifier = d->identifier;
    // Cleared first, since the early return below may leave it unset.
    identifier.clear();
    const qsizetype open = rawValue.indexOf('<');
    if (open >= 0) {
        // In "<a@b>" the brackets are at 0 and 4, so 3 bytes are taken from index 1. With no '>'
        // the result is -1 and the identifier stays empty; the first word is not tried.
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

const QDateTime &DatePrivate::parsedDateTime() const
{
    if (!parsed)
        dateTime = parseDateTime(rawValue);
    parsed = true;
    return dateTime;
}

bool Date::isEmpty() const
{
    Q_D(const Date);
    // Text that cannot be read as a date counts as empty too.
    return !d->parsedDateTime().isValid();
}

QDateTime Date::dateTime() const
{
    Q_D(const Date);
    return d->parsedDateTime();
}

void Date::setDateTime(const QDateTime &dateTime)
{
    // An invalid date empties the value, after which isEmpty() is true.
    setRawValue(dateTime.isValid() ? formatDateTime(dateTime) : QByteArray());
}

void Date::parseValue(const QByteArray &)
{
    Q_D(Date);
    d->parsed = false;
}

} // namespace Vellum::Headers
