#include "commands.h"
#include "console.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

struct Row
{
    qsizetype number = 0;
    Quillon::MBoxEntry entry;
    QString sender;
    QString date;
    QString subject;
};

Row describe(Quillon::MBox &box, const Quillon::MBoxEntry &entry, qsizetype number)
{
    QByteArray head = box.readMessageHeaders(entry);
    // The separator line is not a header; text before the first separator has none.
    if (entry.separatorSize() > 0)
        head.remove(0, head.indexOf('\n') + 1);

    Vellum::Message message;
    message.setHead(Vellum::CRLFtoLF(head));
    message.parse();

    Row row;
    row.number = number;
    row.entry = entry;
    if (const auto *from = message.from(Vellum::Headers::DontCreate); from && !from->isEmpty())
        row.sender = QString::fromUtf8(from->addresses().first());
    if (const auto *date = message.date(Vellum::Headers::DontCreate); date && !date->isEmpty())
        row.date = date->dateTime().toString(Qt::ISODate);
    if (const auto *subject = message.subject(Vellum::Headers::DontCreate))
        row.subject = subject->text();
    return row;
}

void printJson(const QList<Row> &rows)
{
    QJsonArray array;
    for (const Row &row : rows) {
        array.append(QJsonObject {
            {QStringLiteral("index"), qint64(row.number)},
            {QStringLiteral("offset"), qint64(row.entry.messageOffset())},
            {QStringLiteral("size"), qint64(row.entry.messageSize())},
            {QStringLiteral("separatorSize"), qint64(row.entry.separatorSize())},
            {QStringLiteral("sender"), row.sender},
            {QStringLiteral("date"), row.date},
            {QStringLiteral("subject"), row.subject},
        });
    }
    writeBytes(QJsonDocument(array).toJson());
}

QStringList cells(const Row &row)
{
    return {QString::number(row.number),
            QString::number(row.entry.messageOffset()),
            QString::number(row.entry.messageSize()),
            row.sender,
            row.date,
            row.subject};
}

// Aligned columns for people; tab-separated fields when the output goes to a program.
void printTable(const QList<Row> &rows)
{
    if (!stdoutIsTerminal()) {
        for (const Row &row : rows)
            printLine(cells(row).join(QLatin1Char('\t')));
        return;
    }
    const QStringList header
        = {QStringLiteral("#"),      QStringLiteral("offset"), QStringLiteral("size"),
           QStringLiteral("sender"), QStringLiteral("date"),   QStringLiteral("subject")};
    QList<qsizetype> widths(header.size());
    QList<QStringList> lines {header};
    for (const Row &row : rows)
        lines.append(cells(row));
    for (const QStringList &line : lines) {
        for (qsizetype column = 0; column < line.size(); ++column)
            widths[column] = qMax(widths[column], line.at(column).size());
    }
    for (const QStringList &line : lines) {
        QString text;
        for (qsizetype column = 0; column < line.size(); ++column) {
            const bool numeric = column < 3;
            const QString cell = numeric ? line.at(column).rightJustified(widths[column])
                                         : line.at(column).leftJustified(widths[column]);
            text += (column ? QStringLiteral("  ") : QString()) + cell;
        }
        printLine(text.trimmed());
    }
}

} // namespace

int listCommand(const QStringList &arguments, const Options &options)
{
    Quillon::MBox box;
    if (const int code = openFolder(box, arguments.at(0), options, Access::Read); code != Success)
        return code;

    // One lock for the whole listing, not one per message.
    if (!box.lock())
        return fail(Failure, QStringLiteral("%1: cannot be locked").arg(arguments.at(0)));
    QList<Row> rows;
    const QList<Quillon::MBoxEntry> entries = box.entries();
    for (qsizetype i = 0; i < entries.size(); ++i)
        rows.append(describe(box, entries.at(i), i + 1));
    box.unlock();

    if (options.json)
        printJson(rows);
    else
        printTable(rows);
    return Success;
}
