#include "text_p.h"

#include <vellum/util.h>

namespace Vellum {

QByteArray CRLFtoLF(const QByteArray &text)
{
    qsizetype pair = text.indexOf("\r\n");
    if (pair < 0)
        return text;
    QByteArray result;
    result.reserve(text.size());
    qsizetype from = 0;
    while (pair >= 0) {
        result.append(text.constData() + from, pair - from);
        result.append('\n');
        from = pair + 2;
        pair = text.indexOf("\r\n", from);
    }
    result.append(text.constData() + from, text.size() - from);
    return result;
}

QByteArray LFtoCRLF(const QByteArray &text)
{
    qsizetype lineEnd = text.indexOf('\n');
    if (lineEnd < 0)
        return text;
    QByteArray result;
    result.reserve(text.size() + text.count('\n'));
    qsizetype from = 0;
    while (lineEnd >= 0) {
        result.append(text.constData() + from, lineEnd - from);
        result.append("\r\n", 2);
        from = lineEnd + 1;
        lineEnd = text.indexOf('\n', from);
    }
    result.append(text.constData() + from, text.size() - from);
    return result;
}

QByteArray unfoldValue(const QByteArray &value)
{
    QByteArray result;
    result.reserve(value.size());
    for (const char c : value) {
        if (c != '\n')
            result.append(c);
    }
    qsizetype begin = 0;
    qsizetype end = result.size();
    while (begin < end && isBlank(result.at(begin)))
        ++begin;
    while (end > begin && isBlank(result.at(end - 1)))
        --end;
    return result.mid(begin, end - begin);
}

namespace HeaderParsing {

bool extractHeaderAndBody(const QByteArray &content, QByteArray &header, QByteArray &body)
{
    if (content.startsWith('\n')) {
        header.clear();
        body = content.mid(1);
        return true;
    }
    const qsizetype emptyLine = content.indexOf("\n\n");
    if (emptyLine < 0) {
        header = content;
        body.clear();
        return false;
    }
    header = content.left(emptyLine);
    body = content.mid(emptyLine + 2);
    return true;
}

} // namespace HeaderParsing

} // namespace Vellum
