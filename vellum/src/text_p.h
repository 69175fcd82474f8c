#ifndef VELLUM_TEXT_P_H
#define VELLUM_TEXT_P_H

#include <QByteArray>
#include <QString>

namespace Vellum {

/** A copy of LF text in which every LF is CR LF. */
QByteArray LFtoCRLF(const QByteArray &text);

/** Whether @p text ends its lines with lone CRs, as old Mac mail did: it has CRs and no LF. */
bool hasCRLineEnds(QByteArrayView text);

/** A copy of @p text with every CR turned into LF. */
QByteArray crToLF(QByteArray text);

/** A copy of @p text with every LF turned into CR. */
QByteArray lfToCR(QByteArray text);

/** @p value with its line breaks removed and leading and trailing blanks cut off. */
QByteArray unfoldValue(const QByteArray &value);

inline bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

/**
 * The position after the comment whose '(' stands at @p i, or the end of @p value when it is
 * not closed. Comments nest; the depth is counted, never recursed into.
 */
qsizetype skipComment(const QByteArray &value, qsizetype i);

/**
 * Decodes the encoded-words of @p text; the blanks between two adjacent encoded-words go.
 * Words that cannot be decoded stay as they stand. The plain bytes around them read as UTF-8,
 * or all of them as Latin-1 when they are not valid UTF-8.
 */
QString decodeEncodedWords(const QByteArray &text);

} // namespace Vellum

#endif
