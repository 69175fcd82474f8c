#include "charsets_p.h"

#include "text_p.h"

#include <QByteArray>
#include <QStringDecoder>

#include <algorithm>

namespace Vellum::Charsets {

namespace {

enum class Reading {
    Unknown, // UTF-8 where valid, else Latin-1
    Ascii, // read as an unknown charset: mail names 8-bit text US-ASCII too
    Utf8,
    Latin1,
    Converter, // a QStringDecoder of the charset's name
};

struct Alias
{
    const char *name;
    Reading reading;
    const char *converter; // for Reading::Converter: the name given to QStringDecoder
};

// The names of the charsets Qt reads itself, which need no converter looked up; and names that
// the converter does not know, or knows as a narrower charset than the text they label: mail
// named GB2312 holds GBK and mail named EUC-KR holds the Windows extension of it, and both
// supersets read the narrower text alike.
constexpr Alias aliases[] = {
    {"us-ascii", Reading::Ascii, nullptr},
    {"ascii", Reading::Ascii, nullptr},
    {"ansi_x3.4-1968", Reading::Ascii, nullptr},
    {"iso646-us", Reading::Ascii, nullptr},
    {"us", Reading::Ascii, nullptr},
    {"utf-8", Reading::Utf8, nullptr},
    {"utf8", Reading::Utf8, nullptr},
    {"utf_8", Reading::Utf8, nullptr},
    {"x-utf-8", Reading::Utf8, nullptr},
    {"unicode-1-1-utf-8", Reading::Utf8, nullptr},
    {"iso-8859-1", Reading::Latin1, nullptr},
    {"iso8859-1", Reading::Latin1, nullptr},
    {"iso_8859-1", Reading::Latin1, nullptr},
    {"iso8859_1", Reading::Latin1, nullptr},
    {"iso_8859-1:1987", Reading::Latin1, nullptr},
    {"8859-1", Reading::Latin1, nullptr},
    {"latin1", Reading::Latin1, nullptr},
    {"latin-1", Reading::Latin1, nullptr},
    {"l1", Reading::Latin1, nullptr},
    {"iso-ir-100", Reading::Latin1, nullptr},
    {"cp819", Reading::Latin1, nullptr},
    {"gb2312", Reading::Converter, "GB18030"},
    {"gbk", Reading::Converter, "GB18030"},
    {"x-gbk", Reading::Converter, "GB18030"},
    {"cp936", Reading::Converter, "GB18030"},
    {"ms936", Reading::Converter, "GB18030"},
    {"windows-936", Reading::Converter, "GB18030"},
    {"euc-cn", Reading::Converter, "GB18030"},
    {"x-euc-cn", Reading::Converter, "GB18030"},
    {"csgb2312", Reading::Converter, "GB18030"},
    {"gb_2312-80", Reading::Converter, "GB18030"},
    {"chinese", Reading::Converter, "GB18030"},
    {"euc-kr", Reading::Converter, "windows-949"},
    {"x-euc-kr", Reading::Converter, "windows-949"},
    {"euc_kr", Reading::Converter, "windows-949"},
    {"cseuckr", Reading::Converter, "windows-949"},
    {"ks_c_5601-1987", Reading::Converter, "windows-949"},
    {"ks_c_5601", Reading::Converter, "windows-949"},
    {"ks_c_5601-1989", Reading::Converter, "windows-949"},
    {"ksc5601", Reading::Converter, "windows-949"},
    {"ksc_5601", Reading::Converter, "windows-949"},
    {"korean", Reading::Converter, "windows-949"},
    {"cp949", Reading::Converter, "windows-949"},
    {"uhc", Reading::Converter, "windows-949"},
    {"koi8-ru", Reading::Converter, "KOI8-U"},
};

// The name trimmed of blanks and quotes, in lower case; empty when it holds bytes no charset
// name has, which the converter must not be asked to make sense of.
QByteArray normalizedName(QByteArrayView charset)
{
    const auto isQuoteOrBlank = [](char c) {
        return c == '"' || c == '\'' || isBlank(c);
    };
    while (!charset.isEmpty() && isQuoteOrBlank(charset.front()))
        charset = charset.sliced(1);
    while (!charset.isEmpty() && isQuoteOrBlank(charset.back()))
        charset.chop(1);
    for (const char c : charset) {
        if (c <= ' ' || c > '~')
            return {};
    }
    return charset.toByteArray().toLower();
}

// "win-1251" and "win1251" name the Windows code pages too.
QByteArray windowsCodePage(QByteArrayView name)
{
    if (name.startsWith("win-"))
        name = name.sliced(4);
    else if (name.startsWith("win"))
        name = name.sliced(3);
    else
        return {};
    return name.size() == 4 && name.startsWith("125") ? "windows-" + name.toByteArray()
                                                      : QByteArray();
}

struct Resolved
{
    Reading reading = Reading::Unknown;
    QByteArray converter;
};

bool converterExists(const QByteArray &name)
{
    return QStringDecoder(name.constData()).isValid();
}

Resolved resolve(QByteArrayView charset)
{
    const QByteArray name = normalizedName(charset);
    if (name.isEmpty())
        return {};
    for (const Alias &alias : aliases) {
        if (name == alias.name)
            return {alias.reading, alias.converter};
    }
    if (converterExists(name))
        return {Reading::Converter, name};
    // Mail programs mark names of their own with "x-"; many are a known charset behind it.
    if (name.startsWith("x-")) {
        const Resolved bare = resolve(QByteArrayView(name).sliced(2));
        if (bare.reading != Reading::Unknown)
            return bare;
    }
    const QByteArray codePage = windowsCodePage(name);
    if (!codePage.isEmpty() && converterExists(codePage))
        return {Reading::Converter, codePage};
    return {};
}

QString fromUnknownCharset(QByteArrayView bytes)
{
    return bytes.isValidUtf8() ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
}

// Stateless: the text is converted in one call, so nothing is held back for a next call.
QString decode(QByteArrayView bytes, const QByteArray &converter, bool *invalid)
{
    QStringDecoder decoder(converter.constData(), QStringConverter::Flag::Stateless);
    *invalid = false;
    if (!decoder.isValid()) // a superset named by the aliases, missing from this Qt
        return fromUnknownCharset(bytes);
    QString text = decoder.decode(bytes);
    *invalid = decoder.hasError();
    return text;
}

constexpr char substitute = '\x1a';

// Whether the converter reads the control bytes SUB, FS and DEL as FS, DEL and SUB, as the IBM
// tables of some Japanese charsets do. None of the three is part of a multi-byte character there.
bool rotatesControls(const QByteArray &converter)
{
    bool invalid = false;
    return decode("\x1a\x1c\x7f", converter, &invalid) == QStringLiteral("\x1c\x7f\x1a");
}

bool isRotatedControl(char c)
{
    return c == substitute || c == '\x1c' || c == '\x7f';
}

QString fromConverter(QByteArrayView bytes, const QByteArray &converter)
{
    const bool hasControls = std::any_of(bytes.begin(), bytes.end(), isRotatedControl);
    if (hasControls && rotatesControls(converter)) {
        // The control bytes are taken as they are and the text between them converted.
        QString text;
        text.reserve(bytes.size());
        qsizetype from = 0;
        for (qsizetype i = 0; i <= bytes.size(); ++i) {
            if (i < bytes.size() && !isRotatedControl(bytes[i]))
                continue;
            text += fromConverter(bytes.sliced(from, i - from), converter);
            if (i < bytes.size())
                text += QLatin1Char(bytes[i]);
            from = i + 1;
        }
        return text;
    }
    bool invalid = false;
    QString text = decode(bytes, converter, &invalid);
    // Some converters put the control SUB where a byte is invalid; where the bytes hold no SUB
    // of their own, every one of them stands for an invalid byte.
    if (invalid && !bytes.contains(substitute))
        text.replace(QChar(substitute), QChar::ReplacementCharacter);
    return text;
}

} // namespace

QString toText(QByteArrayView bytes, QByteArrayView charset)
{
    const Resolved resolved = resolve(charset);
    switch (resolved.reading) {
    case Reading::Unknown:
    case Reading::Ascii:
        return fromUnknownCharset(bytes);
    case Reading::Utf8:
        return QString::fromUtf8(bytes);
    case Reading::Latin1:
        return QString::fromLatin1(bytes);
    case Reading::Converter:
        break;
    }
    return fromConverter(bytes, resolved.converter);
}

bool isKnown(QByteArrayView charset)
{
    return resolve(charset).reading != Reading::Unknown;
}

} // namespace Vellum::Charsets
