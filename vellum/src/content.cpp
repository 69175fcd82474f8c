#include "content_p.h"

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

bool isFieldLine(QByteArrayView line)
{
    const qsizetype colon = line.indexOf(':');
    return colon > 0 && fieldNameLength(line, colon) > 0;
}

// Where the first line that is neither a header field nor a continuation line begins, or -1.
qsizetype firstTextLine(const QByteArray &text)
{
    qsizetype from = 0;
    while (from < text.size()) {
        qsizetype end = text.indexOf('\n', from);
        if (end < 0)
            end = text.size();
        const QByteArrayView line = QByteArrayView(text).sliced(from, end - from);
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

bool hasType(const Headers::Base &header, const QByteArray &type)
{
    return header.type().compare(type, Qt::CaseInsensitive) == 0;
}

} // namespace

void ContentPrivate::dropHeaders()
{
    dropParts(); // they were read by the headers' Content-Type
    lines.clear();
    headersChanged = false;
    parsed = false;
    headEndsWithNewline = head.endsWith('\n');
}

std::unique_ptr<Headers::Base> ContentPrivate::headerFromLine(const QByteArray &line)
{
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return {};
    const QByteArray name = line.left(fieldNameLength(line, colon));
    if (name.isEmpty())
        return {};
    std::unique_ptr<Headers::Base> header = createHeader(name);
    header->d_func()->rawValue = unfoldValue(line.mid(colon + 1));
    header->parseValue(header->d_func()->rawValue);
    return header;
}

// Text that runs on from the header block without an empty line is the body; the LF before it
// ends the last header line.
void ContentPrivate::splitOffBodyWithoutSeparator()
{
    Q_ASSERT(!hasBodySeparator && body.isEmpty());
    const qsizetype textLine = firstTextLine(head);
    if (textLine < 0)
        return;
    body = head.mid(textLine);
    head.truncate(textLine > 0 ? textLine - 1 : 0);
}

bool ContentPrivate::isModified(const Headers::Base &header)
{
    return header.d_func()->modified;
}

void ContentPrivate::splitHead()
{
    dropHeaders();
    parsed = true;
    QList<QByteArray> fields;
    qsizetype from = 0;
    while (from < head.size()) {
        qsizetype end = head.indexOf('\n', from);
        if (end < 0)
            end = head.size();
        const QByteArray line = head.mid(from, end - from);
        if (!fields.isEmpty() && isContinuationLine(line))
            fields.last() += '\n' + line;
        else
            fields.append(line);
        from = end + 1;
    }
    lines.reserve(fields.size());
    for (QByteArray &field : fields) {
        std::unique_ptr<Headers::Base> header = headerFromLine(field);
        lines.push_back({std::move(field), std::move(header)});
    }
}

// Unchanged lines are written as they were read, so that only what was changed differs.
QByteArray ContentPrivate::assembledHead() const
{
    const bool unchanged
        = !headersChanged && std::none_of(lines.begin(), lines.end(), [](const HeaderLine &line) {
              return line.header && isModified(*line.header);
          });
    if (unchanged)
        return head;

    QList<QByteArray> written;
    // Headers added before parsing go after the block, which is kept whole.
    if (!parsed && !head.isEmpty())
        written.append(headEndsWithNewline ? head.chopped(1) : head);
    for (const HeaderLine &line : lines) {
        if (!line.header || !isModified(*line.header)) {
            if (!line.raw.isEmpty() || !line.header)
                written.append(line.raw);
        } else if (!line.header->rawValue().isEmpty()) {
            written.append(line.header->type() + ": " + line.header->rawValue());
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
    d->hasBodySeparator = HeaderParsing::extractHeaderAndBody(CRLFtoLF(text), d->head, d->body);
    if (!d->hasBodySeparator)
        d->splitOffBodyWithoutSeparator();
    d->dropHeaders();
}

void Content::setHead(const QByteArray &head)
{
    Q_D(Content);
    d->head = CRLFtoLF(head);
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
    d->body = CRLFtoLF(body);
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
    if (d->hasBodySeparator || !d->body.isEmpty()) {
        if (!result.isEmpty() && !result.endsWith('\n'))
            result += '\n';
        if (d->hasBodySeparator)
            result += '\n';
        result += d->body;
    }
    return newline == NewlineCRLF ? LFtoCRLF(result) : result;
}

QList<Headers::Base *> Content::headers() const
{
    Q_D(const Content);
    QList<Headers::Base *> result;
    for (const HeaderLine &line : d->lines) {
        if (line.header)
            result.append(line.header.get());
    }
    return result;
}

Headers::Base *Content::headerByType(const QByteArray &type) const
{
    Q_D(const Content);
    for (const HeaderLine &line : d->lines) {
        if (line.header && hasType(*line.header, type))
            return line.header.get();
    }
    return nullptr;
}

QList<Headers::Base *> Content::headersByType(const QByteArray &type) const
{
    Q_D(const Content);
    QList<Headers::Base *> result;
    for (const HeaderLine &line : d->lines) {
        if (line.header && hasType(*line.header, type))
            result.append(line.header.get());
    }
    return result;
}

void Content::appendHeader(std::unique_ptr<Headers::Base> header)
{
    Q_D(Content);
    if (!header)
        return;
    d->lines.push_back({QByteArray(), std::move(header)});
    d->headersChanged = true;
}

bool Content::removeHeader(const QByteArray &type)
{
    Q_D(Content);
    auto &lines = d->lines;
    const auto removed
        = std::remove_if(lines.begin(), lines.end(), [&type](const HeaderLine &line) {
              return line.header && hasType(*line.header, type);
          });
    if (removed == lines.end())
        return false;
    lines.erase(removed, lines.end());
    d->headersChanged = true;
    return true;
}

} // namespace Vellum
