// What a reader of a message asks of its tree: the text to show and the files to save.

#include <vellum/message.h>

namespace Vellum {

namespace {

bool isShownAs(const Content &part, QByteArrayView mimeType)
{
    return part.mimeType() == mimeType && !part.isAttachment();
}

Content *textIn(const Content &multipart);

// The alternatives stand in order of increasing faithfulness; plain text is what a reader of
// this library shows best, HTML the next choice.
Content *textInAlternative(const QList<Content *> &alternatives)
{
    Content *html = nullptr;
    for (auto it = alternatives.crbegin(); it != alternatives.crend(); ++it) {
        if (isShownAs(**it, "text/plain"))
            return *it;
        if (!html && isShownAs(**it, "text/html"))
            html = *it;
    }
    if (html)
        return html;
    for (auto it = alternatives.crbegin(); it != alternatives.crend(); ++it) {
        if ((*it)->isMultipart()) {
            if (Content *found = textIn(**it))
                return found;
        }
    }
    return nullptr;
}

Content *textIn(const Content &multipart)
{
    const QList<Content *> parts = multipart.parts();
    if (multipart.mimeType() == "multipart/alternative")
        return textInAlternative(parts);
    for (Content *part : parts) {
        if (part->isMultipart()) {
            if (Content *found = textIn(*part))
                return found;
        } else if (isShownAs(*part, "text/plain") || isShownAs(*part, "text/html")) {
            return part;
        }
    }
    return nullptr;
}

void collectAttachments(Content *content, QList<Content *> *attachments)
{
    if (content->isMultipart()) {
        for (Content *part : content->parts())
            collectAttachments(part, attachments);
    } else if (content->isAttachment() || content->mimeType() == "message/rfc822") {
        attachments->append(content);
    }
}

} // namespace

Content *Message::mainTextPart() const
{
    if (isMultipart())
        return textIn(*this);
    if (mimeType().startsWith("text/") && !isAttachment())
        return const_cast<Message *>(this);
    return nullptr;
}

QList<Content *> Message::attachments() const
{
    QList<Content *> result;
    collectAttachments(const_cast<Message *>(this), &result);
    return result;
}

} // namespace Vellum
