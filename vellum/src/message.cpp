/*
 * Gives typed access to the common headers of a message. Each accessor passes its class, name and
 * policy to one template, which returns the header found or adds an empty one.
 */
#include "content_p.h"

#include <vellum/message.h>

namespace Vellum {

namespace {

// The first header of type T; headers of that name that are no T (added by a caller) are passed.
template<typename T>
T *typedHeader(Content &content, QByteArrayView type, Headers::CreatePolicy policy)
{
    if (T *found = ContentPrivate::get(content)->firstHeader<T>(type))
        return found;
    // Any other policy changes the message, even if the caller only reads.
    if (policy == Headers::DontCreate)
        return nullptr;
    auto created = std::make_unique<T>();
    // Taken before the move, which leaves the unique_ptr null; the content then owns the header.
    T *result = created.get();
    content.appendHeader(std::move(created));
    return result;
}

} // namespace

Message::Message() = default;
Message::~Message() = default;

Headers::From *Message::from(Headers::CreatePolicy policy)
{
    // The name must match the one the class constructor sets, or a created header would not be
    // found by the next call.
    return typedHeader<Headers::From>(*this, "From", policy);
}

Headers::To *Message::to(Headers::CreatePolicy policy)
{
    return typedHeader<Headers::To>(*this, "To", policy);
}

Headers::Cc *Message::cc(Headers::CreatePolicy policy)
{
    return typedHeader<Headers::Cc>(*this, "Cc", policy);
}

Headers::Subject *Message::subject(Headers::CreatePolicy policy)
{
    return typedHeader<Headers::Subject>(*this, "Subject", policy);
}

Headers::MessageID *Message::messageID(Headers::CreatePolicy policy)
{
    return typedHeader<Headers::MessageID>(*this, "Message-ID", policy);
}

Headers::Date *Message::date(Headers::CreatePolicy policy)
{
    return typedHeader<Headers::Date>(*this, "Date", policy);
}

} // namespace Vellum
