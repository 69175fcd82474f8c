#ifndef VELLUM_UTIL_H
#define VELLUM_UTIL_H

#include <vellum/vellum_export.h>

#include <QByteArray>

namespace Vellum {

/**
 * Line ends of the bytes that Content::encodedContent gives. A content read with lone CRs as its
 * line ends keeps them for either.
 */
enum NewlineType {
    NewlineLF = 0, ///< every line ends with LF
    NewlineCRLF = 1, ///< every line ends with CR LF
};

/**
 * A copy of @p text in which every CR LF pair is one LF. Lone CRs and lone LFs stay as they are.
 */
VELLUM_EXPORT QByteArray CRLFtoLF(const QByteArray &text);

namespace HeaderParsing {

/**
 * Splits the LF text @p content at its first empty line.
 *
 * @p header gets everything before the empty line, without the LF that ends the last header
 * line; @p body gets everything after the empty line. Returns true when an empty line was found;
 * otherwise the whole of @p content is the header and @p body is empty. Text with lone CRs and
 * no LF at all has CR as its line end and is split at its first empty line of CRs.
 */
VELLUM_EXPORT bool extractHeaderAndBody(const QByteArray &content, QByteArray &header,
                                        QByteArray &body);

} // namespace HeaderParsing

} // namespace Vellum

#endif
