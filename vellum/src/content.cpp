#include "content_p.h"

#include "headers_p.h"
#include "text_p.h"

#include <vellum/util.h>

#include <algorithm>

namespace Vellum {

namespace {

bool isContinuationLine(const QByteArray &line)
{
    return line.startsWith(' ') || line.startsWith('\t');
}

bool isFieldNameByte(char c)
{
    return c > ' ' && c < 127 && c != ':';
}

// The field name before the colon, with the blanks that obsolete syntax allows before the colon
// cut off; empty when the line is no header field.
QByteArray fieldName(const QByteArray &line, qsizetype colon)
{
    qsizetype end = colon;
    while (end > 0 && (line.at(end - 1) == ' ' || line.at(end - 1) == '\t'))
        --end;
    for (qsizetype i = 0; i < end; ++i) {
        if (!isFieldNameByte(line.at(i)))
            return {};
    }
    return line.left(end);
}

std::unique_ptr<Headers::Base> createHeader(const QByteArray &name)
{
    const auto is = [&name](const char *type) { return name.compare(type, Qt::CaseInsensitive) == 0; };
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
    return std::make_unique<Headers::Generics::Unstructured>(name);
}

bool hasType(const Headers::Base &header, const QByteArray &type)
{
    return header.type().compare(type, Qt::CaseInsensitive) == 0;
}

} // namespace

void ContentPrivate::dropHeaders()
{
    lines.clear();
    headersChanged = false;
}

std::unique_ptr<Headers::Base> ContentPrivate::headerFromLine(const QByteArray &line)
{
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return {};
    const QByteArray name = fieldName(line, colon);
    if (name.isEmpty())
        return {};
    std::unique_ptr<Headers::Base> header = createHeader(name);
    header->d_ptr->rawValue = unfoldValue(line.mid(colon + 1));
    header->parseValue(header->d_ptr->rawValue);
    return header;
}

bool ContentPrivate::isModified(const Headers::Base &header)
{
    return header.d_ptr->modified;
}

void ContentPrivate::splitHead()
{
    dropHeaders();
    headEndsWithNewline = head.endsWith('\n');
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
    const bool unchanged = !headersChanged
        && std::none_of(lines.begin(), lines.end(), [](const HeaderLine &line) {
               return line.header && isModified(*line.header);
           });
    if (unchanged)
        return head;

    QList<QByteArray> written;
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

Content::Content()
    : d_ptr(std::make_unique<ContentPrivate>())
{
}

Content::~Content() = default;

void Content::setContent(const QByteArray &text)
{
    d_ptr->hasBodySeparator
        = HeaderParsing::extractHeaderAndBody(CRLFtoLF(text), d_ptr->head, d_ptr->body);
    d_ptr->dropHeaders();
}

void Content::setHead(const QByteArray &head)
{
    d_ptr->head = CRLFtoLF(head);
    d_ptr->hasBodySeparator = true;
    d_ptr->dropHeaders();
}

QByteArray Content::head() const
{
    return d_ptr->assembledHead();
}

void Content::setBody(const QByteArray &body)
{
    d_ptr->body = CRLFtoLF(body);
    d_ptr->hasBodySeparator = true;
}

QByteArray Content::body() const
{
    return d_ptr->body;
}

void Content::parse()
{
    d_ptr->splitHead();
}

QByteArray Content::encodedContent(NewlineType newline)
{
    QByteArray result = d_ptr->assembledHead();
    if (d_ptr->hasBodySeparator) {
        if (!result.isEmpty() && !result.endsWith('\n'))
            result += '\n';
        result += '\n';
        result += d_ptr->body;
    }
    return newline == NewlineCRLF ? LFtoCRLF(result) : result;
}

QList<Headers::Base *> Content::headers() const
{
    QList<Headers::Base *> result;
    for (const HeaderLine &line : d_ptr->lines) {
        if (line.header)
            result.append(line.header.get());
    }
    return result;
}

Headers::Base *Content::headerByType(const QByteArray &type) const
{
    for (const HeaderLine &line : d_ptr->lines) {
        if (line.header && hasType(*line.header, type))
            return line.header.get();
    }
    return nullptr;
}

QList<Headers::Base *> Content::headersByType(const QByteArray &type) const
{
    QList<Headers::Base *> result;
    for (const HeaderLine &line : d_ptr->lines) {
        if (line.header && hasType(*line.header, type))
            result.append(line.header.get());
    }
    return result;
}

void Content::appendHeader(std::unique_ptr<Headers::Base> header)
{
    if (!header)
        return;
    d_ptr->lines.push_back({QByteArray(), std::move(header)});
    d_ptr->headersChanged = true;
}

bool Content::removeHeader(const QByteArray &type)
{
    auto &lines = d_ptr->lines;
    const auto removed = std::remove_if(lines.begin(), lines.end(), [&type](const HeaderLine &line) {
        return line.header && hasType(*line.header, type);
    });
    if (removed == lines.end())
        return false;
    lines.erase(removed, lines.end());
    d_ptr->headersChanged = true;
    return true;
}

} // namespace Vellum
