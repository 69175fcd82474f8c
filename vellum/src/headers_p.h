#ifndef VELLUM_HEADERS_P_H
#define VELLUM_HEADERS_P_H

#include <vellum/headers.h>

namespace Vellum::Headers {

class BasePrivate
{
public:
    explicit BasePrivate(const QByteArray &headerType) : type(headerType) { }
    virtual ~BasePrivate() = default;

    QByteArray type;
    QByteArray rawValue;
    bool modified = false; // set through setRawValue since it was read from a header block
};

namespace Generics {

// The structured values are read from rawValue on first use: most headers of
// a parsed message are never asked for.
class MailboxListPrivate : public BasePrivate
{
public:
    using BasePrivate::BasePrivate;

    const QList<Mailbox> &parsedMailboxes() const;

    mutable QList<Mailbox> mailboxes;
    mutable bool parsed = false;
};

} // namespace Generics

class MessageIDPrivate : public BasePrivate
{
public:
    using BasePrivate::BasePrivate;

    QByteArray identifier;
};

class DatePrivate : public BasePrivate
{
public:
    using BasePrivate::BasePrivate;

    const QDateTime &parsedDateTime() const;

    mutable QDateTime dateTime;
    mutable bool parsed = false;
};

} // namespace Vellum::Headers

#endif
