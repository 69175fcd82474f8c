#include "text_p.h"

#include <vellum/util.h>

#include <cstring>

namespace Vellum {

QByteArray CRLFtoLF(const QByteArray &text)
{
    const char *data = text.constData();
    const qsizetype size = text.size();
    // memchr finds the next CR far faster than a search for the pair.
    const auto nextPair = [&](qsizetype from) -> qsizetype {
        while (from < size) {
            const void *cr = std::memchr(data + from, '\r', size_t(size - from));
            if (!cr)
                return -1;
            const qsizetype at = static_cast<const char *>(cr) - data;
            if (at + 1 < size && data[at + 1] == '\n')
                return at;
            from = at + 1;
        }
        return -1;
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

QByteArray unfoldValue(const QByteArray &value)
{
    qsizetype begin = 0;
    qsizetype end = value.size();
    while (begin < end && isBlank(value.at(begin)))
        ++begin;
    while (end > begin && isBlank(value.at(end - 1)))
        --end;
    QByteArray result = value.mid(begin, end - begin);
    // Most values are one line: nothing to take out, and mid() copied nothing.
    if (result.contains('\n'))
        result.replace("\n", "");
    return result;
}

namespace HeaderParsing {

namespace {

// The position of the first two line ends in a row, found from line end to line end.
qsizetype indexOfEmptyLine(const QByteArray &content, char lineEnd)
{
    const char *data = content.constData();
    const qsizetype size = content.size();
    for (qsizetype from = 0; from + 1 < size;) {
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

bool extractHeaderAndBody(const QByteArray &content, QByteArray &header, QByteArray &body)
{
    const char lineEnd = hasCRLineEnds(content) ? '\r' : '\n';
    if (content.startsWith(lineEnd)) {
        header.clear();
        body = content.mid(1);
        return true;
    }
    const qsizetype emptyLine = indexOfEmptyLine(content, lineEnd);
    if (emptyLine < 0) {
        header = content;
        body.clear();
        return false;
    }
    header = content.left(emptyLine);
    body = content.mid(emptyLine + 2);
    return true;
}

} // namespace HeaderParsing

qsizetype skipComment(const QByteArray &value, qsizetype i)
{
    qsizetype depth = 1;
    for (++i; i < value.size(); ++i) {
        const char c = value.at(i);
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
