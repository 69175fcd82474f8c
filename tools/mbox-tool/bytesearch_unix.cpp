#include "bytesearch.h"

#include <cstring>
#include <string.h>

namespace {

// How often the byte comes in mail text, roughly, higher for more often:
// spaces and line ends, then lower-case letters by their frequency in
// English, digits and punctuation, capitals, and the bytes of other scripts.
int commonness(unsigned char c)
{
    static const char letters[] = "zqxjkvbpygfwmucldrhsnioate"; // rarest first
    if (c >= 'a' && c <= 'z')
        return 10 + 3 * int(std::strchr(letters, c) - letters);
    if (c >= 'A' && c <= 'Z')
        return 5 + int(std::strchr(letters, c - 'A' + 'a') - letters);
    if (c == ' ' || c == '\n')
        return 100;
    if (c >= '0' && c <= '9')
        return 20;
    return c >= 128 ? 8 : 15;
}

qsizetype systemSearch(QByteArrayView text, qsizetype from, QByteArrayView pattern)
{
    const void *found = ::memmem(text.data() + from, size_t(text.size() - from), pattern.data(),
                                 size_t(pattern.size()));
    return found ? static_cast<const char *>(found) - text.data() : -1;
}

} // namespace

BytePattern::BytePattern(const QByteArray &bytes) : pattern(bytes)
{
    Q_ASSERT(!bytes.isEmpty());
    for (qsizetype i = 1; i < pattern.size(); ++i) {
        if (commonness(uchar(pattern.at(i))) < commonness(uchar(pattern.at(rareIndex))))
            rareIndex = i;
    }
}

qsizetype BytePattern::findIn(QByteArrayView text) const
{
    // The system's search skips ahead by the length of a long pattern.
    constexpr qsizetype longPattern = 8;
    if (pattern.size() >= longPattern)
        return systemSearch(text, 0, pattern);
    const char *const data = text.data();
    const qsizetype size = text.size();
    const qsizetype length = pattern.size();
    const char rare = pattern.at(rareIndex);
    qsizetype misses = 0;
    for (qsizetype from = rareIndex; from < size;) {
        const void *found = std::memchr(data + from, rare, size_t(size - from));
        if (!found)
            return -1;
        const qsizetype at = static_cast<const char *>(found) - data;
        const qsizetype start = at - rareIndex;
        if (start + length <= size
            && std::memcmp(data + start, pattern.constData(), size_t(length)) == 0)
            return start;
        from = at + 1;
        // Every start before from - rareIndex is ruled out.
        constexpr qsizetype bytesPerMiss = 64;
        if (++misses > 8 && misses * bytesPerMiss > from)
            return systemSearch(text, from - rareIndex, pattern);
    }
    return -1;
}
