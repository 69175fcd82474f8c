/*
 * Converts between line-end styles, finds where the head of a message ends and steps over comments
 * in header values. There are two ways to split head from body: splitAtEmptyLine expects line ends
 * of a single byte, while splitCRLFTextAtEmptyLine takes CR LF text as it is and reports positions
 * in that unconverted text. Both jump from one line end to the next with memchr instead of looking
 * at each byte in turn.
 */
#include "text_p.h"

#include <vellum/util.h>

#include <cstring>

namespace Vellum {

namespace {

// memchr finds the next CR far faster than a search for the pair.
qsizetype indexOfCRLF(QByteArrayView text, qsizetype from)
{
    const char *data = text.data();
    const qsizetype size = text.size();
    while (from < size) {
        const void *cr = std::memchr(data + from, '\r', size_t(size - from));
        if (!cr)
            return -1;
        const qsizetype at = static_cast<const char *>(cr) - data;
        if (at + 1 < size && data[at + 1] == '\n')
            return at;
        // A lone CR is passed by one byte only, so in CR CR LF the second CR is still found as the
        // start of a pair.
        from = at + 1;
    }
    return -1;
}

} // namespace

bool containsCRLF(QByteArrayView text)
{
    return indexOfCRLF(text, 0) >= 0;
}

QByteArray CRLFtoLF(const QByteArray &text)
{
    const char *data = text.constData();
    const qsizetype size = text.size();
    const auto nextPair = [&text](qsizetype from) {
        return indexOfCRLF(text, from);
    };
    qsizetype pair = nextPair(0);
    if (pair < 0)
        return text;
    QByteArray result;
    result.reserve(size);
    qsizetype from = 0;
    while (pair >= 0) {
        result.append(data + from, pair - from);
        result.append('\n');
        from = pair + 2;
        pair = nextPair(from);
    }
    result.append(data + from, size - from);
    return result;
}

// Expects LF text: a CR that already stands before an LF is kept, which gives CR CR LF there.
QByteArray LFtoCRLF(const QByteArray &text)
{
    qsizetype lineEnd = text.indexOf('\n');
    if (lineEnd < 0)
        return text;
    QByteArray result;
    result.reserve(text.size() + text.count('\n'));
    qsizetype from = 0;
    while (lineEnd >= 0) {
        result.append(text.constData() + from, lineEnd - from);
        result.append("\r\n", 2);
        from = lineEnd + 1;
        lineEnd = text.indexOf('\n', from);
    }
    result.append(text.constData() + from, text.size() - from);
    return result;
}

bool hasCRLineEnds(QByteArrayView text)
{
    return !text.contains('\n') && text.contains('\r');
}

QByteArray crToLF(QByteArray text)
{
    return text.replace('\r', '\n');
}

QByteArray lfToCR(QByteArray text)
{
    return text.replace('\n', '\r');
}

QByteArray unfoldValue(QByteArrayView value)
{
    qsizetype begin = 0;
    qsizetype end = value.size();
    while (begin < end && isBlank(value.at(begin)))
        ++begin;
    while (end > begin && isBlank(value.at(end - 1)))
        --end;
    const QByteArrayView trimmed = value.sliced(begin, end - begin);
    // Most values are one line: copied once, with nothing to take out.
    if (!trimmed.contains('\n'))
        return trimmed.toByteArray();
    QByteArray result;
    result.reserve(trimmed.size());
    for (const char c : trimmed) {
        // The blank that opens a folded line stays and keeps the words apart: "a\n b" gives "a b".
        if (c != '\n')
            result.append(c);
    }
    return result;
}

namespace {

// The position of the first two line ends in a row, found from line end to line end.
qsizetype indexOfEmptyLine(QByteArrayView text, char lineEnd)
{
    const char *data = text.data();
    const qsizetype size = text.size();
    for (qsizetype from = 0; from + 1 < size;) {
        // The last byte is left out of the search, so data[at + 1] below stays inside the text.
        const void *found = std::memchr(data + from, lineEnd, size_t(size - from - 1));
        if (!found)
            return -1;
        const qsizetype at = static_cast<const char *>(found) - data;
        if (data[at + 1] == lineEnd)
            return at;
        from = at + 1;
    }
    return -1;
}

} // namespace

HeadAndBody splitAtEmptyLine(QByteArrayView text, char lineEnd)
{
    // An empty first line has no line end before it, so the search for two in a row could miss it.
    if (text.startsWith(lineEnd))
        return {0, 1};
    const qsizetype emptyLine = indexOfEmptyLine(text, lineEnd);
    if (emptyLine < 0)
        return {text.size(), -1};
    // For "a\nb\n\nc" emptyLine is 3: the head is the first 3 bytes and the body begins at 5. When
    // nothing follows, bodyBegin equals the size, which means an empty body, not a missing one.
    return {emptyLine, emptyLine + 2};
}

// CR LF pairs are one LF, so an empty line is an LF followed by LF or by CR LF.
HeadAndBody splitCRLFTextAtEmptyLine(QByteArrayView text)
{
    if (text.startsWith('\n'))
        return {0, 1};
    if (text.startsWith("\r\n"))
        return {0, 2};
    const char *data = text.data();
    const qsizetype size = text.size();
    for (qsizetype from = 0; from < size;) {
        const void *found = std::memchr(data + from, '\n', size_t(size - from));
        if (!found)
            break;
        const qsizetype at = static_cast<const char *>(found) - data;
        const qsizetype next = at + 2 < size && data[at + 1] == '\r' ? at + 2 : at + 1;
        // "A: b\r\n\r\nhi" has its first LF at 5 and the next at 7, so the head size is 4, without
        // the paired CR, and the body begins at 8.
        if (next < size && data[next] == '\n')
            return {at > 0 && data[at - 1] == '\r' ? at - 1 : at, next + 1};
        from = at + 1;
    }
    return {size, -1};
}

namespace HeaderParsing {

bool extractHeaderAndBody(const QByteArray &content, QByteArray &header, QByteArray &body)
{
    // CR LF text has to go through CRLFtoLF first: its empty lines have a CR between the two LFs,
    // so splitAtEmptyLine would not find them.
    const HeadAndBody split = splitAtEmptyLine(content, hasCRLineEnds(content) ? '\r' : '\n');
    header = content.left(split.headSize);
    body = split.bodyBegin < 0 ? QByteArray() : content.mid(split.bodyBegin);
    return split.bodyBegin >= 0;
}

} // namespace HeaderParsing

qsizetype skipComment(const QByteArray &value, qsizetype i)
{
    qsizetype depth = 1;
    for (++i; i < value.size(); ++i) {
        const char c = value.at(i);
        // An escaped parenthesis does not change the depth. A backslash as the last byte moves i
        // past the end, so the final return gives the size and not i.
        if (c == '\\')
            ++i;
        else if (c == '(')
            ++depth;
        else if (c == ')' && --depth == 0)
            return i + 1;
    }
    return value.size();
}

} // namespace Vellum
