#include "localetext.h"

#include <QStringEncoder>

#include <langinfo.h>

namespace {

// QCoreApplication has set the locale from the environment by now.
QByteArray localeCharset()
{
    const QByteArray codeset(::nl_langinfo(CODESET));
    const bool ascii = codeset == "ANSI_X3.4-1968" || codeset.toUpper() == "US-ASCII";
    if (codeset.isEmpty() || ascii || !QStringEncoder(codeset.constData()).isValid())
        return QByteArrayLiteral("UTF-8");
    return codeset;
}

// Each character alone, so that one the charset cannot hold is seen and
// written as '?' rather than as the converter's substitute, which may be a
// control character (SUB).
QByteArray characterByCharacter(QStringView text, const QByteArray &charset)
{
    QStringEncoder encoder(charset.constData());
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QByteArray encoded = encoder.encode(text.sliced(i, length));
        bytes += encoder.hasError() ? QByteArray("?") : encoded;
        encoder.resetState();
        i += length;
    }
    return bytes;
}

} // namespace

QByteArray inLocaleEncoding(const QString &text)
{
    static const QByteArray charset = localeCharset();
    if (charset == "UTF-8")
        return text.toUtf8();
    QStringEncoder whole(charset.constData());
    const QByteArray bytes = whole.encode(text);
    return whole.hasError() ? characterByCharacter(text, charset) : bytes;
}
