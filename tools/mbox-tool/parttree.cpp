/*
 * Flattens the content tree of a message into a numbered list and names transfer encodings. The
 * list holds bare pointers into the message, so it is valid only while that message lives
 * unchanged.
 */
#include "parttree.h"

namespace {

void addNumbered(const Vellum::Content *content, const QString &number, QList<NumberedPart> &parts)
{
    parts.append({number, content});
    QList<Vellum::Content *> children = content->parts();
    if (Vellum::Message *inner = content->encapsulatedMessage())
        children = {inner};
    for (qsizetype i = 0; i < children.size(); ++i)
        addNumbered(children.at(i), number + QLatin1Char('.') + QString::number(i + 1), parts);
}

} // namespace

QList<NumberedPart> numberedParts(const Vellum::Message &message)
{
    QList<NumberedPart> parts;
    addNumbered(&message, QStringLiteral("1"), parts);
    return parts;
}

QString transferEncodingName(const Vellum::Content &content)
{
    switch (content.transferEncoding()) {
    case Vellum::Encoding7Bit:
        return QStringLiteral("7bit");
    case Vellum::Encoding8Bit:
        return QStringLiteral("8bit");
    case Vellum::EncodingBinary:
        return QStringLiteral("binary");
    case Vellum::EncodingQuotedPrintable:
        return QStringLiteral("quoted-printable");
    case Vellum::EncodingBase64:
        return QStringLiteral("base64");
    case Vellum::EncodingUnknown:
        break;
    }
    // Reached for an unknown encoding only. Without the header the result is an empty string.
    const Vellum::Headers::Base *header = content.headerByType("Content-Transfer-Encoding");
    return header ? QString::fromLatin1(header->rawValue()).toLower() : QString();
}
