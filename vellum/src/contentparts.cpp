// The MIME reading of a content: its type and encoding from the typed headers, its decoded
// body, and the parts and encapsulated message made from the body on first use.

#include "charsets_p.h"
#include "content_p.h"
#include "filenames_p.h"
#include "mimeheaders_p.h"
#include "multipart_p.h"
#include "text_p.h"
#include "transferdecoding_p.h"

#include <vellum/message.h>

namespace Vellum {

namespace {

template<typename T> const T *typedHeader(const ContentPrivate &d, QByteArrayView type)
{
    return d.firstHeader<const T>(type);
}

const Headers::ContentType *contentType(const ContentPrivate &d)
{
    return typedHeader<Headers::ContentType>(d, "Content-Type");
}

const Headers::ContentDisposition *contentDisposition(const ContentPrivate &d)
{
    return typedHeader<Headers::ContentDisposition>(d, "Content-Disposition");
}

bool isContainerType(QByteArrayView mimeType)
{
    return mimeType.startsWith("multipart/") || mimeType == "message/rfc822";
}

// A boundary cannot end in a blank (RFC 2046); one that does is matched without it, since the
// blank is then as likely to have been lost on the delimiter lines as to stand there.
QByteArray boundaryOf(const Headers::ContentType &type)
{
    QByteArray boundary = type.boundary();
    while (boundary.endsWith(' ') || boundary.endsWith('\t'))
        boundary.chop(1);
    return boundary;
}

// The type the headers give, before the limits of nesting are applied. A multipart without a
// boundary cannot be split, so it is read as text.
QByteArray declaredType(const ContentPrivate &d)
{
    const Headers::ContentType *type = contentType(d);
    if (!type || type->rawValue().isEmpty())
        return d.inDigest ? QByteArrayLiteral("message/rfc822") : QByteArrayLiteral("text/plain");
    QByteArray mimeType = type->mimeType();
    if (mimeType.startsWith("multipart/") && boundaryOf(*type).isEmpty())
        return QByteArrayLiteral("text/plain");
    return mimeType;
}

// The file name as given, before it is cleaned for use.
QString givenFileName(const ContentPrivate &d)
{
    QString name;
    if (const Headers::ContentDisposition *disposition = contentDisposition(d))
        name = disposition->filename();
    if (name.isEmpty()) {
        if (const Headers::ContentType *type = contentType(d))
            name = type->name();
    }
    return name;
}

QByteArray rawView(QByteArrayView bytes)
{
    return QByteArray::fromRawData(bytes.data(), bytes.size());
}

} // namespace

ContentPrivate::ContentPrivate() = default;

ContentPrivate::~ContentPrivate() = default;

void ContentPrivate::dropParts()
{
    parts.clear();
    encapsulated.reset();
    partsMade = false;
    encapsulatedMade = false;
}

const QByteArray &ContentPrivate::lfBody() const
{
    if (bodyMayHoldCRLF && containsCRLF(body)) {
        body = CRLFtoLF(body);
        bodyIsView = false;
    }
    bodyMayHoldCRLF = false;
    return body;
}

// The bytes that the body views, or the body itself when it has its own.
const QByteArray &ContentPrivate::bodyBytes() const
{
    const QByteArray &lf = lfBody(); // converted, it has bytes of its own
    return bodyIsView ? storage : lf;
}

QByteArray ContentPrivate::ownedBody() const
{
    const QByteArray &lf = lfBody();
    return bodyIsView ? QByteArray(lf.constData(), lf.size()) : lf;
}

// The text of a part lies in the LF body around it: it is split as setContent splits text,
// but without the line-end conversion, so that it gives back exactly those bytes.
void ContentPrivate::setPartText(const QByteArray &bytes, QByteArrayView text)
{
    setViewedText(bytes, text);
    splitHead();
}

void ContentPrivate::setBodyOnly(const QByteArray &bytes, QByteArrayView text)
{
    storage = bytes;
    bodyIsView = true;
    bodyMayHoldCRLF = false;
    head.clear();
    headIsView = false;
    body = rawView(text);
    hasBodySeparator = false;
    splitHead();
}

PartBudget &ContentPrivate::sharedBudget() const
{
    // The budget is made by the content a caller asks first, the message itself.
    if (!budget)
        budget = std::make_shared<PartBudget>(lfBody().size());
    return *budget;
}

void ContentPrivate::adopt(ContentPrivate &child) const
{
    sharedBudget();
    child.budget = budget;
    child.depth = depth + 1;
}

bool ContentPrivate::isKeptWhole(const QByteArray &declared) const
{
    return opaque || (depth >= PartBudget::maxDepth && isContainerType(declared));
}

std::unique_ptr<Content> ContentPrivate::makeBodyOnlyPart(QByteArrayView text, bool keptWhole) const
{
    auto part = std::make_unique<Content>();
    ContentPrivate *partData = get(*part);
    adopt(*partData);
    partData->opaque = keptWhole;
    partData->setBodyOnly(bodyBytes(), text);
    return part;
}

void ContentPrivate::makeParts(const Content &self) const
{
    if (partsMade)
        return;
    partsMade = true;
    if (!self.isMultipart())
        return;
    PartBudget &partBudget = sharedBudget();
    const QByteArray &text = lfBody();
    if (partBudget.remainingParts <= 0) {
        parts.push_back(makeBodyOnlyPart(text, true));
        return;
    }
    const Headers::ContentType *type = contentType(*this);
    Q_ASSERT(type); // a multipart is one by its Content-Type
    const Multipart::Split split
        = Multipart::split(text, boundaryOf(*type), partBudget.remainingParts);
    if (!split.foundDelimiter) {
        // Text sent as a multipart whose boundary went missing is still text to read.
        if (text.isEmpty())
            return;
        parts.push_back(makeBodyOnlyPart(text, false));
        partBudget.remainingParts -= 1;
        return;
    }
    const bool digest = self.mimeType() == "multipart/digest";
    const QByteArrayView bodyView(text);
    parts.reserve(size_t(split.parts.size()) + (split.restBegin >= 0 ? 1 : 0));
    for (const Multipart::Slice &slice : split.parts) {
        auto part = std::make_unique<Content>();
        ContentPrivate *partData = get(*part);
        adopt(*partData);
        partData->inDigest = digest;
        partData->setPartText(bodyBytes(), bodyView.sliced(slice.begin, slice.end - slice.begin));
        parts.push_back(std::move(part));
    }
    partBudget.remainingParts -= split.parts.size();
    Q_ASSERT(partBudget.remainingParts >= 0);
    if (split.restBegin >= 0)
        parts.push_back(makeBodyOnlyPart(bodyView.sliced(split.restBegin), true));
}

void ContentPrivate::makeEncapsulatedMessage(const Content &self) const
{
    if (encapsulatedMade)
        return;
    encapsulatedMade = true;
    if (self.mimeType() != "message/rfc822" || sharedBudget().remainingParts <= 0)
        return;
    // RFC 2046 allows no encoding of a message but mail programs use one all the same; what
    // they encoded may have CR LF line ends.
    const TransferEncoding encoding = self.transferEncoding();
    const bool encoded = encoding == EncodingBase64 || encoding == EncodingQuotedPrintable;
    const QByteArray decoded = encoded ? CRLFtoLF(self.decodedBody()) : QByteArray();
    if (decoded.size() > budget->remainingDecodedBytes)
        return;
    budget->remainingDecodedBytes -= decoded.size();
    budget->remainingParts -= 1;
    auto message = std::make_unique<Message>();
    ContentPrivate *messageData = get(*message);
    adopt(*messageData);
    if (encoded)
        messageData->setPartText(decoded, decoded);
    else
        messageData->setPartText(bodyBytes(), lfBody());
    encapsulated = std::move(message);
}

QByteArray Content::mimeType() const
{
    Q_D(const Content);
    const QByteArray declared = declaredType(*d);
    return d->isKeptWhole(declared) ? QByteArrayLiteral("application/octet-stream") : declared;
}

QByteArray Content::charset() const
{
    Q_D(const Content);
    const Headers::ContentType *type = contentType(*d);
    return type ? type->charset() : QByteArray();
}

QString Content::contentTypeParameter(const QByteArray &name) const
{
    Q_D(const Content);
    const Headers::ContentType *type = contentType(*d);
    return type ? type->parameter(name) : QString();
}

TransferEncoding Content::transferEncoding() const
{
    Q_D(const Content);
    const auto *encoding
        = typedHeader<Headers::ContentTransferEncoding>(*d, "Content-Transfer-Encoding");
    return encoding ? encoding->encoding() : Encoding7Bit;
}

bool Content::isMultipart() const
{
    return mimeType().startsWith("multipart/");
}

QList<Content *> Content::parts() const
{
    Q_D(const Content);
    d->makeParts(*this);
    QList<Content *> result;
    result.reserve(qsizetype(d->parts.size()));
    for (const std::unique_ptr<Content> &part : d->parts)
        result.append(part.get());
    return result;
}

Message *Content::encapsulatedMessage() const
{
    Q_D(const Content);
    d->makeEncapsulatedMessage(*this);
    return d->encapsulated.get();
}

QByteArray Content::decodedBody() const
{
    Q_D(const Content);
    if (isMultipart())
        return d->ownedBody();
    switch (transferEncoding()) {
    case EncodingBase64:
        return TransferDecoding::fromBase64(d->lfBody());
    case EncodingQuotedPrintable:
        return TransferDecoding::fromQuotedPrintable(d->lfBody());
    case Encoding7Bit:
    case Encoding8Bit:
    case EncodingBinary:
    case EncodingUnknown:
        break;
    }
    return d->ownedBody();
}

QString Content::bodyText() const
{
    if (!mimeType().startsWith("text/"))
        return {};
    return Charsets::toText(decodedBody(), charset());
}

QString Content::fileName() const
{
    Q_D(const Content);
    return cleanedFileName(givenFileName(*d));
}

bool Content::isAttachment() const
{
    Q_D(const Content);
    const Headers::ContentDisposition *disposition = contentDisposition(*d);
    if (disposition && disposition->disposition() == "attachment")
        return true;
    if (!givenFileName(*d).isEmpty())
        return true;
    const QByteArray type = mimeType();
    return !type.startsWith("text/") && !isContainerType(type);
}

} // namespace Vellum
