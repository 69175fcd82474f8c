#include "commands.h"
#include "console.h"

#include <QFile>
#include <QFileInfo>

namespace {

bool hasBareCarriageReturn(const QByteArray &line)
{
    for (qsizetype i = line.indexOf('\r'); i >= 0; i = line.indexOf('\r', i + 1)) {
        if (i + 1 >= line.size() || line.at(i + 1) != '\n')
            return true;
    }
    return false;
}

class FolderChecker
{
public:
    explicit FolderChecker(const QList<Quillon::MBoxEntry> &entries) : entries(entries) { }

    void checkLine(quint64 position, const QByteArray &line)
    {
        while (next < entries.size() && entries.at(next).messageOffset() <= position) {
            current = next++;
            lineNumber = 0;
        }
        ++lineNumber;
        const bool separatorLine
            = current >= 0 && lineNumber == 1 && entries.at(current).separatorSize() > 0;
        if (separatorLine)
            return;
        // Programs that split at every "From " line would cut the message here.
        if (line.startsWith("From "))
            report(QStringLiteral("line %1 begins with an unquoted \"From \"").arg(lineNumber));
        if (hasBareCarriageReturn(line))
            report(QStringLiteral("line %1 holds a carriage return without a line feed")
                       .arg(lineNumber));
    }

    int findings = 0;

    void report(const QString &finding)
    {
        printLine(current >= 0 ? QStringLiteral("message %1 (offset %2): %3")
                                     .arg(current + 1)
                                     .arg(entries.at(current).messageOffset())
                                     .arg(finding)
                               : finding);
        ++findings;
    }

    void reportEntries()
    {
        for (current = 0; current < entries.size(); ++current) {
            const Quillon::MBoxEntry &entry = entries.at(current);
            if (entry.separatorSize() == 0)
                report(QStringLiteral("text before the first separator line"));
            else if (!entry.isValid())
                report(QStringLiteral("the message is empty"));
        }
        current = -1;
    }

private:
    const QList<Quillon::MBoxEntry> &entries;
    qsizetype next = 0;
    qsizetype current = -1;
    qsizetype lineNumber = 0;
};

// The record that an interrupted purge or save leaves beside the folder. The
// load has applied one that belongs to the folder; one still there was not.
QString leftJournal(const QString &fileName)
{
    const QString journal
        = QFileInfo(fileName).canonicalFilePath() + QStringLiteral(".quillon-journal");
    return QFileInfo::exists(journal) ? journal : QString();
}

} // namespace

int checkCommand(const QStringList &arguments, const Options &options)
{
    const QString &fileName = arguments.at(0);
    Quillon::MBox box;
    if (const int code = openFolder(box, fileName, options, Access::Read); code != Success)
        return code;

    QFile file(fileName);
    if (!box.lock() || !file.open(QIODevice::ReadOnly))
        return fail(Failure, QStringLiteral("%1: cannot be read").arg(fileName));

    const QList<Quillon::MBoxEntry> entries = box.entries();
    FolderChecker checker(entries);
    checker.reportEntries();
    while (!file.atEnd()) {
        const quint64 position = quint64(file.pos());
        const QByteArray line = file.readLine();
        if (line.isEmpty())
            break;
        checker.checkLine(position, line);
    }
    const bool readError = file.error() != QFileDevice::NoError;
    const QByteArray tail
        = file.seek(qMax<qint64>(0, file.size() - 3)) ? file.read(3) : QByteArray();
    box.unlock();
    if (readError)
        return fail(Failure,
                    QStringLiteral("%1: read error: %2").arg(fileName, file.errorString()));

    if (!entries.isEmpty() && !tail.endsWith("\n\n") && !tail.endsWith("\n\r\n"))
        checker.report(QStringLiteral("the file does not end with an empty line"));
    if (const QString journal = leftJournal(fileName); !journal.isEmpty())
        checker.report(
            QStringLiteral("the journal of an unfinished purge or save is left beside the "
                           "folder, not applied: %1")
                .arg(journal));
    return checker.findings == 0 ? Success : Failure;
}
