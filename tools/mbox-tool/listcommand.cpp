#include "choice.h"
#include "commands.h"
#include "console.h"
#include "messagetable.h"

#include <QJsonDocument>

namespace {

int chooseFromArguments(Quillon::MBox &box, const QStringList &arguments, const Options &options,
                        QList<MessageInfo> &chosen)
{
    QList<NumberRange> numbers;
    if (const int code = parseNumbers(arguments.mid(1), numbers); code != Success)
        return code;
    return chooseMessages(box, arguments.at(0), numbers, options, Access::Read, chosen);
}

} // namespace

int listCommand(const QStringList &arguments, const Options &options)
{
    Quillon::MBox box;
    QList<MessageInfo> rows;
    if (const int code = chooseFromArguments(box, arguments, options, rows); code != Success)
        return code;
    box.unlock();
    if (options.json)
        writeBytes(QJsonDocument(jsonRows(rows)).toJson());
    else
        printTable(rows);
    return Success;
}

int countCommand(const QStringList &arguments, const Options &options)
{
    Quillon::MBox box;
    QList<MessageInfo> chosen;
    if (const int code = chooseFromArguments(box, arguments, options, chosen); code != Success)
        return code;
    box.unlock();
    printLine(QString::number(chosen.size()));
    return Success;
}
