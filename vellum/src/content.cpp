#include "content_p.h"

#include "fieldwriter_p.h"
#include "headers_p.h"
#include "mimeheaders_p.h"
#include "text_p.h"

#include <vellum/util.h>

#include <algorithm>

namespace Vellum {

namespace {

bool isContinuationLine(QByteArrayView line)
{
    return line.startsWith(' ') || line.startsWith('\t');
}

bool isFieldNameByte(char c)
{
    return c > ' ' && c < 127 && c != ':';
}

// The length of the field name before the colon, with the blanks that obsolete syntax allows
// before the colon cut off; 0 when the line is no header field.
qsizetype fieldNameLength(QByteArrayView line, qsizetype colon)
{
    qsizetype end = colon;
    while (end > 0 && (line.at(end - 1) == ' ' || line.at(end - 1) == '\t'))
        --end;
    for (qsizetype i = 0; i < end; ++i) {
        if (!isFieldNameByte(line.at(i)))
            return 0;
    }
    return end;
}

// The length of the name of the header field @p field (with its continuation lines), 0 when it
// is none.
qsizetype fieldNameLength(QByteArrayView field)
{
    const qsizetype colon = field.indexOf(':');
    return colon > 0 ? fieldNameLength(field, colon) : 0;
}

bool isFieldLine(QByteArrayView line)
{
    return fieldNameLength(line) > 0;
}

// Where the first line that is neither a header field nor a continuation line begins, or -1.
qsizetype firstTextLine(QByteArrayView text)
{
    qsizetype from = 0;
    while (from < text.size()) {
        qsizetype end = text.indexOf('\n', from);
        if (end < 0)
            end = text.size();
        const QByteArrayView line = text.sliced(from, end - from);
        if (!isContinuationLine(line) && !isFieldLine(line))
            return from;
        from = end + 1;
    }
    return -1;
}

std::unique_ptr<Headers::Base> createHeader(const QByteArray &name)
{
    const auto is = [&name](const char *type) {
        return name.compare(type, Qt::CaseInsensitive) == 0;
    };
    if (is("From"))
        return std::make_unique<Headers::From>();
    if (is("To"))
        return std::make_unique<Headers::To>();
    if (is("Cc"))
        return std::make_unique<Headers::Cc>();
    if (is("Subject"))
        return std::make_unique<Headers::Subject>();
    if (is("Message-ID"))
        return std::make_unique<Headers::MessageID>();
    if (is("Date"))
        return std::make_unique<Headers::Date>();
    if (is("Content-Type"))
        return std::make_unique<Headers::ContentType>();
    if (is("Content-Disposition"))
        return std::make_unique<Headers::ContentDisposition>();
    if (is("Content-Transfer-Encoding"))
        return std::make_unique<Headers::ContentTransferEncoding>();
    return std::make_unique<Headers::Generics::Unstructured>(name);
}

bool hasType(const Headers::Base &header, QByteArrayView type)
{
    return QByteArrayView(header.type()).compare(type, Qt::CaseInsensitive) == 0;
}

QByteArray rawView(QByteArrayView bytes)
{
    return QByteArray::fromRawData(bytes.data(), bytes.size());
}

} // namespace

// Text with lone CRs and no LF at all ends its lines with CR; it is held with LF, as all other
// text is, and written back with CR.
QByteArray ContentPrivate::withLineEndsOf(const QByteArray &text)
{
    crLineEnds = hasCRLineEnds(text);
    return crLineEnds ? crToLF(text) : CRLFtoLF(text);
}

void ContentPrivate::dropHeaders()
{
    dropParts(); // they were read by the headers' Content-Type
    lines.clear();
    headersChanged = false;
    parsed = false;
    headEndsWithNewline = head.endsWith('\n');
}

// The header of a field of the block, its value unfolded.
std::unique_ptr<Headers::Base> ContentPrivate::headerFromField(QByteArrayView field,
                                                               qsizetype nameLength)
{
    Q_ASSERT(nameLength > 0 && fieldNameLength(field) == nameLength);
    std::unique_ptr<Headers::Base> header = createHeader(field.first(nameLength).toByteArray());
    QByteArray &rawValue = header->d_func()->rawValue;
    rawValue = unfoldValue(field.sliced(field.indexOf(':') + 1));
    header->parseValue(rawValue);
    return header;
}

// Text that lies in @p bytes is split into a head and a body that view it: at the first empty
// line, else where the first line that is no header field begins.
void ContentPrivate::setViewedText(const QByteArray &bytes, QByteArrayView text)
{
    Q_ASSERT(text.empty()
             || (text.data() >= bytes.constData()
                 && text.data() + text.size() <= bytes.constData() + bytes.size()));
    storage = bytes;
    headIsView = true;
    bodyIsView = true;
    bodyMayHoldCRLF = false;
    const HeadAndBody split = splitAtEmptyLine(text, '\n');
    hasBodySeparator = split.bodyBegin >= 0;
    head = rawView(text.first(split.headSize));
    body = hasBodySeparator ? rawView(text.sliced(split.bodyBegin)) : QByteArray();
    if (!hasBodySeparator)
        splitOffBodyWithoutSeparator();
}

// Text with LF or CR LF line ends and an empty line is split as it stands, into a head that is
// converted now and a body converted on first use; false for other text, which is not taken.
bool ContentPrivate::setTextConvertingHeadOnly(const QByteArray &text)
{
    Q_ASSERT(!hasCRLineEnds(text));
    const HeadAndBody split = splitCRLFTextAtEmptyLine(text);
    if (split.bodyBegin < 0)
        return false;
    storage = text;
    const QByteArrayView rawHead = QByteArrayView(text).first(split.headSize);
    headIsView = !containsCRLF(rawHead);
    head = headIsView ? rawView(rawHead) : CRLFtoLF(rawHead.toByteArray());
    body = rawView(QByteArrayView(text).sliced(split.bodyBegin));
    bodyIsView = true;
    bodyMayHoldCRLF = true;
    hasBodySeparator = true;
    return true;
}

// Text that runs on from the header block without an empty line is the body; the LF before it
// ends the last header line.
void ContentPrivate::splitOffBodyWithoutSeparator()
{
    Q_ASSERT(!hasBodySeparator && body.isEmpty() && headIsView);
    const QByteArrayView text(head);
    const qsizetype textLine = firstTextLine(text);
    if (textLine < 0)
        return;
    body = rawView(text.sliced(textLine));
    head = rawView(text.first(textLine > 0 ? textLine - 1 : 0));
}

// Bytes that neither head nor body views any more are let go.
void ContentPrivate::dropUnviewedStorage()
{
    if (!headIsView && !bodyIsView)
        storage.clear();
}

bool ContentPrivate::isModified(const Headers::Base &header)
{
    return header.d_func()->modified;
}

QByteArrayView ContentPrivate::lineBytes(const HeaderLine &line) const
{
    Q_ASSERT(line.isRead() && line.begin + line.size <= head.size());
    return QByteArrayView(head).sliced(line.begin, line.size);
}

bool ContentPrivate::hasName(const HeaderLine &line, QByteArrayView type) const
{
    if (!line.isRead())
        return hasType(*line.header, type);
    return line.nameLength > 0 && line.nameLength == type.size()
        && qstrnicmp(head.constData() + line.begin, line.nameLength, type.data(), type.size()) == 0;
}

Headers::Base *ContentPrivate::headerOf(const HeaderLine &line) const
{
    if (!line.header && line.nameLength > 0)
        line.header = headerFromField(lineBytes(line), line.nameLength);
    return line.header.get();
}

// The block is split into fields, each named by its place; their header objects wait for use.
void ContentPrivate::splitHead()
{
    dropHeaders();
    parsed = true;
    const QByteArrayView block(head);
    // Header lines run to some forty bytes or more: one allocation holds the table.
    lines.reserve(size_t(block.size() / 40 + 4));
    qsizetype from = 0;
    while (from < block.size()) {
        qsizetype end = block.indexOf('\n', from);
        if (end < 0)
            end = block.size();
        if (!lines.empty() && isContinuationLine(block.sliced(from, end - from)))
            lines.back().size = end - lines.back().begin;
        else
            lines.push_back({from, end - from, 0, {}});
        from = end + 1;
    }
    for (HeaderLine &line : lines)
        line.nameLength = fieldNameLength(lineBytes(line));
}

// Unchanged lines are written as they were read, so that only what was changed differs.
QByteArray ContentPrivate::assembledHead() const
{
    const bool unchanged
        = !headersChanged && std::none_of(lines.begin(), lines.end(), [](const HeaderLine &line) {
              return line.header && isModified(*line.header);
          });
    if (unchanged)
        return headIsView ? QByteArray(head.constData(), head.size()) : head;

    QList<QByteArray> written;
    // Headers added before parsing go after the block, which is kept whole.
    if (!parsed && !head.isEmpty())
        written.append(headEndsWithNewline ? head.chopped(1) : head);
    for (const HeaderLine &line : lines) {
        if (!line.header || !isModified(*line.header)) {
            if (line.isRead())
                written.append(rawView(lineBytes(line)));
        } else if (!line.header->rawValue().isEmpty()) {
            written.append(foldedField(line.header->type(), line.header->rawValue()));
        }
    }
    QByteArray result = written.join('\n');
    if (headEndsWithNewline && !result.isEmpty())
        result += '\n';
    return result;
}

Content::Content() : d_ptr(std::make_unique<ContentPrivate>()) { }

Content::~Content() = default;

void Content::setContent(const QByteArray &text)
{
    Q_D(Content);
    d->crLineEnds = hasCRLineEnds(text);
    if (d->crLineEnds || !d->setTextConvertingHeadOnly(text)) {
        const QByteArray lfText = d->withLineEndsOf(text);
        d->setViewedText(lfText, lfText);
    }
    d->dropHeaders();
}

void Content::setHead(const QByteArray &head)
{
    Q_D(Content);
    d->head = d->withLineEndsOf(head);
    d->headIsView = false;
    d->dropUnviewedStorage();
    d->hasBodySeparator = true;
    d->dropHeaders();
}

QByteArray Content::head() const
{
    Q_D(const Content);
    return d->assembledHead();
}

void Content::setBody(const QByteArray &body)
{
    Q_D(Content);
    d->body = d->crLineEnds && !body.contains('\n') ? crToLF(body) : CRLFtoLF(body);
    d->bodyIsView = false;
    d->bodyMayHoldCRLF = false;
    d->dropUnviewedStorage();
    d->hasBodySeparator = true;
    d->dropParts();
}

QByteArray Content::body() const
{
    Q_D(const Content);
    return d->ownedBody();
}

void Content::parse()
{
    Q_D(Content);
    d->splitHead();
}

QByteArray Content::encodedContent(NewlineType newline) const
{
    Q_D(const Content);
    QByteArray result = d->assembledHead();
    const QByteArray &body = d->lfBody();
    if (d->hasBodySeparator || !body.isEmpty()) {
        if (!result.isEmpty() && !result.endsWith('\n'))
            result += '\n';
        if (d->hasBodySeparator)
            result += '\n';
        result += body;
    }
    // CR line ends are written as they were read, whichever line end is asked for: the text
    // has no LF line end to be made CR LF, and its bytes come back as read.
    if (d->crLineEnds)
        return lfToCR(result);
    return newline == NewlineCRLF ? LFtoCRLF(result) : result;
}

QList<Headers::Base *> Content::headers() const
{
    Q_D(const Content);
    QList<Headers::Base *> result;
    for (const HeaderLine &line : d->lines) {
        if (Headers::Base *header = d->headerOf(line))
            result.append(header);
    }
    return result;
}

Headers::Base *Content::headerByType(const QByteArray &type) const
{
    Q_D(const Content);
    return d->firstHeader<Headers::Base>(type);
}

QList<Headers::Base *> Content::headersByType(const QByteArray &type) const
{
    Q_D(const Content);
    QList<Headers::Base *> result;
    for (const HeaderLine &line : d->lines) {
        if (d->hasName(line, type))
            result.append(d->headerOf(line));
    }
    return result;
}

void Content::appendHeader(std::unique_ptr<Headers::Base> header)
{
    Q_D(Content);
    if (!header)
        return;
    d->lines.push_back({-1, 0, 0, std::move(header)});
    d->headersChanged = true;
}

bool Content::removeHeader(const QByteArray &type)
{
    Q_D(Content);
    auto &lines = d->lines;
    const auto removed
        = std::remove_if(lines.begin(), lines.end(),
                         [d, &type](const HeaderLine &line) { return d->hasName(line, type); });
    if (removed == lines.end())
        return false;
    lines.erase(removed, lines.end());
    d->headersChanged = true;
    return true;
}

} // namespace Vellum
