#include "fromquoting_p.h"

#include <cstring>

namespace Quillon {

namespace {

constexpr char fromPrefix[] = "From ";
constexpr std::size_t fromPrefixLength = 5;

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
    // Only an 'F' below n - 5 may be quoted: at least one byte must follow "From ".
    const qsizetype limit = n - 5;

    const char *lf = nullptr;
    while (copied < limit
           && (lf = static_cast<const char *>(std::memchr(in + copied, '\n', limit - copied)))) {
        qsizetype lineStart = lf - in + 1;
        qsizetype position = lineStart;
        while (position < limit && in[position] == '>')
            ++position;
        if (position < limit && std::memcmp(in + position, fromPrefix, fromPrefixLength) == 0) {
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
    if (length < 7)
        return length;

    // Only line feeds below this limit start a check; the last six bytes never do.
    const std::size_t limit = length - 6;
    std::size_t read = 0;
    std::size_t written = 0;
    const auto keep = [&](std::size_t end) {
        if (written != read)
            std::memmove(text + written, text + read, end - read);
        written += end - read;
        read = end;
    };

    while (read < limit) {
        const char *lf = static_cast<const char *>(std::memchr(text + read, '\n', limit - read));
        if (!lf)
            break;
        const std::size_t lfPosition = lf - text;
        if (text[lfPosition + 1] != '>') {
            keep(lfPosition + 1);
            continue;
        }
        std::size_t position = lfPosition + 2;
        while (position < limit && text[position] == '>')
            ++position;
        keep(position);
        // Drop the last '>' of the run; the byte after the run is copied unexamined.
        if (std::memcmp(text + read, fromPrefix, fromPrefixLength) == 0)
            --written;
        keep(read + 1);
    }
    keep(length);
    if (written < length)
        text[written] = '\0';
    return written;
}

} // namespace Quillon
