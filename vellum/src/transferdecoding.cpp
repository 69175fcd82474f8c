/*
 * Turns base64 and quoted-printable text back into bytes. Both decoders allocate an upper bound
 * for the result once, write through a raw pointer and truncate at the end, so that bound has to
 * hold for every input. Base64 uses lookup tables built at compile time, taking four characters at
 * once where it can and single ones around line breaks and stray bytes. Quoted-printable goes line
 * by line, since trailing blanks and a final '=' can only be judged from the end of the line.
 */
#include "transferdecoding_p.h"

#include <array>
#include <cstring>

namespace Vellum::TransferDecoding {

namespace {

constexpr signed char NotBase64 = -1;
// Both marks are negative, so the one test in makeGroupTable catches padding and foreign bytes
// alike.
constexpr signed char Base64Pad = -2;

constexpr std::array<signed char, 256> makeBase64Table()
{
    std::array<signed char, 256> table {};
    for (auto &value : table)
        value = NotBase64;
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    table['='] = Base64Pad;
    return table;
}

constexpr std::array<signed char, 256> base64Table = makeBase64Table();

// The largest shifted value, 63 << 18, stays below bit 24, so bit 31 never comes from a valid
// character and survives the OR of four lookups.
constexpr quint32 notInGroup = 0x80000000u;

// The value of a character placed at one of the four positions of a group, or notInGroup.
constexpr std::array<quint32, 256> makeGroupTable(int shift)
{
    std::array<quint32, 256> table {};
    for (int c = 0; c < 256; ++c) {
        const int value = base64Table[c];
        table[c] = value < 0 ? notInGroup : quint32(value) << shift;
    }
    return table;
}

constexpr std::array<quint32, 256> groupTables[4]
    = {makeGroupTable(18), makeGroupTable(12), makeGroupTable(6), makeGroupTable(0)};

constexpr std::array<signed char, 256> makeHexTable()
{
    std::array<signed char, 256> table {};
    for (auto &value : table)
        value = -1;
    for (int i = 0; i < 10; ++i)
        table['0' + i] = static_cast<signed char>(i);
    for (int i = 0; i < 6; ++i) {
        table['A' + i] = static_cast<signed char>(10 + i);
        table['a' + i] = static_cast<signed char>(10 + i);
    }
    return table;
}

constexpr std::array<signed char, 256> hexTable = makeHexTable();

inline int base64Value(const char *p)
{
    return base64Table[static_cast<unsigned char>(*p)];
}

inline int hexValue(char c)
{
    return hexTable[static_cast<unsigned char>(c)];
}

inline bool isLineBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Writes the bytes held by the @p sextets sextets (2 to 4) gathered in @p bits.
inline char *writeQuantum(char *out, quint32 bits, int sextets)
{
    Q_ASSERT(sextets >= 2 && sextets <= 4);
    // Aligns a short group as if it were full: "TQ" is 19 and 16, so bits is 0x4D0, and shifted by
    // 12 it becomes 0x4D0000, whose top byte is 'M'. Leftover low bits are dropped.
    bits <<= 6 * (4 - sextets);
    *out++ = char(bits >> 16);
    if (sextets > 2)
        *out++ = char(bits >> 8);
    if (sextets > 3)
        *out++ = char(bits);
    return out;
}

// Decodes the quoted-printable text of one line, without its line break and trailing blanks.
char *decodeQuotedPrintableLine(const char *p, const char *end, char *out)
{
    while (p < end) {
        const void *found = std::memchr(p, '=', size_t(end - p));
        const char *equals = found ? static_cast<const char *>(found) : end;
        std::memcpy(out, p, size_t(equals - p));
        out += equals - p;
        p = equals;
        if (p == end)
            break;
        const int high = end - p > 2 ? hexValue(p[1]) : -1;
        const int low = high >= 0 ? hexValue(p[2]) : -1;
        if (low >= 0) {
            *out++ = char(high << 4 | low);
            p += 3;
        } else {
            *out++ = '='; // no escape: the text stands as it was written
            // Only the '=' is passed, so an escape right behind it still counts: "==41" gives
            // "=A".
            ++p;
        }
    }
    return out;
}

} // namespace

QByteArray fromBase64(QByteArrayView encoded)
{
    // Three bytes for each four characters, plus three that cover a remainder of up to three
    // characters.
    QByteArray result(encoded.size() / 4 * 3 + 3, Qt::Uninitialized);
    char *const begin = result.data();
    char *out = begin;
    const char *p = encoded.data();
    const char *const end = p + encoded.size();
    quint32 bits = 0;
    int sextets = 0;
    while (p < end) {
        // Whole groups of four alphabet characters, the bulk of every line, in one step.
        while (sextets == 0 && end - p >= 4) {
            const auto at = [p](int i) {
                return static_cast<unsigned char>(p[i]);
            };
            const quint32 group = groupTables[0][at(0)] | groupTables[1][at(1)]
                | groupTables[2][at(2)] | groupTables[3][at(3)];
            // A foreign byte or '=' among the four leaves the group to the code below, which takes
            // single characters until sextets is 0 again and whole groups can resume.
            if (group & notInGroup)
                break;
            // "TWFu" is 19, 22, 5 and 46, which combine to 0x4D616E, the bytes of "Man".
            out[0] = char(group >> 16);
            out[1] = char(group >> 8);
            out[2] = char(group);
            out += 3;
            p += 4;
        }
        if (p == end)
            break;
        const int value = base64Value(p++);
        if (value == Base64Pad)
            break; // padding ends the data; nothing after it belongs to this body
        if (value == NotBase64)
            continue;
        bits = bits << 6 | quint32(value);
        if (++sextets == 4) {
            out = writeQuantum(out, bits, 4);
            bits = 0;
            sextets = 0;
        }
    }
    if (sextets >= 2)
        out = writeQuantum(out, bits, sextets);
    Q_ASSERT(out - begin <= result.size());
    result.truncate(out - begin);
    return result;
}

QByteArray fromQuotedPrintable(QByteArrayView encoded)
{
    // Decoding never makes the text longer.
    QByteArray result(encoded.size(), Qt::Uninitialized);
    char *const begin = result.data();
    char *out = begin;
    const char *p = encoded.data();
    const char *const end = p + encoded.size();
    while (p < end) {
        const void *found = std::memchr(p, '\n', size_t(end - p));
        const char *lineBreak = found ? static_cast<const char *>(found) : end;
        // A CR before the LF belongs to the line break; left in the text, it would hide trailing
        // blanks and a soft break from the tests below.
        if (lineBreak > p && lineBreak < end && lineBreak[-1] == '\r')
            --lineBreak;
        const char *next = found ? static_cast<const char *>(found) + 1 : end;
        const char *textEnd = lineBreak;
        // Blanks are cut before decoding, so one written as "=20" at the end of a line survives.
        while (textEnd > p && isLineBlank(textEnd[-1]))
            --textEnd;
        // In "a= \r\n" the blank is already cut and the '=' stands last, so both it and the line
        // break are left out of the result.
        const bool softBreak = textEnd > p && textEnd[-1] == '=';
        out = decodeQuotedPrintableLine(p, softBreak ? textEnd - 1 : textEnd, out);
        if (!softBreak) {
            std::memcpy(out, lineBreak, size_t(next - lineBreak));
            out += next - lineBreak;
        }
        p = next;
    }
    Q_ASSERT(out - begin <= result.size());
    result.truncate(out - begin);
    return result;
}

} // namespace Vellum::TransferDecoding
