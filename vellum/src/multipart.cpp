#include "multipart_p.h"

#include <cstring>

namespace Vellum::Multipart {

namespace {

enum class LineKind { Text, Delimiter, CloseDelimiter };

// Transport padding after a delimiter; a CR is left there by lines that ended in CR CR LF.
bool isPadding(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

LineKind kindOf(QByteArrayView line, QByteArrayView boundary)
{
    if (line.size() < boundary.size() + 2 || line.at(0) != '-' || line.at(1) != '-'
        || std::memcmp(line.data() + 2, boundary.data(), size_t(boundary.size())) != 0) {
        return LineKind::Text;
    }
    QByteArrayView rest = line.sliced(boundary.size() + 2);
    const bool close = rest.startsWith("--");
    if (close)
        rest = rest.sliced(2);
    for (const char c : rest) {
        if (!isPadding(c))
            return LineKind::Text;
    }
    return close ? LineKind::CloseDelimiter : LineKind::Delimiter;
}

struct Line
{
    qsizetype begin = 0;
    qsizetype next = 0; // past its LF, or the end of the body
    LineKind kind = LineKind::Text;
};

// The next delimiter line at or after the line start @p from, or a line of kind Text at the end.
Line nextDelimiter(QByteArrayView body, QByteArrayView boundary, qsizetype from)
{
    const char *data = body.data();
    while (from < body.size()) {
        const void *lineFeed = std::memchr(data + from, '\n', size_t(body.size() - from));
        const qsizetype end = lineFeed ? static_cast<const char *>(lineFeed) - data : body.size();
        const LineKind kind
            = data[from] == '-' ? kindOf(body.sliced(from, end - from), boundary) : LineKind::Text;
        const qsizetype next = lineFeed ? end + 1 : end;
        if (kind != LineKind::Text)
            return {from, next, kind};
        from = next;
    }
    return {body.size(), body.size(), LineKind::Text};
}

} // namespace

Split split(QByteArrayView body, QByteArrayView boundary, qsizetype maxParts)
{
    Q_ASSERT(!boundary.isEmpty() && maxParts >= 0);
    Split result;
    Line delimiter = nextDelimiter(body, boundary, 0);
    result.foundDelimiter = delimiter.kind != LineKind::Text;
    while (delimiter.kind == LineKind::Delimiter) {
        const qsizetype begin = delimiter.next;
        // A delimiter that ends the body starts no part.
        if (begin == body.size() && !body.endsWith('\n'))
            break;
        if (result.parts.size() == maxParts) {
            result.restBegin = begin;
            break;
        }
        delimiter = nextDelimiter(body, boundary, begin);
        const qsizetype end
            = delimiter.kind == LineKind::Text ? body.size() : qMax(begin, delimiter.begin - 1);
        result.parts.append({begin, end});
    }
    return result;
}

} // namespace Vellum::Multipart
