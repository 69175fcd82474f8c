#ifndef VELLUM_CONTENT_H
#define VELLUM_CONTENT_H

#include <vellum/headers.h>
#include <vellum/util.h>
#include <vellum/vellum_export.h>

#include <QByteArray>
#include <QList>

#include <memory>

namespace Vellum {

class ContentPrivate;
class Message;

/**
 * A message's head (its header block) and body, and the header objects parsed from the head.
 *
 * Text is kept with LF line ends: CR LF pairs given to the setters become LF. Text given to
 * setContent or setHead that has lone CRs and no LF at all (old Mac mail) has CR as its line
 * end: it is kept with LF as well and written back with CR. The header objects belong to the
 * content; setContent, setHead and parse destroy the ones made before.
 */
class VELLUM_EXPORT Content
{
public:
    Content();
    virtual ~Content();

    /**
     * Takes the whole message text and splits it into head and body at the first empty line.
     * Text without an empty line has its body begin at the first line that is neither a header
     * field nor a continuation line; it is written back without an empty line. The content
     * shares @p text instead of copying it, as a QByteArray copy does: bytes given through
     * QByteArray::fromRawData must stay as they are while the content lives.
     */
    void setContent(const QByteArray &text);

    /** Sets the header block; the header objects are dropped until parse() is called again. */
    void setHead(const QByteArray &head);

    /** The header block, with the changes made through the header objects. */
    QByteArray head() const;

    /**
     * Sets the body; a head and a body are stored with one empty line between them. In a content
     * with CR line ends, a body without LF has CR line ends too.
     */
    void setBody(const QByteArray &body);

    /** The body, empty when there is none. */
    QByteArray body() const;

    /**
     * Parses the header block into header objects, unfolding continuation lines. Lines that are
     * no header field are kept as they are; nothing in the block makes this fail.
     */
    void parse();

    /**
     * The whole message, header and body, with the line ends @p newline. A content that was not
     * changed since setContent gives back the same bytes (with CR LF as LF for NewlineLF). A
     * content read with CR line ends is written with CR line ends for either @p newline. Headers
     * changed since they were read are written folded at 78 columns; the others as they were
     * read. Empty for an empty content.
     */
    QByteArray encodedContent(NewlineType newline = NewlineLF) const;

    /** All parsed or added header objects, in the order of the header block. */
    QList<Headers::Base *> headers() const;

    /** The first header named @p type (compared without regard to case), or null. */
    Headers::Base *headerByType(const QByteArray &type) const;

    /** Every header named @p type (compared without regard to case), in order. */
    QList<Headers::Base *> headersByType(const QByteArray &type) const;

    /** Adds @p header after the others; the content takes ownership. Null is ignored. */
    void appendHeader(std::unique_ptr<Headers::Base> header);

    /** Removes and destroys every header named @p type; returns whether there was one. */
    bool removeHeader(const QByteArray &type);

    // The MIME members read the parsed header block and the body and change neither. The parts
    // of a multipart and the message inside a message/rfc822 body are made on first use and
    // belong to this content; setContent, setHead, setBody and parse destroy them. They are for
    // reading: a change made to a part is not written into this content's body.

    /**
     * "type/subtype" in lower case from Content-Type; "text/plain" when absent or unreadable,
     * and for a multipart without a boundary; "message/rfc822" for a part of a multipart/digest
     * without one; "application/octet-stream" for a part kept whole past the nesting or part
     * limits (100 levels, 10 000 parts in one message).
     */
    QByteArray mimeType() const;

    /** The charset parameter of Content-Type in lower case; empty when absent. */
    QByteArray charset() const;

    /**
     * A Content-Type parameter (name without regard to case) with RFC 2231 continuations joined
     * and charset-decoded and encoded words decoded; empty when absent.
     */
    QString contentTypeParameter(const QByteArray &name) const;

    /** From Content-Transfer-Encoding; Encoding7Bit when absent. */
    TransferEncoding transferEncoding() const;

    /** Whether the type is a multipart one ("multipart/" and any subtype). */
    bool isMultipart() const;

    /**
     * The parts of a multipart in order, empty for any other content and for an empty body. A
     * body in which the boundary never stands at a line start gives one part holding all of it.
     */
    QList<Content *> parts() const;

    /**
     * The body of a message/rfc822 content as a parsed message, its transfer encoding undone;
     * else null. Also null past the nesting and part limits, and where encoded messages nested
     * in each other would decode to more than four times the size of the whole message: the
     * body stays readable through decodedBody().
     */
    Message *encapsulatedMessage() const;

    /**
     * The body with its transfer encoding (base64, quoted-printable) undone; a multipart and
     * an encoding Vellum does not know give the body as it stands.
     */
    QByteArray decodedBody() const;

    /**
     * decodedBody() as text, converted from charset(); without a charset or with one that is
     * not known, UTF-8 where it is valid, else Latin-1. Empty for a content whose type is not
     * of the "text/" kind.
     */
    QString bodyText() const;

    /**
     * The file name of Content-Disposition, else Content-Type's name, decoded; any directory
     * part, control characters and bidirectional formatting characters removed, so it can be
     * used as the name of a file in a directory the caller picks. Never "." or "..": empty
     * then, and when no name is given.
     */
    QString fileName() const;

    /**
     * Whether Content-Disposition says attachment, or a file name is given, or the content is
     * neither text nor multipart nor message/rfc822.
     */
    bool isAttachment() const;

private:
    Content(const Content &) = delete;
    Content &operator=(const Content &) = delete;

    Q_DECLARE_PRIVATE(Content)
    std::unique_ptr<ContentPrivate> d_ptr;

    friend class ContentPrivate;
};

} // namespace Vellum

#endif
