/*
 * Gives typed access to the Content-Type, Content-Disposition and Content-Transfer-Encoding
 * headers on top of one shared parse step. The parseValue methods only mark the cached result as
 * stale; the first getter after that goes through parsedValue, which reads rawValue again and
 * keeps the result for later calls. The getters put defaults in place of some absent or unreadable
 * values.
 */
#include "mimeheaders_p.h"

#include <algorithm>
#include <cstring>

namespace Vellum::Headers {

namespace {

// RFC 2045's token: printable ASCII without blanks and tspecials.
bool isTokenByte(char c)
{
    static constexpr char specials[] = "()<>@,;:\\\"/[]?=";
    return c > ' ' && c < 127 && !std::strchr(specials, c);
}

bool isToken(QByteArrayView word)
{
    return !word.isEmpty() && std::all_of(word.begin(), word.end(), isTokenByte);
}

struct EncodingName
{
    const char *name;
    TransferEncoding encoding;
};

constexpr EncodingName encodingNames[] = {
    {"7bit", Encoding7Bit},     {"8bit", Encoding8Bit},
    {"binary", EncodingBinary}, {"quoted-printable", EncodingQuotedPrintable},
    {"base64", EncodingBase64},
};

} // namespace

bool isReadableMimeType(QByteArrayView mimeType)
{
    const qsizetype slash = mimeType.indexOf('/');
    // The test slash > 0 also covers a missing slash (-1), so both slices get valid positions. A
    // second slash fails in isToken: "a/b/c" is refused for its "b/c".
    return slash > 0 && isToken(mimeType.first(slash)) && isToken(mimeType.sliced(slash + 1));
}

const Parameters::ParsedValue &ParameterizedPrivate::parsedValue() const
{
    // Callers hold references into this cache, which stand only until the next parse overwrites
    // value.
    if (!parsed)
        value = Parameters::parse(rawValue);
    parsed = true;
    return value;
}

ContentType::ContentType() : Base(*new ContentTypePrivate(QByteArrayLiteral("Content-Type"))) { }

ContentType::~ContentType() = default;

bool ContentType::isEmpty() const
{
    Q_D(const ContentType);
    // Parameters alone do not count: "; charset=utf-8" has an empty token and is reported as
    // empty.
    return !isReadableMimeType(d->parsedValue().token);
}

QByteArray ContentType::mimeType() const
{
    Q_D(const ContentType);
    const QByteArray &type = d->parsedValue().token;
    return isReadableMimeType(type) ? type : QByteArrayLiteral("text/plain");
}

QString ContentType::parameter(const QByteArray &name) const
{
    Q_D(const ContentType);
    const Parameters::Parameter *found = d->parsedValue().find(name);
    return found ? found->text() : QString();
}

QByteArray ContentType::charset() const
{
    Q_D(const ContentType);
    const Parameters::Parameter *found = d->parsedValue().find("charset");
    return found ? found->bytes.trimmed().toLower() : QByteArray();
}

QByteArray ContentType::boundary() const
{
    Q_D(const ContentType);
    const Parameters::Parameter *found = d->parsedValue().find("boundary");
    // Neither trimmed nor put in lower case, unlike the charset: Multipart::split compares
    // boundaries byte for byte.
    return found ? found->bytes : QByteArray();
}

QString ContentType::name() const
{
    return parameter(QByteArrayLiteral("name"));
}

void ContentType::parseValue(const QByteArray &)
{
    Q_D(ContentType);
    d->parsed = false;
}

ContentDisposition::ContentDisposition()
    : Base(*new ContentDispositionPrivate(QByteArrayLiteral("Content-Disposition")))
{ }

ContentDisposition::~ContentDisposition() = default;

bool ContentDisposition::isEmpty() const
{
    return disposition().isEmpty() && filename().isEmpty();
}

QByteArray ContentDisposition::disposition() const
{
    Q_D(const ContentDisposition);
    const QByteArray &token = d->parsedValue().token;
    // Any other word counts as an attachment, so "form-data" gives "attachment". An absent one
    // stays empty, which isEmpty relies on.
    if (token.isEmpty() || token == "inline")
        return token;
    return QByteArrayLiteral("attachment");
}

QString ContentDisposition::filename() const
{
    Q_D(const ContentDisposition);
    const Parameters::Parameter *found = d->parsedValue().find("filename");
    return found ? found->text() : QString();
}

void ContentDisposition::parseValue(const QByteArray &)
{
    Q_D(ContentDisposition);
    d->parsed = false;
}

ContentTransferEncoding::ContentTransferEncoding()
    : Base(*new ContentTransferEncodingPrivate(QByteArrayLiteral("Content-Transfer-Encoding")))
{ }

ContentTransferEncoding::~ContentTransferEncoding() = default;

TransferEncoding ContentTransferEncoding::encoding() const
{
    Q_D(const ContentTransferEncoding);
    const QByteArray &token = d->parsedValue().token;
    // An absent value means 7bit, the MIME default, while an unlisted word gives EncodingUnknown.
    // Comparing exactly is enough below, because parse has already put the token in lower case.
    if (token.isEmpty())
        return Encoding7Bit;
    for (const EncodingName &known : encodingNames) {
        if (token == known.name)
            return known.encoding;
    }
    return EncodingUnknown;
}

void ContentTransferEncoding::parseValue(const QByteArray &)
{
    Q_D(ContentTransferEncoding);
    d->parsed = false;
}

} // namespace Vellum::Headers
