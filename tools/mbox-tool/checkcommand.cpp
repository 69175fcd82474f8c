/*
 * Checks an opened mail folder for places where other mbox readers would see different messages,
 * and prints each finding with a closing summary. checkCommand opens and locks the folder, has the
 * checker go over the entry list, then feeds it the file line by line from a scanner. The checker
 * matches lines to entries by offset, so lines must come in file order. Findings about the end of
 * the file and about leftover journals follow the scan. The same finding count decides both the
 * summary and the exit code.
 */
#include "commands.h"
#include "console.h"
#include "linescanner.h"
#include "progress.h"

#include <quillon/filenames.h>

#include <QFile>

namespace {

class FolderChecker
{
public:
    explicit FolderChecker(const QList<Quillon::MBoxEntry> &entries) : entries(entries) { }

    // Takes the lines of the whole file in order, after reportEntries. It keeps the current entry,
    // the line number within it and whether the line before was empty from one call to the next.
    void checkLine(const LineSummary &line)
    {
        while (next < entries.size() && entries.at(next).messageOffset() <= line.position) {
            current = next++;
            lineNumber = 0;
        }
        ++lineNumber;
        // An entry without a separator has ordinary text as its first line, which is checked like
        // any other.
        const bool separatorLine
            = current >= 0 && lineNumber == 1 && entries.at(current).separatorSize() > 0;
        // Saved before the flag is overwritten with this line's state. The flag is updated ahead
        // of the early return so that it is also right for the line after a separator.
        const bool afterEmptyLine = previousWasEmpty;
        previousWasEmpty = line.isEmpty();
        if (separatorLine) {
            checkSeparatorLine(line, afterEmptyLine);
            return;
        }
        // Programs that split at every "From " line would cut the message here.
        if (line.start.startsWith("From ")) {
            ++unquotedFromLines;
            report(QStringLiteral("line %1 begins with an unquoted \"From \"").arg(lineNumber));
        }
        if (line.bareCarriageReturn)
            report(QStringLiteral("line %1 holds a carriage return without a line feed")
                       .arg(lineNumber));
    }

    void checkSeparatorLine(const LineSummary &line, bool afterEmptyLine)
    {
        // Readers that take only LF line ends do not see this message begin.
        if (line.endsWithCrLf) {
            ++crlfSeparators;
            report(QStringLiteral("the separator line ends in CR LF"));
        }
        // Readers that want an empty line before "From " do not either.
        if (line.position > 0 && !afterEmptyLine) {
            // The file's first line is exempt, having nothing before it. A separator line can give
            // both this finding and the CR LF one.
            ++separatorsWithoutEmptyLine;
            report(QStringLiteral("no empty line before the separator line"));
        }
    }

    // How many messages the readers that differ from this one would see.
    void reportOtherReaders()
    {
        // With 10 messages and 2 CR LF separators, readers that need LF see 8. A count equal to
        // this reader's own prints nothing, and these lines do not add to findings.
        const qsizetype count = entries.size();
        const auto seen = [&](const QString &readers, qsizetype messages) {
            if (messages != count)
                printLine(QStringLiteral("%1 would see %2")
                              .arg(readers, counted(messages, QStringLiteral("message"))));
        };
        seen(QStringLiteral("readers that need LF separator lines"), count - crlfSeparators);
        seen(QStringLiteral("readers that need an empty line before a separator line"),
             count - separatorsWithoutEmptyLine);
        seen(QStringLiteral("readers that split at every \"From \" line"),
             count + unquotedFromLines);
    }

    int findings = 0;

    // Names the message that current points at, counted from 1, or prints the finding bare when
    // current is -1.
    void report(const QString &finding)
    {
        printLine(current >= 0 ? QStringLiteral("message %1 (offset %2): %3")
                                     .arg(current + 1)
                                     .arg(entries.at(current).messageOffset())
                                     .arg(finding)
                               : finding);
        ++findings;
    }

    // Uses current as its loop index so that report names the right message. Must run before the
    // first checkLine, since it leaves current at -1; next stays untouched at 0.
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
    // Held by reference, so the list must outlive the checker.
    const QList<Quillon::MBoxEntry> &entries;
    qsizetype next = 0;
    qsizetype current = -1;
    qsizetype lineNumber = 0;
    bool previousWasEmpty = false;
    qsizetype crlfSeparators = 0;
    qsizetype separatorsWithoutEmptyLine = 0;
    qsizetype unquotedFromLines = 0;
};

// The record that an interrupted purge or save leaves beside the folder or in
// the user's state directory. The load has applied one that belongs to the
// folder; one still there was not, and what may not be trusted never is.
void reportJournals(FolderChecker &checker, const QString &fileName)
{
    for (const Quillon::MBox::JournalFile &journal : Quillon::MBox::journalFiles(fileName)) {
        if (!journal.passedOver.isEmpty())
            checker.report(QStringLiteral("%1 lies at the journal's place, and is passed over: %2")
                               .arg(journal.fileName, journal.passedOver));
        else if (!journal.inStateDirectory)
            checker.report(
                QStringLiteral("the journal of an unfinished purge or save is left beside the "
                               "folder, not applied: %1")
                    .arg(journal.fileName));
        else
            checker.report(
                QStringLiteral("the journal of an unfinished purge or save is left in the state "
                               "directory, not applied: %1")
                    .arg(journal.fileName));
    }
}

} // namespace

int checkCommand(const QStringList &arguments, const Options &options)
{
    const QString &fileName = arguments.at(0);
    const QString shown = shownName(fileName);
    Quillon::MBox box;
    if (const int code = openFolder(box, fileName, options, Access::Read); code != Success)
        return code;

    QFile file;
    // The lock is taken before the file is opened and kept until the tail has been read.
    if (!box.lock()
        || !Quillon::FileNames::open(file, loadedFileName(box, fileName), QIODevice::ReadOnly))
        return fail(Failure, QStringLiteral("%1: cannot be read").arg(shown));

    const QList<Quillon::MBoxEntry> entries = box.entries();
    FolderChecker checker(entries);
    checker.reportEntries();
    constexpr qint64 mebibyte = 1 << 20;
    Progress progress(QStringLiteral("checking %1").arg(shown), QStringLiteral("MiB"));
    const qint64 size = file.size();
    LineScanner scanner(file);
    for (LineSummary line; scanner.next(line);) {
        checker.checkLine(line);
        progress.step(qint64(scanner.position()) / mebibyte, size / mebibyte);
    }
    const bool readError = scanner.failed();
    // Three bytes are enough to recognize a closing "\n\r\n"; a shorter file is read from its
    // start.
    const QByteArray tail = file.seek(qMax<qint64>(0, size - 3)) ? file.read(3) : QByteArray();
    box.unlock();
    if (readError)
        return fail(Failure, QStringLiteral("%1: read error: %2").arg(shown, file.errorString()));

    // A file ending in "abc\n" passes this test but gets the empty-line finding below. At most one
    // of the two is reported, and neither for a folder without entries.
    if (!entries.isEmpty() && !tail.endsWith('\n'))
        checker.report(QStringLiteral("the last message does not end with a line feed"));
    else if (!entries.isEmpty() && !tail.endsWith("\n\n") && !tail.endsWith("\n\r\n"))
        checker.report(QStringLiteral("the file does not end with an empty line"));
    // A folder piped in is a copy of this process's own, which no journal names.
    if (!isStandardInput(fileName))
        reportJournals(checker, fileName);
    checker.reportOtherReaders();
    printLine(QStringLiteral("%1: %2, %3")
                  .arg(shown, counted(entries.size(), QStringLiteral("message")),
                       checker.findings == 0
                           ? QStringLiteral("no findings")
                           : counted(checker.findings, QStringLiteral("finding"))));
    // A folder with findings gives the same code as one that cannot be read.
    return checker.findings == 0 ? Success : Failure;
}
