// Any bytes as a Vellum message: parsing and every header accessor must cope,
// and a message that nothing changed gives its bytes back, also when those
// bytes are parsed once more.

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
