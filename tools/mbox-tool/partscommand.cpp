/*
 * Lists the MIME parts of one message as an aligned table or as JSON. The message is read first,
 * then its part tree is flattened into rows of plain values, and one of two printers turns the
 * same rows into output. Text from the message is escaped for the table alone; the JSON carries it
 * as it stands.
 */
#include "commands.h"
#include "console.h"
#include "onemessage.h"
#include "parttree.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

struct PartRow
{
    QString number;
    QString type;
    QString charset;
    QString encoding;
    qint64 size = 0;
    QString fileName;
};

QList<PartRow> partRows(const Vellum::Message &message)
{
    QList<PartRow> rows;
    for (const NumberedPart &part : numberedParts(message)) {
        // The reference points into the message, which must outlive this loop; the row keeps its
        // own strings.
        const Vellum::Content &content = *part.content;
        rows.append({part.number, QString::fromLatin1(content.mimeType()),
                     QString::fromLatin1(content.charset()), transferEncodingName(content),
                     qint64(content.decodedBody().size()), content.fileName()});
    }
    return rows;
}

QByteArray jsonOf(const QList<PartRow> &rows)
{
    QJsonArray array;
    for (const PartRow &row : rows)
        array.append(QJsonObject {
            {QStringLiteral("part"), row.number},
            {QStringLiteral("type"), row.type},
            {QStringLiteral("charset"), row.charset},
            {QStringLiteral("encoding"), row.encoding},
            {QStringLiteral("size"), row.size},
            {QStringLiteral("fileName"), row.fileName},
        });
    return QJsonDocument(array).toJson();
}

// Columns as wide as their widest cell, the file name last and whole.
void printAligned(const QList<PartRow> &rows)
{
    // The headings are a row like the others, so they count towards the widths too.
    QList<QStringList> lines {{"part", "type", "charset", "encoding", "size", "name"}};
    // Escaping comes before measuring, so that the widths fit the text really printed. The part
    // number and the size are made here and need none.
    for (const PartRow &row : rows)
        lines.append({row.number, escapedForTerminal(row.type), escapedForTerminal(row.charset),
                      escapedForTerminal(row.encoding), QString::number(row.size),
                      escapedForTerminal(row.fileName)});
    // One width fewer than there are cells: the name comes last and is not padded.
    QList<qsizetype> widths(lines.first().size() - 1, 0);
    for (const QStringList &cells : std::as_const(lines)) {
        for (qsizetype i = 0; i < widths.size(); ++i)
            widths[i] = qMax(widths.at(i), cells.at(i).size());
    }
    // The index of "size" in the heading row; it must follow if the columns are reordered. Numbers
    // are set to the right so that their digits line up.
    constexpr qsizetype sizeColumn = 4;
    for (const QStringList &cells : std::as_const(lines)) {
        QString line;
        for (qsizetype i = 0; i < widths.size(); ++i)
            line += (i == sizeColumn ? cells.at(i).rightJustified(widths.at(i))
                                     : cells.at(i).leftJustified(widths.at(i)))
                + QStringLiteral("  ");
        QString text = line + cells.last();
        // Without a file name the line would end in the padding of the columns before it.
        while (text.endsWith(QLatin1Char(' ')))
            text.chop(1);
        printLine(text);
    }
}

} // namespace

int partsCommand(const QStringList &arguments, const Options &options)
{
    std::unique_ptr<Vellum::Message> message;
    if (const int code = readOneMessage(arguments, options, message); code != Success)
        return code;
    const QList<PartRow> rows = partRows(*message);
    if (options.json)
        printBytes(jsonOf(rows));
    else
        printAligned(rows);
    return Success;
}
