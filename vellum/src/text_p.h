#ifndef VELLUM_TEXT_P_H
#define VELLUM_TEXT_P_H

#include <QByteArray>
#include <QString>

namespace Vellum {

/** A copy of LF text in which every LF is CR LF. */
QByteArray LFtoCRLF(const QByteArray &text);

/** @p value with its line breaks removed and leading and trailing blanks cut off. */
QByteArray unfoldValue(const QByteArray &value);

inline bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

/** Reads plain header bytes as UTF-8, or as Latin-1 when they are not valid UTF-8. */
QString decodePlainBytes(const QByteArray &bytes);

/**
 * Decodes the encoded-words of @p text; the blanks between two adjacent encoded-words go.
 * Words that cannot be decoded stay as they stand.
 */
QString decodeEncodedWords(const QByteArray &text);

} // namespace Vellum

#endif
