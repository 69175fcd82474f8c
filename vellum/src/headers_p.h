#ifndef VELLUM_HEADERS_P_H
#define VELLUM_HEADERS_P_H

#include <vellum/headers.h>

namespace Vellum::Headers {

class BasePrivate
{
public:
    explicit BasePrivate(const QByteArray &headerType)
        : type(headerType)
    {
    }
    virtual ~BasePrivate() = default;

    QByteArray type;
    QByteArray rawValue;
    bool modified = false; // set through setRawValue since it was read from a header block
};

namespace Generics {

class MailboxListPrivate : public BasePrivate
{
public:
    using BasePrivate::BasePrivate;

    QList<Mailbox> mailboxes;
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

    QDateTime dateTime;
};

} // namespace Vellum::Headers

#endif
