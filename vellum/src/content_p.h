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

class ContentPrivate
{
public:
    QByteArray withLineEndsOf(const QByteArray &text);
    void dropHeaders();
    void splitOffBodyWithoutSeparator();
    void splitHead();
    QByteArray assembledHead() const;

    static std::unique_ptr<Headers::Base> headerFromLine(const QByteArray &line);
    static bool isModified(const Headers::Base &header);

    QByteArray head;
    QByteArray body;
    bool hasBodySeparator = false; // whether an empty line stands between head and body
    bool headEndsWithNewline = false;
    bool parsed = false; // lines hold the parsed block, not only headers added to it
    bool headersChanged = false; // headers were added or removed since parsing
    bool crLineEnds = false; // the text was read with lone CRs as line ends
    std::vector<HeaderLine> lines;
};

} // namespace Vellum

#endif
