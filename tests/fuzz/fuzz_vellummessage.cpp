// Any bytes as a Vellum message: parsing and every header accessor must cope,
// and a message that nothing changed gives its bytes back, also when those
// bytes are parsed once more. Its MIME tree is walked whole: every part is a
// slice of the body around it that gives its bytes back, and reading the
// parts, their decoded bodies and their text changes nothing.

#include "fuzzcheck.h"

#include <vellum/message.h>

#include <QByteArray>
#include <QList>

#include <cstddef>

using namespace Vellum;

namespace {

void inspect(Headers::Base *header)
{
    if (!header)
        return;
    header->type();
    header->isEmpty();
    header->rawValue();
    header->text();
}

void inspectMailboxes(Headers::Generics::MailboxList *header)
{
    inspect(header);
    if (!header)
        return;
    const QList<Headers::Mailbox> mailboxes = header->mailboxes();
    FUZZ_CHECK(header->addresses().size() == mailboxes.size());
    FUZZ_CHECK(header->isEmpty() == mailboxes.isEmpty());
}

void inspectDate(Headers::Date *date)
{
    inspect(date);
    if (date)
        FUZZ_CHECK(date->dateTime().isValid() == !date->isEmpty());
}

void inspectMessageID(Headers::MessageID *messageID)
{
    inspect(messageID);
    if (messageID)
        FUZZ_CHECK(messageID->identifier().isEmpty() == messageID->isEmpty());
}

// Nesting stops at 100 levels; one more holds the rest, kept whole.
constexpr int deepestLevel = 101;

bool isSafeFileName(const QString &name)
{
    if (name == u"." || name == u".." || name.contains(u'/') || name.contains(u'\\'))
        return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x200e || u == 0x200f
            || (u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069)) {
            return false;
        }
    }
    return true;
}

void walkTree(const Content &content, int level)
{
    FUZZ_CHECK(level <= deepestLevel);
    const QByteArray mimeType = content.mimeType();
    FUZZ_CHECK(mimeType.contains('/') && mimeType == mimeType.toLower());
    content.charset();
    content.contentTypeParameter(QByteArrayLiteral("name"));
    content.transferEncoding();
    content.isAttachment();
    FUZZ_CHECK(isSafeFileName(content.fileName()));
    const QByteArray decoded = content.decodedBody();
    if (content.isMultipart())
        FUZZ_CHECK(decoded == content.body());
    const QString text = content.bodyText();
    if (!mimeType.startsWith("text/"))
        FUZZ_CHECK(text.isEmpty());

    const QByteArray body = content.body();
    const QList<Content *> parts = content.parts();
    FUZZ_CHECK(parts.isEmpty() || content.isMultipart());
    // The parts follow each other in the body without overlapping.
    qsizetype searchFrom = 0;
    for (const Content *part : parts) {
        const QByteArray partBytes = part->encodedContent(NewlineLF);
        searchFrom = body.indexOf(partBytes, searchFrom);
        FUZZ_CHECK(searchFrom >= 0);
        searchFrom += partBytes.size();
        walkTree(*part, level + 1);
        FUZZ_CHECK(part->encodedContent(NewlineLF) == partBytes);
    }
    if (const Message *message = content.encapsulatedMessage()) {
        FUZZ_CHECK(mimeType == "message/rfc822");
        walkTree(*message, level + 1);
    }
}

void inspectReading(const Message &message)
{
    walkTree(message, 0);
    if (const Content *main = message.mainTextPart()) {
        FUZZ_CHECK(main->mimeType().startsWith("text/") && !main->isAttachment());
        main->bodyText();
    }
    for (const Content *attachment : message.attachments()) {
        FUZZ_CHECK(attachment->isAttachment() || attachment->mimeType() == "message/rfc822");
        attachment->decodedBody();
    }
}

void inspectHeaders(Message &message, Headers::CreatePolicy policy)
{
    inspectMailboxes(message.from(policy));
    inspectMailboxes(message.to(policy));
    inspectMailboxes(message.cc(policy));
    inspectDate(message.date(policy));
    inspect(message.subject(policy));
    inspectMessageID(message.messageID(policy));
    for (Headers::Base *header : message.headers())
        inspect(header);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));

    Message message;
    message.setContent(input);
    message.parse();
    // Looking at headers without creating any changes nothing.
    inspectHeaders(message, Headers::DontCreate);
    inspectReading(message);
    const QByteArray encoded = message.encodedContent(NewlineLF);
    FUZZ_CHECK(encoded == CRLFtoLF(input));

    Message reparsed;
    reparsed.setContent(encoded);
    reparsed.parse();
    FUZZ_CHECK(reparsed.encodedContent(NewlineLF) == CRLFtoLF(encoded));

    inspectHeaders(message, Headers::Create);
    FUZZ_CHECK(message.from(Headers::DontCreate) && message.date(Headers::DontCreate));
    message.encodedContent(NewlineLF);
    message.encodedContent(NewlineCRLF);
    return 0;
}
