#include "attachmentcount.h"

#include "messageinfo.h"

#include <vellum/message.h>

namespace {

bool isContentField(QByteArrayView line)
{
    return line.size() > 8 && qstrnicmp(line.data(), 8, "Content-", 8) == 0;
}

// The Content- fields of the header block, continuation lines and all: what
// the MIME tree of the message depends on. The rest, Received chains and
// all, costs most of a header block's parse.
QByteArray contentFields(QByteArrayView head)
{
    return selectedFields(head, isContentField);
}

} // namespace

// Only a multipart's body holds more parts: a message that is none is its
// own attachment or not by its header block alone, and its body, most of
// the folder, is never copied. The ">From " quoting left in a body changes
// no MIME structure: no boundary line and no header field begins so.
qsizetype attachmentCount(QByteArrayView text)
{
    const qsizetype headLength = headerBlockLength(text);
    Vellum::Message message;
    message.setHead(contentFields(text.first(headLength)));
    message.parse();
    // The body begins after the empty line that ends the header block; a
    // message without one has none.
    const qsizetype emptyLineEnd = text.indexOf('\n', headLength);
    if (message.isMultipart() && emptyLineEnd >= 0) {
        // Viewed, not copied: the message is gone before the text is.
        const QByteArrayView body = text.sliced(emptyLineEnd + 1);
        message.setBody(QByteArray::fromRawData(body.data(), body.size()));
        message.parse();
    }
    return message.attachments().size();
}
