#include "fromquoting_p.h"

#include <cstring>

namespace Quillon {

namespace {

constexpr char fromPrefix[] = "From ";
constexpr std::size_t fromPrefixLength = 5;

// Where the first ">From " at or after from begins; length when none does.
std::size_t findQuotedFrom(const char *text, std::size_t from, std::size_t length)
{
    while (from + fromPrefixLength < length) {
        const void *quote = std::memchr(text + from, '>', length - fromPrefixLength - from);
        if (!quote)
            break;
        const std::size_t position = static_cast<const char *>(quote) - text;
        if (std::memcmp(text + position + 1, fromPrefix, fromPrefixLength) == 0)
            return position;
        from = position + 1;
    }
    return length;
}

} // namespace

QByteArray quoteFromLines(const QByteArray &text)
{
    const qsizetype n = text.size();
    if (n <= qsizetype(fromPrefixLength))
        return text;

    // At most one '>' is added per six bytes: a quoted "From " needs "rom "
    // behind it and a line feed before the next one.
    QByteArray result((n + 5) / 6 * 7 + 1, Qt::Uninitialized);
    const char *in = text.constData();
    char *out = result.data();
    qsizetype written = 0;
    qsizetype copied = 0; // bytes of text already in the result
    // A line feed can begin a "From " line only with five bytes after it.
    const qsizetype limit = n - 5;

    const char *lf = nullptr;
    while (copied < limit
           && (lf = static_cast<const char *>(std::memchr(in + copied, '\n', limit - copied)))) {
        qsizetype lineStart = lf - in + 1;
        qsizetype position = lineStart;
        while (position <= limit && in[position] == '>')
            ++position;
        if (position <= limit && std::memcmp(in + position, fromPrefix, fromPrefixLength) == 0) {
            std::memcpy(out + written, in + copied, position - copied);
            written += position - copied;
            out[written++] = '>';
            copied = position;
        }
        if (copied < lineStart) {
            std::memcpy(out + written, in + copied, lineStart - copied);
            written += lineStart - copied;
            copied = lineStart;
        }
    }
    std::memcpy(out + written, in + copied, n - copied);
    written += n - copied;
    result.resize(written);
    return result;
}

std::size_t unquoteFromLines(char *text, std::size_t length)
{
    // The shortest text that holds a quoted line: a line feed, '>' and "From ".
    if (length < 7)
        return length;

    std::size_t read = 0;
    std::size_t written = 0;
    const auto keep = [&](std::size_t end) {
        if (written != read)
            std::memmove(text + written, text + read, end - read);
        written += end - read;
        read = end;
    };

    // Looks for ">From " itself: it is rare, and a search for its '>' passes
    // over most of the text faster than a look at every line. Each is the end
    // of a run of '>' that must begin a line, the text's first line excepted.
    for (std::size_t from = 1; from + fromPrefixLength < length;) {
        const std::size_t last = findQuotedFrom(text, from, length); // the run's last '>'
        if (last == length)
            break;
        std::size_t runStart = last;
        while (runStart > 0 && text[runStart - 1] == '>')
            --runStart;
        if (runStart > 0 && text[runStart - 1] == '\n') {
            keep(last);
            read = last + 1;
        }
        from = last + fromPrefixLength + 1;
    }
    keep(length);
    if (written < length)
        text[written] = '\0';
    return written;
}

} // namespace Quillon
