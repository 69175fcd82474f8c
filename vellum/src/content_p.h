#ifndef VELLUM_CONTENT_P_H
#define VELLUM_CONTENT_P_H

#include <vellum/content.h>

#include <memory>
#include <vector>

namespace Vellum {

// One line of the header block with its continuation lines, named by its place in the head.
// Lines that are no header field have no header object; they are kept so that the block can be
// written back as it was. The header object of a field is made on first use: most fields of a
// parsed message are never asked for.
struct HeaderLine
{
    // The line's bytes in the head, the LFs between continuation lines included; begin is -1 for
    // a header added by a caller.
    qsizetype begin = -1;
    qsizetype size = 0;
    qsizetype nameLength = 0; // of the field name; 0 when the line is no header field
    mutable std::unique_ptr<Headers::Base> header;

    bool isRead() const { return begin >= 0; }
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
    QByteArray withLineEndsOf(const QByteArray &text);
    void dropHeaders();
    void setViewedText(const QByteArray &bytes, QByteArrayView text);
    bool setTextConvertingHeadOnly(const QByteArray &text);
    const QByteArray &lfBody() const;
    void splitOffBodyWithoutSeparator();
    void dropUnviewedStorage();
    void splitHead();
    QByteArray assembledHead() const;
    QByteArrayView lineBytes(const HeaderLine &line) const;
    bool hasName(const HeaderLine &line, QByteArrayView type) const;
    Headers::Base *headerOf(const HeaderLine &line) const;

    // The first header named @p type that is a T; one of that name added by a caller as another
    // class is passed over. Only the header objects of that name are made.
    template<typename T> T *firstHeader(QByteArrayView type) const
    {
        for (const HeaderLine &line : lines) {
            if (hasName(line, type)) {
                if (auto *typed = dynamic_cast<T *>(headerOf(line)))
                    return typed;
            }
        }
        return nullptr;
    }

    static std::unique_ptr<Headers::Base> headerFromField(QByteArrayView field,
                                                          qsizetype nameLength);
    static bool isModified(const Headers::Base &header);

    // The MIME tree, in contentparts.cpp.
    ContentPrivate();
    ~ContentPrivate();

    static ContentPrivate *get(const Content &content) { return content.d_ptr.get(); }

    void dropParts();
    void setPartText(const QByteArray &bytes, QByteArrayView text);
    void setBodyOnly(const QByteArray &bytes, QByteArrayView text);
    const QByteArray &bodyBytes() const;
    QByteArray ownedBody() const;
    PartBudget &sharedBudget() const;
    std::unique_ptr<Content> makeBodyOnlyPart(QByteArrayView text, bool keptWhole) const;
    void makeParts(const Content &self) const;
    void makeEncapsulatedMessage(const Content &self) const;
    void adopt(ContentPrivate &child) const;
    bool isKeptWhole(const QByteArray &declaredType) const;

    // The head and body of read text view the bytes they were read from (for a part, those of
    // the body around it), which storage keeps alive: nothing is copied, so memory stays linear
    // in the size of the message. setHead and setBody give them bytes of their own. A view is
    // copied where it leaves the library. The CR LF pairs of a body read by setContent are made
    // LF on first use (lfBody()), which header-only work never makes.
    QByteArray head;
    mutable QByteArray body;
    bool headIsView = false;
    mutable bool bodyIsView = false;
    mutable bool bodyMayHoldCRLF = false;
    QByteArray storage;
    bool hasBodySeparator = false; // whether an empty line stands between head and body
    bool headEndsWithNewline = false;
    bool parsed = false; // lines hold the parsed block, not only headers added to it
    bool headersChanged = false; // headers were added or removed since parsing
    bool crLineEnds = false; // the text was read with lone CRs as line ends
    std::vector<HeaderLine> lines;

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
