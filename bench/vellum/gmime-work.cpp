// GMime 3's side of the Vellum bench, through its public API. Kept apart from
// the Qt code, whose keywords the GLib headers do not survive.

#include "work.h"

#include <gmime/gmime.h>

#include <cstring>

namespace {

// A stream over a message where it lies: the array is the caller's and is only read.
GMimeStream *streamOver(const MessageBytes &message, GByteArray *array)
{
    // The cast only satisfies the field's type. The array borrows this memory, so GLib must never
    // be made to grow or free it.
    array->data = reinterpret_cast<guint8 *>(const_cast<char *>(message.data));
    array->len = guint(message.size);
    GMimeStream *stream = g_mime_stream_mem_new_with_byte_array(array);
    // If the stream owned the array, releasing the stream would free it, though the struct and its
    // bytes belong to the caller.
    g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream), FALSE);
    return stream;
}

// Returns null when no message can be constructed; otherwise the caller must unref the result. The
// stream remains the caller's to release.
GMimeMessage *parse(GMimeStream *stream)
{
    GMimeParser *parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage *message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    return message;
}

void readHeaders(GMimeMessage *message, Tally &tally)
{
    InternetAddressList *from = g_mime_message_get_from(message);
    const int count = from ? internet_address_list_length(from) : 0;
    for (int i = 0; i < count; ++i) {
        InternetAddress *address = internet_address_list_get_address(from, i);
        // A From list can also hold groups, which have no address of their own; they are passed
        // over.
        if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
            const char *addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
            tally.headerBytes += addr ? long(std::strlen(addr)) : 0;
        }
    }
    // The comparison adds 1 for a date and 0 for exactly the Unix epoch. The date is borrowed from
    // the message and must not be released here.
    if (GDateTime *date = g_mime_message_get_date(message))
        tally.headerBytes += g_date_time_to_unix(date) != 0;
    if (const char *subject = g_mime_message_get_subject(message))
        tally.headerBytes += long(std::strlen(subject));
}

// Calls @p leaf for every part that holds a body, inside encapsulated messages too.
template<typename Leaf> void walk(GMimeObject *object, Leaf &&leaf)
{
    // Goes depth first in the order of the parts: a multipart of a text and an encapsulated
    // message with parts a and b yields text, a, b. The comparison in vellum-bench.cpp goes by
    // position, so both libraries' walks must keep this order. Containers themselves are not
    // passed to leaf.
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart *multipart = GMIME_MULTIPART(object);
        const int count = g_mime_multipart_get_count(multipart);
        for (int i = 0; i < count; ++i)
            walk(g_mime_multipart_get_part(multipart, i), leaf);
        return;
    }
    if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage *inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        // An encapsulated message may be absent or have no body; either way it adds no leaf.
        if (inner && g_mime_message_get_mime_part(inner))
            walk(g_mime_message_get_mime_part(inner), leaf);
        return;
    }
    if (GMIME_IS_PART(object))
        leaf(GMIME_PART(object));
}

// The text of a text part converted to UTF-8, for the caller to g_free.
char *textOf(GMimePart *part)
{
    // The result can be null, so callers test it before reading; g_free accepts null.
    return g_mime_text_part_get_text(GMIME_TEXT_PART(part));
}

// The decoded body of a part that is not text, for the caller to g_object_unref.
GMimeStream *decodedBodyOf(GMimePart *part)
{
    GMimeStream *decoded = g_mime_stream_mem_new();
    // A part without content leaves the stream empty, which counts as a body of 0 bytes. Writing
    // through the wrapper undoes the transfer encoding.
    if (GMimeDataWrapper *content = g_mime_part_get_content(part))
        g_mime_data_wrapper_write_to_stream(content, decoded);
    return decoded;
}

void tallyPart(GMimePart *part, Tally &tally)
{
    ++tally.parts;
    // A part adds either to the text figures or to decodedBytes, never to both.
    if (GMIME_IS_TEXT_PART(part)) {
        ++tally.textParts;
        char *text = textOf(part);
        tally.textUnits += text ? long(std::strlen(text)) : 0;
        g_free(text);
        return;
    }
    GMimeStream *decoded = decodedBodyOf(part);
    tally.decodedBytes += g_mime_stream_length(decoded);
    g_object_unref(decoded);
}

template<typename Work> Tally eachMessage(const std::vector<MessageBytes> &messages, Work work)
{
    Tally tally;
    // One array on the stack serves all messages in turn; streamOver points it at the next one.
    GByteArray array {};
    for (const MessageBytes &bytes : messages) {
        GMimeStream *stream = streamOver(bytes, &array);
        if (GMimeMessage *message = parse(stream)) {
            work(message, tally);
            // The message is released before its stream, since its parts can still refer to the
            // stream's data. Both must be gone before the array is pointed elsewhere.
            g_object_unref(message);
        }
        g_object_unref(stream);
        // Counted even if parsing gave no message, so the total matches the input.
        ++tally.messages;
    }
    return tally;
}

} // namespace

void gmimeStart()
{
    // GMime has to be initialised before any other function here is used; the bench does so before
    // starting its clock.
    g_mime_init();
}

Tally gmimeHeaders(const std::vector<MessageBytes> &messages)
{
    // GMime parses a whole message; given only the header block it does the header work alone.
    std::vector<MessageBytes> heads;
    heads.reserve(messages.size());
    for (const MessageBytes &message : messages) {
        std::size_t size = message.size;
        // Looks for the line feed that is followed by an empty line, ended by LF or CRLF. In "A:
        // b\n\nhi" that is index 4, so size becomes 5 and the empty line is left out. Without an
        // empty line the whole message is kept.
        for (std::size_t i = 0; i + 1 < message.size; ++i) {
            if (message.data[i] == '\n'
                && (message.data[i + 1] == '\n'
                    || (message.data[i + 1] == '\r' && i + 2 < message.size
                        && message.data[i + 2] == '\n'))) {
                size = i + 1;
                break;
            }
        }
        // Only a pointer and a length are stored, so the message bytes are not copied and must
        // outlive heads.
        heads.push_back({message.data, size});
    }
    return eachMessage(heads,
                       [](GMimeMessage *message, Tally &tally) { readHeaders(message, tally); });
}

Tally gmimeFull(const std::vector<MessageBytes> &messages)
{
    return eachMessage(messages, [](GMimeMessage *message, Tally &tally) {
        readHeaders(message, tally);
        if (GMimeObject *body = g_mime_message_get_mime_part(message))
            walk(body, [&tally](GMimePart *part) { tallyPart(part, tally); });
    });
}

std::vector<std::string> gmimeLeaves(const MessageBytes &bytes)
{
    std::vector<std::string> leaves;
    const auto keep = [&leaves](GMimePart *part) {
        std::string leaf;
        if (GMIME_IS_TEXT_PART(part)) {
            char *text = textOf(part);
            for (const char *c = text; c && *c; ++c) {
                // Carriage returns are dropped here as they are in vellumLeaves, so that line ends
                // alone do not count as a difference.
                if (*c != '\r')
                    leaf += *c;
            }
            g_free(text);
        } else {
            GMimeStream *decoded = decodedBodyOf(part);
            GByteArray *array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(decoded));
            // Copied with an explicit length because a decoded body may contain zero bytes, and
            // before the unref, which frees the array along with its stream.
            leaf.assign(reinterpret_cast<const char *>(array->data), array->len);
            g_object_unref(decoded);
        }
        leaves.push_back(std::move(leaf));
    };
    // Runs the shared loop on a list of one and ignores its tally. If GMime cannot parse the
    // message, the result is an empty list.
    eachMessage({bytes}, [&keep](GMimeMessage *message, Tally &) {
        if (GMimeObject *body = g_mime_message_get_mime_part(message))
            walk(body, keep);
    });
    return leaves;
}
