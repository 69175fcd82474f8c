#ifndef VELLUM_MULTIPART_P_H
#define VELLUM_MULTIPART_P_H

#include <QByteArrayView>
#include <QList>

namespace Vellum::Multipart {

/** Where one part lies in the body of its multipart, as [begin, end). */
struct Slice
{
    qsizetype begin = 0;
    qsizetype end = 0;
};

struct Split
{
    bool foundDelimiter = false; ///< whether any delimiter line was found at all
    QList<Slice> parts;
    /** Where the parts past the limit begin, to be kept as one piece; -1 when all were split. */
    qsizetype restBegin = -1;
};

/**
 * The parts of the LF text @p body between its delimiter lines: "--" @p boundary at the start
 * of a line, "--" after it on the closing one, then only blanks. The LF before a delimiter line
 * belongs to it, not to the part. Text before the first delimiter (the preamble) and after the
 * closing one (the epilogue) belongs to no part; without a closing delimiter the last part runs
 * to the end of the body. At most @p maxParts parts are split off. One pass, linear in the size.
 */
Split split(QByteArrayView body, QByteArrayView boundary, qsizetype maxParts);

} // namespace Vellum::Multipart

#endif
