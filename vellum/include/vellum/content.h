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
     * field nor a continuation line; it is written back without an empty line.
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

private:
    Content(const Content &) = delete;
    Content &operator=(const Content &) = delete;

    Q_DECLARE_PRIVATE(Content)
    std::unique_ptr<ContentPrivate> d_ptr;
};

} // namespace Vellum

#endif
