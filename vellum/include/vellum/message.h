#ifndef VELLUM_MESSAGE_H
#define VELLUM_MESSAGE_H

#include <vellum/content.h>
#include <vellum/headers.h>
#include <vellum/util.h>
#include <vellum/vellum_export.h>

#include <memory>

namespace Vellum {

/**
 * A mail message with typed access to its common headers.
 *
 * Each accessor returns the first header of its kind, or, when there is none, null with
 * Headers::DontCreate and a new empty header added to the message with Headers::Create. The
 * message owns every header object it returns.
 */
class VELLUM_EXPORT Message : public Content
{
public:
    using Ptr = std::shared_ptr<Message>;

    Message();
    ~Message() override;

    Headers::From *from(Headers::CreatePolicy policy = Headers::Create);
    Headers::To *to(Headers::CreatePolicy policy = Headers::Create);
    Headers::Cc *cc(Headers::CreatePolicy policy = Headers::Create);
    Headers::Subject *subject(Headers::CreatePolicy policy = Headers::Create);
    Headers::MessageID *messageID(Headers::CreatePolicy policy = Headers::Create);
    Headers::Date *date(Headers::CreatePolicy policy = Headers::Create);

    /**
     * The part a reader shows: the message itself when it is text and no attachment; inside
     * multipart/alternative the last text/plain part, else the last text/html one; inside
     * other multiparts the first text/plain or text/html part that is no attachment, searched
     * depth-first. Null
     * when there is none. Encapsulated messages are not searched.
     */
    Content *mainTextPart() const;

    /**
     * Every part (depth-first, in order) that isAttachment(); a message/rfc822 part counts as
     * one attachment, its parts are not listed. A message that is no multipart is its own one
     * attachment when it is one.
     */
    QList<Content *> attachments() const;
};

} // namespace Vellum

#endif
