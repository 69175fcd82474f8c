#ifndef VELLUM_CONTENT_P_H
#define VELLUM_CONTENT_P_H

#include <vellum/content.h>

#include <memory>
#include <vector>

namespace Vellum {

// One line of the header block with its continuation lines. Lines that are no header field have
// no header object; they are kept so that the block can be written back as it was.
struct HeaderLine
{
    QByteArray raw; // as read, the LFs between continuation lines included; empty when added
    std::unique_ptr<Headers::Base> header;
};

// What one message may hold below it, shared by all its parts: beyond, the rest of a body is
// kept as one opaque part, so that hostile nesting costs neither stack nor memory.
struct PartBudget
{
    static constexpr int maxDepth = 100;
    // Encoded messages inside a message are decoded to be parsed. Side by side they decode to
    // less than the message holds; only nesting them, each level decoding the next, holds more.
    static constexpr qsizetype decodedBytesPerByte = 4;
    static constexpr qsizetype decodedBytesAtLeast = 64 * 1024;

    explicit PartBudget(qsizetype messageSize)
        : remainingDecodedBytes(decodedBytesAtLeast + decodedBytesPerByte * messageSize)
    { }

    qsizetype remainingParts = 10000;
    qsizetype remainingDecodedBytes;
};

class ContentPrivate
{
public:
    void dropHeaders();
    void splitOffBodyWithoutSeparator();
    void splitHead();
    QByteArray assembledHead() const;

    static std::unique_ptr<Headers::Base> headerFromLine(const QByteArray &line);
    static bool isModified(const Headers::Base &header);

    // The MIME tree, in contentparts.cpp.
    ContentPrivate();
    ~ContentPrivate();

    static ContentPrivate *get(const Content &content) { return content.d_ptr.get(); }

    void dropParts();
    void setPartText(const QByteArray &bytes, QByteArrayView text);
    void setBodyOnly(const QByteArray &bytes, QByteArrayView text);
    const QByteArray &bodyBytes() const { return bodyIsView ? storage : body; }
    QByteArray ownedBody() const;
    PartBudget &sharedBudget() const;
    std::unique_ptr<Content> makeBodyOnlyPart(QByteArrayView text, bool keptWhole) const;
    void makeParts(const Content &self) const;
    void makeEncapsulatedMessage(const Content &self) const;
    void adopt(ContentPrivate &child) const;
    bool isKeptWhole(const QByteArray &declaredType) const;

    QByteArray head;
    QByteArray body;
    bool hasBodySeparator = false; // whether an empty line stands between head and body
    bool headEndsWithNewline = false;
    bool parsed = false; // lines hold the parsed block, not only headers added to it
    bool headersChanged = false; // headers were added or removed since parsing
    std::vector<HeaderLine> lines;

    // The body of a part views the bytes of the body it was read from, which storage keeps
    // alive: nested parts copy nothing, so memory stays linear in the size of the message. The
    // view is copied where it leaves the library.
    QByteArray storage;
    bool bodyIsView = false;

    // The tree below, made on first use.
    mutable std::vector<std::unique_ptr<Content>> parts;
    mutable std::unique_ptr<Message> encapsulated;
    mutable bool partsMade = false;
    mutable bool encapsulatedMade = false;
    mutable std::shared_ptr<PartBudget> budget; // shared with the parent, set when first needed
    int depth = 0; // levels of multiparts and messages above this content
    bool inDigest = false; // a part of a multipart/digest, whose parts are messages by default
    bool opaque = false; // the rest of a body past the limits, kept as it stands
};

} // namespace Vellum

#endif
