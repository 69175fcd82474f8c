#include <vellum/message.h>

namespace Vellum {

namespace {

// The first header of type T; headers of that name that are no T (added by a caller) are passed.
template<typename T>
T *typedHeader(Content &content, const QByteArray &type, Headers::CreatePolicy policy)
{
    for (Headers::Base *header : content.headersByType(type)) {
        if (auto *typed = dynamic_cast<T *>(header))
            return typed;
    }
    if (policy == Headers::DontCreate)
        return nullptr;
    auto created = std::make_unique<T>();
    T *result = created.get();
    content.appendHeader(std::move(created));
    return result;
}

} // namespace

Message::Message() = default;
Message::~Message() = default;

Headers::From *Message::from(Headers::CreatePolicy policy)
{
    return typedHeader<Headers::From>(*this, QByteArrayLiteral("From"), policy);
}

Headers::To *Message::to(Headers::CreatePolicy policy)
{
    return typedHeader<Headers::To>(*this, QByteArrayLiteral("To"), policy);
}

Headers::Cc *Message::cc(Headers::CreatePolicy policy)
{
    return typedHeader<Headers::Cc>(*this, QByteArrayLiteral("Cc"), policy);
}

Headers::Subject *Message::subject(Headers::CreatePolicy policy)
{
    return typedHeader<Headers::Subject>(*this, QByteArrayLiteral("Subject"), policy);
}

Headers::MessageID *Message::messageID(Headers::CreatePolicy policy)
{
    return typedHeader<Headers::MessageID>(*this, QByteArrayLiteral("Message-ID"), policy);
}

Headers::Date *Message::date(Headers::CreatePolicy policy)
{
    return typedHeader<Headers::Date>(*this, QByteArrayLiteral("Date"), policy);
}

} // namespace Vellum
