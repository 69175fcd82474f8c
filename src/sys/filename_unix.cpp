/*
 * Turns file names from the system's bytes into QString and back to the same bytes, and builds
 * absolute, canonical and journal names on that. Both directions work in runs: ordinary text is
 * converted by Qt in one piece, and only a byte outside UTF-8, or its escape, is handled singly
 * between two runs. The path functions pass the system's names through this pair.
 */
#include "filename_p.h"

#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace Quillon {

namespace {

constexpr char16_t escapeBase = 0xDC00;
constexpr char16_t firstEscape = 0xDC80;
constexpr char16_t lastEscape = 0xDCFF;

bool isContinuation(uchar byte)
{
    return (byte & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence at the start of bytes, 0 when
// none begins there: no overlong forms, no surrogates, nothing past U+10FFFF.
qsizetype sequenceLength(const uchar *bytes, qsizetype available)
{
    const uchar lead = bytes[0];
    if (lead < 0x80)
        return 1;
    qsizetype length = 0;
    uchar secondLow = 0x80;
    uchar secondHigh = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // The second byte alone rules out the bad forms: E0 80 80 would be an overlong U+0000, and
        // ED A0 80 the surrogate U+D800.
        secondLow = lead == 0xE0 ? 0xA0 : 0x80;
        secondHigh = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        secondLow = lead == 0xF0 ? 0x90 : 0x80;
        secondHigh = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length test comes first, so that a sequence cut off by the end of the name is not read
    // past it.
    if (available < length || bytes[1] < secondLow || bytes[1] > secondHigh)
        return 0;
    for (qsizetype i = 2; i < length; ++i) {
        if (!isContinuation(bytes[i]))
            return 0;
    }
    return length;
}

bool isEscape(QStringView name, qsizetype i)
{
    const char16_t unit = name.at(i).unicode();
    // A low surrogate after a high one is half of a real character, not an escape: D800 DC80 is
    // U+10080.
    const bool afterHighSurrogate = i > 0 && QChar::isHighSurrogate(name.at(i - 1).unicode());
    return unit >= firstEscape && unit <= lastEscape && !afterHighSurrogate;
}

} // namespace

QByteArray nativeFileName(QStringView name)
{
    QByteArray bytes;
    bytes.reserve(name.size());
    qsizetype textStart = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (!isEscape(name, i))
            continue;
        bytes += name.mid(textStart, i - textStart).toUtf8();
        bytes += char(name.at(i).unicode() - escapeBase);
        textStart = i + 1;
    }
    bytes += name.mid(textStart).toUtf8();
    return bytes;
}

QString fileNameFromNative(QByteArrayView bytes)
{
    QString name;
    name.reserve(bytes.size());
    const auto *data = reinterpret_cast<const uchar *>(bytes.data());
    qsizetype textStart = 0;
    for (qsizetype i = 0; i < bytes.size();) {
        const qsizetype length = sequenceLength(data + i, bytes.size() - i);
        if (length > 0) {
            i += length;
            continue;
        }
        // In the bytes 61 E9 62, E9 lacks its two continuation bytes: "a" is flushed, U+DCE9
        // appended, and the next run starts at 62.
        name += QString::fromUtf8(bytes.sliced(textStart, i - textStart));
        name += QChar(char16_t(escapeBase + data[i]));
        textStart = ++i;
    }
    name += QString::fromUtf8(bytes.sliced(textStart));
    return name;
}

QString absoluteFileName(const QString &name)
{
    if (name.startsWith(QLatin1Char('/')))
        return name;
    // Given null, getcwd allocates the buffer itself, hence the release with free.
    const std::unique_ptr<char, decltype(&std::free)> current(::getcwd(nullptr, 0), &std::free);
    if (!current)
        return name;
    const QString directory = fileNameFromNative(current.get());
    return name.isEmpty() ? directory : directory + QLatin1Char('/') + name;
}

QString canonicalFileName(const QString &name)
{
    const std::unique_ptr<char, decltype(&std::free)> resolved(
        ::realpath(nativeFileName(name).constData(), nullptr), &std::free);
    return resolved ? fileNameFromNative(resolved.get()) : QString();
}

QString journalFileName(const QString &folderName)
{
    // A folder that does not exist yet has no canonical name; its absolute one then serves.
    const QString canonical = canonicalFileName(folderName);
    return (canonical.isEmpty() ? absoluteFileName(folderName) : canonical)
        + QStringLiteral(".quillon-journal");
}

} // namespace Quillon
