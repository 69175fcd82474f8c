#ifndef VELLUM_TEXT_P_H
#define VELLUM_TEXT_P_H

#include <QByteArray>
#include <QByteArrayView>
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
QByteArray unfoldValue(QByteArrayView value);

/** Whether @p text holds a CR LF pair. */
bool containsCRLF(QByteArrayView text);

/** Where the head of a text ends and its body begins; bodyBegin is -1 when it has no body. */
struct HeadAndBody
{
    qsizetype headSize;
    qsizetype bodyBegin;
};

/**
 * How HeaderParsing::extractHeaderAndBody splits @p text whose lines end in @p lineEnd: the head
 * before the first empty line, without the line end of its last line; the body after it. Text
 * without an empty line is all head.
 */
HeadAndBody splitAtEmptyLine(QByteArrayView text, char lineEnd);

/**
 * Where CRLFtoLF(@p text) would be split by splitAtEmptyLine(..., '\n'), in @p text as it
 * stands: the head (without a CR paired with the LF that ends it) and the body, apart.
 */
HeadAndBody splitCRLFTextAtEmptyLine(QByteArrayView text);

/** The value of a hex digit in either case, or -1. */
inline int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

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

/**
 * Whether the UTF-8 @p word has to be written as encoded-words to read back as itself: it holds
 * bytes that are not printable ASCII, or "=?", which a reader would take for an encoded-word.
 */
bool needsEncodedWord(QByteArrayView word);

/** Whether B encoding gives shorter encoded-words for the UTF-8 @p text than Q encoding. */
bool base64IsShorter(QByteArrayView text);

/**
 * One UTF-8 encoded-word of the bytes of @p text from @p *position on: as many whole UTF-8
 * sequences as fit into @p maxLength characters, and at least one. Q encoding writes only
 * characters that are safe in a phrase, so the word serves for unstructured text and display
 * names alike. @p *position is moved past the bytes taken.
 */
QByteArray takeEncodedWord(QByteArrayView text, qsizetype *position, bool base64,
                           qsizetype maxLength);

/** The length of the encoded-word that the first UTF-8 sequence of @p text alone would give. */
qsizetype shortestEncodedWordLength(QByteArrayView text, bool base64);

/** The length of the one encoded-word that would hold all of @p text. */
qsizetype encodedWordLength(QByteArrayView text, bool base64);

} // namespace Vellum

#endif
