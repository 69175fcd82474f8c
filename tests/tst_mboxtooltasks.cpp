// Runs mbox-tool's split, its --body filter and its MIME commands as a user
// does and checks what it prints, its exit code and the files it leaves.

#include "testfiles.h"

#include <vellum/message.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// Tests here start the real command-line tool as a child process, mostly through runTool, and
// compare its exit code, both output streams and any files it leaves with expected bytes. The
// expectations come from the fixtures themselves: taskMessages cuts tasks.mbox into its messages,
// and the helpers built on it join them again or strip them to plain message text. Small parsers
// turn the tool's tables and JSON into numbers, subjects and rows, so that a test compares lists
// and not layouts. A slot with a _data partner runs once for each row that partner adds. Tests
// that write do so in a QTemporaryDir of their own, so they share no state and their order does
// not matter.
const QString toolPath = QStringLiteral(MBOX_TOOL_PATH);
const QString dataDir = QStringLiteral(QUILLON_TEST_DATA_DIR "/tool");

// The -1 stays when the tool could not be started, ran out of time or crashed. No test expects -1,
// so such a run fails at the exit code where a test compares it, with both outputs empty.
struct Result
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the tool once to its end and returns what it did. Every failure to get a normal exit comes
// back as an untouched Result instead of an assertion, because the QtTest macros only return from
// the function they stand in and the caller would go on.
Result runTool(const QStringList &arguments, const QString &workingDirectory = {},
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    process.setProcessEnvironment(environment);
    process.start(toolPath, arguments);
    Result result;
    if (!process.waitForStarted(5000))
        return result;
    // Closing the write end gives the tool an end of file on its standard input, so a command that
    // tried to read from it would not hang until the timeout.
    process.closeWriteChannel();
    // A crash also counts as finished, so the exit status is checked as well. If the time runs
    // out, the QProcess destructor kills the child when this function returns.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return result;
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// Gives a fixture's bytes as they are stored. Tests compare with them after a run too, to show
// that the tool left a source folder alone.
QByteArray fixture(const QString &name)
{
    return fileBytes(dataDir + QLatin1Char('/') + name);
}

// tasks.mbox's messages, each as it stands in the file with the empty line
// that ends it: what a folder holds of it after it was appended.
QList<QByteArray> taskMessages()
{
    // The cut is made at an empty line followed by "From ", the same sign that separates messages
    // in the folder. A body line quoted as ">From " does not match, so it stays within its
    // message.
    const QByteArray folder = fixture(QStringLiteral("tasks.mbox"));
    QList<QByteArray> messages;
    qsizetype start = 0;
    // Both line feeds belong to the message before the cut. With start at 0 and a match at 40, the
    // message is bytes 0 to 41 and the next one starts at 42, on the "F" of its separator line.
    for (qsizetype next; (next = folder.indexOf("\n\nFrom ", start)) >= 0; start = next + 2)
        messages.append(folder.mid(start, next + 2 - start));
    // The last message has no separator after it, so it runs to the end of the file.
    messages.append(folder.mid(start));
    return messages;
}

// The messages numbered (from 1) as tasks.mbox numbers them, one after another.
QByteArray taskMessagesNumbered(const QList<int> &numbers)
{
    const QList<QByteArray> messages = taskMessages();
    QByteArray bytes;
    // A number outside the folder adds nothing, since value() gives an empty array there. A wrong
    // number in a test row therefore shows up as missing bytes, not as a crash.
    for (int number : numbers)
        bytes += messages.value(number - 1);
    return bytes;
}

// The numbers in the first column of list's output.
QList<int> listedNumbers(const QByteArray &out)
{
    QList<int> numbers;
    for (const QByteArray &line : out.split('\n')) {
        // The output ends with a line feed, so split() yields an empty last piece. Without this
        // check it would be read as a message number 0.
        if (!line.isEmpty())
            numbers.append(line.left(line.indexOf('\t')).toInt());
    }
    return numbers;
}

// Returns the permission bits with set-id and sticky bits, or -1 if the path cannot be examined. A
// check such as modeOf(path) & 077 fails for a missing file too, because -1 & 077 is 077 and not
// 0.
int modeOf(const QString &path)
{
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

using Targets = QMap<QString, QList<int>>; // file name in DIR -> message numbers

// What a message file of tasks.mbox's message number holds: the message
// without its separator line and the empty line after it, quoting undone.
QByteArray taskMessageText(int number)
{
    QByteArray text = taskMessages().value(number - 1);
    // Drops the separator line with its line feed. If there were no line feed, indexOf would give
    // -1 and nothing would be removed.
    text.remove(0, text.indexOf('\n') + 1);
    // Removes the one line feed that forms the empty line after the message; the line feed that
    // ends its last text line stays.
    text.chop(1);
    // Takes away one ">" and only directly before "From " at a line start. A stored ">>From " does
    // not match the pattern, because a second ">" follows the first.
    return text.replace("\n>From ", "\nFrom ");
}

// The subjects that list prints, in order.
QStringList listedSubjects(const QByteArray &out)
{
    QStringList subjects;
    for (const QByteArray &line : out.split('\n')) {
        // The subject is the last column, so it is what follows the last tab. The empty piece
        // after the final line feed is left out, as in listedNumbers.
        if (!line.isEmpty())
            subjects.append(QString::fromUtf8(line.mid(line.lastIndexOf('\t') + 1)));
    }
    return subjects;
}

// Lists hidden entries too, so that a forgotten temporary file with a leading dot breaks a
// comparison. Sorting by name gives a fixed order to compare with.
QStringList entriesOf(const QString &directory)
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                                     QDir::Name);
}

// A message as it stands in a file of its own, without an mbox separator line. The subject comes
// back in the body, so a test can tell from either part which file a message came from.
QByteArray messageWithSubject(const QByteArray &subject)
{
    return "From: someone@example.com\nSubject: " + subject + "\n\nText of " + subject + "\n";
}

// mime.mbox: 1 a multipart/alternative; 2 a Latin-1 quoted-printable text
// with three attachments (an RFC 2231 name in two pieces, a name with "../"
// and a right-to-left override, an image without a name); 3 a forwarded
// message with an attachment of its own; 4 a PDF alone; 5 plain text.
const QString mimeFolder = dataDir + QStringLiteral("/mime.mbox");

// These 27 bytes are the size that parts must report for the PDF. In base64 they take 36
// characters, so the two lengths cannot be confused.
const QByteArray reportPdf("%PDF-1.4\nfake report\n%%EOF\n");
const QByteArray program("MZ pretend program\n");
// The length is given because the data holds a zero byte: without it the constructor would stop
// there, after 27 bytes, and lose the last three. The count is 8 bytes of signature, 19 of text
// and 3 at the end.
const QByteArray image("\x89PNG\r\n\x1a\nnot really an image\x00\x01\x02", 30);
// The literal is broken after each "\xbc" because a hex escape takes in all hex digits that
// follow. The "c" of "cher" and the "be" of "bersicht" would otherwise become part of the number.
// Other literals below are broken for the same reason.
const QString bookName = QString::fromUtf8("B\xc3\xbc"
                                           "cher \xc3\xbc"
                                           "bersicht.pdf");

// Copies the test's own environment and changes only the locale, so the tool still finds its
// libraries and PATH. LC_ALL outranks LANG and the single LC_ variables, whatever the user has
// set. LOCPATH lets the C library find a locale that is not installed in the system.
QProcessEnvironment withLocale(const QString &locale, const QString &localePath = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), locale);
    if (!localePath.isEmpty())
        environment.insert(QStringLiteral("LOCPATH"), localePath);
    return environment;
}

// The rows of parts --json, each as "NUMBER TYPE CHARSET ENCODING SIZE NAME".
QStringList jsonPartRows(const QByteArray &out)
{
    QStringList rows;
    for (const QJsonValue &value : QJsonDocument::fromJson(out).array()) {
        const QJsonObject part = value.toObject();
        // Empty fields keep their place between the spaces. A part without charset and name reads
        // "1 multipart/mixed  7bit 703 ", with two spaces where the charset would be and one at
        // the end for the name.
        rows.append(QStringList {
            part.value("part").toString(), part.value("type").toString(),
            part.value("charset").toString(), part.value("encoding").toString(),
            QString::number(part.value("size").toInteger()), part.value("fileName").toString()}
                        .join(QLatin1Char(' ')));
    }
    return rows;
}

using FileContents = QMap<QString, QByteArray>;

} // namespace

// Qt Test calls the private slots in the order of their declaration and pairs each NAME with
// NAME_data by name. A renamed slot must keep its partner's name in step, or its QFETCH calls find
// no data.
class tst_MBoxToolTasks : public QObject
{
    Q_OBJECT

private slots:
    void split_data();
    void split();
    void splitAppendsToExistingTargets();
    void splitRefuses_data();
    void splitRefuses();
    void bodyFilter_data();
    void bodyFilter();
    void bodyFilterAsReadingGivesTheText_data();
    void bodyFilterAsReadingGivesTheText();
    void bodyFilterOverManyBlocks();
    void bodyFilterChoosesForExport();
    void literalBodyFilterOverSmallMessages();
    void exportMaildir_data();
    void exportMaildir();
    void exportMaildirKilled();
    void exportEml();
    void exportEmlNeverOverwrites();
    void importDirectory_data();
    void importDirectory();
    void fileTargetUsage_data();
    void fileTargetUsage();
    void parts_data();
    void parts();
    void showText_data();
    void showText();
    void showTextInLatin1Locale();
    void showTextWithLineFeeds();
    void extract_data();
    void extract();
    void extractNeverThroughALink();
    void extractLongName();
    void extractRefuses_data();
    void extractRefuses();
    void listJsonCountsAttachments();
    void listJsonCountsAsParsingDoes_data();
    void listJsonCountsAsParsingDoes();
};

// Names the target files a split must make and the messages each must hold, numbered as in
// tasks.mbox. The summary line counts the messages chosen and the folders written, so the rows
// check both counts.
void tst_MBoxToolTasks::split_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<Targets>("targets");
    QTest::addColumn<QByteArray>("summary");

    // Message 1's Date field is in December as its sender wrote it, January in UTC.
    QTest::newRow("by month") << QStringList {"--by", "month"}
                              << Targets {{"2023-12.mbox", {1}},
                                          {"2024-01.mbox", {2, 4}},
                                          {"2024-03.mbox", {3}},
                                          {"undated.mbox", {5, 6}}}
                              << QByteArray("split 6 messages into 4 folders\n");
    // Uses the form with "=", where the other rows give the value as an argument of its own. Both
    // spellings must work.
    QTest::newRow("by year") << QStringList {"--by=year"}
                             << Targets {{"2023.mbox", {1}},
                                         {"2024.mbox", {2, 3, 4}},
                                         {"undated.mbox", {5, 6}}}
                             << QByteArray("split 6 messages into 3 folders\n");
    // Numbers choose messages before they are grouped: 2 and 3 fall into one year and 6 has no
    // usable date, which makes two folders from three messages.
    QTest::newRow("numbers") << QStringList {"--by", "year", "2-3,6"}
                             << Targets {{"2024.mbox", {2, 3}}, {"undated.mbox", {6}}}
                             << QByteArray("split 3 messages into 2 folders\n");
    // Message 2 falls out of January because only its subject has the word. With message 4 gone
    // too, nothing is left for that month and no file for it may appear.
    QTest::newRow("filtered") << QStringList {"--by", "month", "--body", "invoice"}
                              << Targets {{"2023-12.mbox", {1}},
                                          {"2024-03.mbox", {3}},
                                          {"undated.mbox", {5}}}
                              << QByteArray("split 3 messages into 3 folders\n");
    // Choosing nothing is a success, not an error. The test still expects the target directory to
    // exist with mode 0700, but empty.
    QTest::newRow("nothing chosen")
        << QStringList {"--by", "month", "--from", "nobody"} << Targets {}
        << QByteArray("split 0 messages into 0 folders\n");
}

// Each target holds its messages byte for byte, in file order, and nothing
// else is made; the directory is made for its owner only.
void tst_MBoxToolTasks::split()
{
    QFETCH(QStringList, options);
    QFETCH(Targets, targets);
    QFETCH(QByteArray, summary);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("tasks.mbox"));
    QVERIFY(writeBytes(folder, fixture(QStringLiteral("tasks.mbox"))));
    // The name has a space, and the directory does not exist yet, so the tool has to make it. That
    // is what lets the test check the mode it gets.
    const QString target = dir.filePath(QStringLiteral("by date"));

    const Result result
        = runTool(QStringList {"split", folder, "--to", target} + options, dir.path());
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, summary);
    QCOMPARE(modeOf(target), 0700);
    // QMap keeps its keys sorted and entryList sorts by name, so the two lists can be compared
    // directly. A file too many fails here just as a missing one does.
    QCOMPARE(QDir(target).entryList(QDir::Files | QDir::NoDotAndDotDot), targets.keys());
    for (auto it = targets.cbegin(); it != targets.cend(); ++it) {
        const QString path = target + QLatin1Char('/') + it.key();
        QCOMPARE(fileBytes(path), taskMessagesNumbered(it.value()));
        // Only the rights of group and others are checked. What the owner gets may depend on the
        // umask.
        QCOMPARE(modeOf(path) & 077, 0);
    }
    QCOMPARE(fileBytes(folder), fixture(QStringLiteral("tasks.mbox")));
}

// A second split appends after what the targets hold, as export does.
void tst_MBoxToolTasks::splitAppendsToExistingTargets()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("tasks.mbox"));
    QVERIFY(writeBytes(folder, fixture(QStringLiteral("tasks.mbox"))));
    const QString yearFolder = dir.filePath(QStringLiteral("2024.mbox"));
    const QByteArray earlier = fixture(QStringLiteral("folder.mbox"));
    QVERIFY(writeBytes(yearFolder, earlier));

    // The target directory is the one that holds the source folder as well, so it exists already
    // and has a file named like one of the targets. Messages 2 to 4 all belong to 2024, so only
    // that file should grow.
    const Result result = runTool({"split", folder, "--by", "year", "--to", dir.path(), "2-4"});
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(result.exitCode, 0);
    const QByteArray bytes = fileBytes(yearFolder);
    // The start and the end are compared separately, which leaves open what joins them. The count
    // below closes that gap: had the join fused two messages, it would be less than 6.
    QVERIFY(bytes.startsWith(earlier));
    QVERIFY(bytes.endsWith(taskMessagesNumbered({2, 3, 4})));
    const Result count = runTool({"count", yearFolder});
    QCOMPARE(count.out, QByteArray("6\n"));
}

// Exit code 2 stands for a command line that is wrong in itself, 1 for a correct one that could
// not be carried out. Each row expects the code together with a piece of the error text, so a
// refusal for some other reason does not pass.
void tst_MBoxToolTasks::splitRefuses_data()
{
    QTest::addColumn<QStringList>("arguments"); // FOLDER and DIR stand for the paths
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("error");

    QTest::newRow("no --by") << QStringList {"split", "FOLDER", "--to", "DIR"} << 2
                             << QByteArray("usage: mbox-tool split");
    QTest::newRow("no --to") << QStringList {"split", "FOLDER", "--by", "year"} << 2
                             << QByteArray("usage: mbox-tool split");
    QTest::newRow("by week") << QStringList {"split", "FOLDER", "--by", "week", "--to", "DIR"} << 2
                             << QByteArray("--by takes year or month, not 'week'");
    // The option is valid but belongs to another command. It must be refused by name, not silently
    // ignored.
    QTest::newRow("--by elsewhere")
        << QStringList {"export", "FOLDER", "1", "--by", "year", "--to", "DIR/x.mbox"} << 2
        << QByteArray("--by does not go with export");
    QTest::newRow("missing folder")
        << QStringList {"split", "FOLDER.none", "--by", "year", "--to", "DIR"} << 1
        << QByteArray("no such file");
    // The folder holds six messages, so 9 is past its end. The message names both numbers.
    QTest::newRow("number past the end")
        << QStringList {"split", "FOLDER", "9", "--by", "year", "--to", "DIR"} << 1
        << QByteArray("no message 9 (the folder has 6)");
    QTest::newRow("DIR is a file")
        << QStringList {"split", "FOLDER", "--by", "year", "--to", "FOLDER"} << 1
        << QByteArray("cannot be made a directory");
    // Only the last level of the path may be made. With "missing" absent, "deeper" has no parent
    // and the split must stop.
    QTest::newRow("DIR's parent missing")
        << QStringList {"split", "FOLDER", "--by", "year", "--to", "DIR/missing/deeper"} << 1
        << QByteArray("cannot be made a directory");
    QTest::newRow("read-only") << QStringList {"split", "FOLDER", "--read-only", "--by",
                                               "year",  "--to",   "DIR/new"}
                               << 1 << QByteArray("not changed in read-only mode");
    // Splitting 2024.mbox by year would append its 2024 messages to 2024.mbox itself, so the tool
    // would write to the folder it is reading.
    QTest::newRow("a target is the folder")
        << QStringList {"split", "FOLDER.2024", "--by", "year", "--to", "DIR"} << 1
        << QByteArray("2024.mbox: is the folder itself");
}

// Nothing is written when the split is refused, the folder least of all.
void tst_MBoxToolTasks::splitRefuses()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, error);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("tasks.mbox"));
    const QString targets = dir.filePath(QStringLiteral("split"));
    QVERIFY(QDir().mkdir(targets));
    const QString yearFolder = targets + QStringLiteral("/2024.mbox");
    // The longer placeholders go first. If plain FOLDER were replaced before them, "FOLDER.2024"
    // would become the path of tasks.mbox with ".2024" after it and the row would test a missing
    // file.
    for (QString &argument : arguments) {
        argument.replace(QStringLiteral("FOLDER.none"), dir.filePath(QStringLiteral("none")));
        argument.replace(QStringLiteral("FOLDER.2024"), yearFolder);
        argument.replace(QStringLiteral("FOLDER"), folder);
        argument.replace(QStringLiteral("DIR"), targets);
    }
    const QByteArray original = fixture(QStringLiteral("tasks.mbox"));
    QVERIFY(writeBytes(folder, original));
    // The year file exists beforehand with known bytes. In most rows it is a bystander that must
    // not grow; in the last row it is the source itself.
    QVERIFY(writeBytes(yearFolder, original));

    const Result result = runTool(arguments);
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2(result.err.contains(error), result.err.constData());
    QCOMPARE(result.out, QByteArray());
    QCOMPARE(fileBytes(folder), original);
    QCOMPARE(fileBytes(yearFolder), original);
    // The full listing shows that no other target, such as 2023.mbox or undated.mbox, was begun
    // before the refusal.
    QCOMPARE(QDir(targets).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList {"2024.mbox"});
}

// Each row gives a fixture, the filter arguments, the exit code and the message numbers that must
// be listed. Several --body patterns widen the choice, since one match is enough, while filters of
// other kinds narrow it. Rows that exit with 2 list nothing.
void tst_MBoxToolTasks::bodyFilter_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("filters");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QList<int>>("listed");

    const QString tasks = QStringLiteral("tasks.mbox");
    const QString storedForms = QStringLiteral("stored-forms.mbox");

    // Message 2 has "invoice" in its subject only.
    QTest::newRow("text") << tasks << QStringList {"--body", "invoice"} << 0
                          << QList<int> {1, 3, 5};
    QTest::newRow("any case") << tasks << QStringList {"--body=(?i)INVOICE"} << 0
                              << QList<int> {1, 3, 5};
    QTest::newRow("line start") << tasks << QStringList {"--body", "^Second"} << 0
                                << QList<int> {3};
    QTest::newRow("quoting undone")
        << tasks << QStringList {"--body", "^From here"} << 0 << QList<int> {1};
    // Both alternatives are taken from header lines. An empty result shows that the search starts
    // after the header block.
    QTest::newRow("header block not searched")
        << tasks << QStringList {"--body", "Subject|example\\.com"} << 0 << QList<int> {};
    QTest::newRow("with other filters")
        << tasks << QStringList {"--body", "invoice", "--subject", "march"} << 0 << QList<int> {3};
    QTest::newRow("given twice: any of them")
        << tasks << QStringList {"--body", "^Second", "--body", "^From here"} << 0
        << QList<int> {1, 3};
    // The body patterns alone choose 1 and 3, as in the row before. The subject filter then
    // removes 1, so the two kinds of filter are joined by "and".
    QTest::newRow("given twice, with other filters")
        << tasks << QStringList {"--body", "^Second", "--body", "^From here", "--subject", "march"}
        << 0 << QList<int> {3};
    // One broken pattern refuses the whole command, although the other alone would choose three
    // messages.
    QTest::newRow("given twice, one not a pattern")
        << tasks << QStringList {"--body", "invoice", "--body", "(open"} << 2 << QList<int> {};
    // Message 4 is in the range but has an empty body, so even a pattern as common as "o" finds
    // nothing in it.
    QTest::newRow("with numbers") << tasks << QStringList {"4-6", "--body", "o"} << 0
                                  << QList<int> {5, 6};
    // Only the message with an empty body may match. If the empty line that ends each message in
    // the folder counted as text, other bodies would end in two line feeds and match "^$" as well.
    QTest::newRow("empty body") << tasks << QStringList {"--body", "^$"} << 0 << QList<int> {4};
    QTest::newRow("not a pattern")
        << tasks << QStringList {"--body", "(open"} << 2 << QList<int> {};
    // An empty pattern would match any body, so it is refused as a usage error and not taken as
    // "all".
    QTest::newRow("empty pattern") << tasks << QStringList {"--body", ""} << 2 << QList<int> {};

    // CR LF line ends, ">>From " and a last line without a line feed.
    QTest::newRow("CR LF header block not searched")
        << storedForms << QStringList {"--body", "Subject|crlf|ann@"} << 0 << QList<int> {};
    // The carriage return is part of the searched text, and "$" matches between it and the line
    // feed. A pattern for such lines has to name the "\r".
    QTest::newRow("CR LF text") << storedForms << QStringList {"--body", "^line\r$"} << 0
                                << QList<int> {1};
    // The stored line begins with ">>From twice". One ">" is removed before the search, so the
    // text has one left.
    QTest::newRow("one level of quoting undone")
        << storedForms << QStringList {"--body", "^>From twice$"} << 0 << QList<int> {2};
    QTest::newRow("last line without a line feed")
        << storedForms << QStringList {"--body", "no line feed$"} << 0 << QList<int> {3};

    // Message 1 ends its header block with "X-Tag: alpha" and begins its
    // body with "beta first"; 2 holds quoted lines only; 3 has CR LF line
    // ends; 4 begins with its empty line; 5 has no empty line, so no body; 6
    // holds a byte that is not UTF-8; 7 is empty and ends the folder.
    const QString bodySearch = QStringLiteral("body-search.mbox");
    QTest::newRow("literal, in the header block only")
        << bodySearch << QStringList {"--body", "alpha"} << 0 << QList<int> {};
    // The pattern would match the raw bytes, where "alpha", an empty line and "beta" follow each
    // other. No match may begin in the header block, so nothing is listed. The next two rows ask
    // the same with a space class and with real line feeds.
    QTest::newRow("across the end of the header block")
        << bodySearch << QStringList {"--body", "alpha\\n\\nbeta"} << 0 << QList<int> {};
    QTest::newRow("across the end of the header block, as space")
        << bodySearch << QStringList {"--body", "alpha\\s+beta"} << 0 << QList<int> {};
    QTest::newRow("across the end of the header block, literally")
        << bodySearch << QStringList {"--body", "alpha\n\nbeta"} << 0 << QList<int> {};
    QTest::newRow("first line of the body")
        << bodySearch << QStringList {"--body", "^beta first$"} << 0 << QList<int> {1};
    // "example\\.com" has no special meaning left once its escape is read and stands for plain
    // text. It must give the same answer as it would when run as an expression.
    QTest::newRow("literal with an escaped dot")
        << bodySearch << QStringList {"--body", "example\\.com"} << 0 << QList<int> {1};
    // Here the dot is not escaped, so it must keep its meaning as any character and not be taken
    // as literal text.
    QTest::newRow("a dot that is any character")
        << bodySearch << QStringList {"--body", "exampleXcom|example.com"} << 0 << QList<int> {1};
    QTest::newRow("literal in a quoted line, quoting undone")
        << bodySearch << QStringList {"--body", "From the archive"} << 0 << QList<int> {2};
    QTest::newRow("line start in a quoted line, quoting undone")
        << bodySearch << QStringList {"--body", "^From the archive$"} << 0 << QList<int> {2};
    // The ">" is in the stored bytes but not in the text a reader sees. A search of the raw folder
    // would wrongly list message 2.
    QTest::newRow("the quoting itself is no text")
        << bodySearch << QStringList {"--body", ">From the archive"} << 0 << QList<int> {};
    QTest::newRow("one level of quoting left")
        << bodySearch << QStringList {"--body", "^>From deeper down$"} << 0 << QList<int> {2};
    // The stored lines are ">From the archive" and ">>From deeper down". With one ">" gone from
    // each, the text has "archive", a line feed and ">From deeper", which is what the pattern asks
    // for.
    QTest::newRow("quoting undone across lines")
        << bodySearch << QStringList {"--body", "archive\\n>From deeper"} << 0 << QList<int> {2};
    // The reverse of the row before: this pattern fits the lines as they are stored, so a match
    // would mean that the quoting was not undone.
    QTest::newRow("quoting undone across lines, not as stored")
        << bodySearch << QStringList {"--body", "\\n>From the archive\\s"} << 0 << QList<int> {};
    QTest::newRow("one level of quoting only")
        << bodySearch << QStringList {"--body", "^From deeper"} << 0 << QList<int> {};
    QTest::newRow("CR LF, header block not searched")
        << bodySearch << QStringList {"--body", "gamma"} << 0 << QList<int> {};
    QTest::newRow("CR LF, literal")
        << bodySearch << QStringList {"--body", "delta line"} << 0 << QList<int> {3};
    QTest::newRow("CR LF, a line's end")
        << bodySearch << QStringList {"--body", "^delta line\r$"} << 0 << QList<int> {3};
    QTest::newRow("CR LF, quoting undone")
        << bodySearch << QStringList {"--body", "^From crlf quote\r$"} << 0 << QList<int> {3};
    QTest::newRow("text that begins with its empty line")
        << bodySearch << QStringList {"--body", "no header lines"} << 0 << QList<int> {4};
    // Without an empty line the header block never ends, so the word stands in a message that has
    // no body to search.
    QTest::newRow("no empty line, no body")
        << bodySearch << QStringList {"--body", "orphan"} << 0 << QList<int> {};
    QTest::newRow("beside a byte that is not UTF-8")
        << bodySearch << QStringList {"--body", "latte"} << 0 << QList<int> {6};
    // The byte is decoded to a single replacement character, so one dot covers it. If it were
    // dropped, "caf. latte" would have one character too few to match.
    QTest::newRow("a byte that is not UTF-8 is one character")
        << bodySearch << QStringList {"--body", "^caf. latte$"} << 0 << QList<int> {6};
    QTest::newRow("literal, given twice")
        << bodySearch << QStringList {"--body", "latte", "--body", "beta"} << 0
        << QList<int> {1, 6};
    // A literal and an expression are given together. Whatever way each is searched, the result
    // has to be the union of both.
    QTest::newRow("literal and expression")
        << bodySearch << QStringList {"--body", "latte", "--body", "^delta.*\r$"} << 0
        << QList<int> {3, 6};
    // The word alone is in 3, 4 and 6, as the next row shows. The subject filter leaves only 3.
    QTest::newRow("with a header filter")
        << bodySearch << QStringList {"--body", "line", "--subject", "crlf"} << 0 << QList<int> {3};
    QTest::newRow("with a header filter, without it")
        << bodySearch << QStringList {"--body", "line"} << 0 << QList<int> {3, 4, 6};
    QTest::newRow("with grep over the header block")
        << bodySearch << QStringList {"--body", "line", "--grep", "^X-Tag"} << 0 << QList<int> {3};
}

// Runs list and compares the numbers in its first column. A row that expects a failure has an
// empty list, which the empty output gives as well, so such a row rests on its exit code and on
// there being an error text.
void tst_MBoxToolTasks::bodyFilter()
{
    QFETCH(QString, folder);
    QFETCH(QStringList, filters);
    QFETCH(int, exitCode);
    QFETCH(QList<int>, listed);
    const Result result
        = runTool(QStringList {"list", dataDir + QLatin1Char('/') + folder} + filters);
    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(listedNumbers(result.out), listed);
    QCOMPARE(result.err.isEmpty(), exitCode == 0);
    // count reads no header block without a header filter: the same choice.
    if (exitCode == 0) {
        // Runs the same filters through count. The number must equal the length of the list, so
        // the two commands cannot drift apart in what they choose.
        const Result counted
            = runTool(QStringList {"count", dataDir + QLatin1Char('/') + folder} + filters);
        QCOMPARE(counted.out, QByteArray::number(listed.size()) + '\n');
    }
}

// Crosses three fixtures with fourteen patterns, 42 rows in all. No expected numbers are given
// here, since the test works them out for each row.
void tst_MBoxToolTasks::bodyFilterAsReadingGivesTheText_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("pattern");

    const QStringList folders = {"body-search.mbox", "stored-forms.mbox", "tasks.mbox"};
    // Literals, expressions that need literal text, expressions within a
    // line and across lines, quoted lines and lines of '>' before them.
    const QStringList patterns = {"From",         "^From [a-z]+",
                                  "^>From",       "^>+From kept",
                                  "^From kept",   "quote",
                                  "^[a-z]+ line", "line\\r?\\n>?From",
                                  "invoice\\s",   "[^a-z ]latte",
                                  "^$",           "o",
                                  "\\s>+From",    "archive\\n>From deeper"};
    for (const QString &folder : folders) {
        // The row name is put together from both values, so a failure says which pattern broke on
        // which folder.
        for (const QString &pattern : patterns)
            QTest::addRow("%s, %s", qPrintable(folder), qPrintable(pattern)) << folder << pattern;
    }
}

// --body chooses the messages whose text after the header block, as show
// gives it, holds a match: the walk's own reading of the folder and the
// library's reading of each message agree.
void tst_MBoxToolTasks::bodyFilterAsReadingGivesTheText()
{
    QFETCH(QString, folder);
    QFETCH(QString, pattern);
    const QString path = dataDir + QLatin1Char('/') + folder;
    const int messages = runTool({"count", path}).out.trimmed().toInt();
    // If the count failed, the loop below would not run, and an empty expectation could agree with
    // an empty list. This check rules that out.
    QVERIFY(messages > 0);
    // Multiline mode lets "^" and "$" match at each line, as the tool is expected to do. Without
    // it the patterns with anchors would give other results here than there.
    const QRegularExpression expression(pattern, QRegularExpression::MultilineOption);
    QList<int> expected;
    for (int number = 1; number <= messages; ++number) {
        const QByteArray text = runTool({"show", path, QString::number(number)}).out;
        const qsizetype end = text.indexOf("\n\n");
        // "\r\n\r\n" does not contain "\n\n", so an empty line in the CR LF form needs a search of
        // its own.
        const qsizetype crlfEnd = text.indexOf("\r\n\r\n");
        qsizetype start = -1;
        // The text begins with its empty line, so there are no header lines and all of it is body.
        // Searching for a double line end would find a later empty line or none.
        if (text.startsWith('\n') || text.startsWith("\r\n"))
            start = 0;
        else if (crlfEnd >= 0 && (end < 0 || crlfEnd < end))
            start = crlfEnd + 4;
        else if (end >= 0)
            start = end + 2;
        // A start of -1 means that there is no body, and such a message is never expected, not
        // even for "^$". An empty body is different: it has a start and does match.
        if (start >= 0 && expression.match(QString::fromUtf8(text.mid(start))).hasMatch())
            expected.append(number);
    }
    const Result result = runTool({"list", path, "--body", pattern});
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(listedNumbers(result.out), expected);
    QCOMPARE(runTool({"count", path, "--body", pattern}).out,
             QByteArray::number(expected.size()) + '\n');
}

// Small messages over several reads, the literal in most header blocks and
// in a few bodies, one of them across the end of the first read: a literal
// is looked for through the whole read, and what it finds is assigned to
// the right message and part of it.
void tst_MBoxToolTasks::literalBodyFilterOverSmallMessages()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("small.mbox"));
    // The test places its data around this offset. It only exercises the edge it is meant for
    // while the value equals the size of the tool's first read.
    constexpr qsizetype firstRead = 4 * 1024 * 1024;
    const QByteArray word = "kestrel";
    QByteArray folder;
    QList<int> withWord;
    qsizetype quoted = 0;
    // Builds about 12 MiB of messages of less than 100 bytes each. The size decides when to stop,
    // so the number of messages is not fixed.
    for (int number = 1; folder.size() < 3 * firstRead; ++number) {
        // Before the end of the first read, a stretch without the word, so
        // that the search of that read finds none and goes on in the next.
        const bool quiet = folder.size() > firstRead - 200000 && folder.size() < firstRead;
        const QByteArray tag = quiet ? QByteArray("wren") : word;
        folder += "From " + tag + "@example.org Mon Mar  2 09:15:00 2026\nSubject: " + tag + ' '
            + QByteArray::number(number) + "\n\n";
        // The body's place is noted after the header block has been added, because the filler
        // below is measured from the body's first byte.
        const qsizetype bodyStart = folder.size();
        // True for the first body that starts within the last 200 bytes before the edge. A message
        // in the quiet stretch takes 84 bytes, so that window cannot be stepped over, and the
        // filler length is always positive.
        const bool acrossTheRead = bodyStart < firstRead && bodyStart + 200 > firstRead;
        if (acrossTheRead) {
            // The filler ends three bytes before the edge and the space takes the next one, so the
            // word starts two bytes before it: "ke" falls into the first read and "strel" into the
            // second.
            folder += QByteArray(firstRead - bodyStart - 3, 'p') + ' ' + word + '\n';
            withWord.append(number);
        } else if (quiet) {
            // The header block of this message says "wren" as well, so this stretch holds the word
            // nowhere except in the body that lies across the edge.
            folder += "nothing to see\n";
        } else if (number % 997 == 0) {
            folder += "a " + word + " here\n";
            withWord.append(number);
        } else if (number % 331 == 0) {
            // In the text this line reads "From kestrel quoted". It counts for the plain word and
            // also for "From kestrel", so these messages are counted separately.
            folder += ">From " + word + " quoted\n";
            withWord.append(number);
            ++quoted;
        } else {
            folder += "nothing to see\n";
        }
        folder += '\n';
    }
    QVERIFY(writeBytes(path, folder));
    QVERIFY(withWord.size() > 10);
    // Checks the arithmetic above before the tool runs. If the word did not lie across the edge,
    // the results could still be right and the case would go untested.
    QCOMPARE(folder.mid(firstRead - 2, word.size()), word);

    QCOMPARE(runTool({"count", path, "--body", QString::fromLatin1(word)}).out,
             QByteArray::number(withWord.size()) + '\n');
    QCOMPARE(listedNumbers(runTool({"list", path, "--body", QString::fromLatin1(word)}).out),
             withWord);
    // Separator lines hold "From kestrel" too, in almost every message. Only the bodies with the
    // quoted line may count, so a match in a separator line would make the number far too large.
    QCOMPARE(runTool({"count", path, "--body", "From " + QString::fromLatin1(word)}).out,
             QByteArray::number(quoted) + '\n');
}

// A folder of many reads' worth, with a message larger than one read and a
// header block larger than a header read: what the filters see does not
// depend on where the reads end.
void tst_MBoxToolTasks::bodyFilterOverManyBlocks()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("large.mbox"));
    QByteArray folder;
    QList<int> withNeedle;
    // A line is 71 bytes with its line feed, which does not divide the read size, so reads end at
    // changing places within lines.
    const QByteArray line = QByteArray(70, 'w') + '\n';
    constexpr int messageCount = 90;
    for (int i = 1; i <= messageCount; ++i) {
        folder += "From a@example.org Mon Mar  2 09:15:00 2026\nFrom: a@example.org\n";
        // Each of the 2000 zero bytes is replaced by a whole 71-byte header line, which puts
        // 142,000 bytes before the Subject line of message 40.
        if (i == 40)
            folder += QByteArray(2000, 0).replace('\0', "X-Filler: " + QByteArray(60, 'f') + '\n');
        folder += "Subject: number " + QByteArray::number(i) + "\n\n";
        // Message 50 alone is larger than a read.
        folder += line.repeated(i == 50 ? 80000 : 1500 + 37 * i);
        // Fourteen messages get a needle: the twelve multiples of 7 up to 84, then 50 and 90. The
        // needle is the last line of its body, and the last message is included because no
        // separator follows it.
        if (i % 7 == 0 || i == 50 || i == messageCount) {
            folder += "needle-" + QByteArray::number(i) + '\n';
            withNeedle.append(i);
        }
        folder += '\n';
    }
    QVERIFY(writeBytes(path, folder));
    QVERIFY(folder.size() > 3 * 4 * 1024 * 1024);

    const Result literal = runTool({"list", path, "--body", "needle-"});
    QCOMPARE(literal.err, QByteArray());
    QCOMPARE(listedNumbers(literal.out), withNeedle);
    // The same choice by an expression. The anchors also require the needle's line to be whole,
    // with nothing of another line joined to it.
    const Result expression = runTool({"list", path, "--body", "^needle-[0-9]+$"});
    QCOMPARE(listedNumbers(expression.out), withNeedle);
    QCOMPARE(runTool({"count", path, "--body", "needle-"}).out,
             QByteArray::number(withNeedle.size()) + '\n');
    QCOMPARE(runTool({"count", path, "--body", "needle-50$"}).out, QByteArray("1\n"));
    // A needle stands on a line of its own. A match would mean that the line feed before it was
    // lost where two pieces of a body were joined.
    QCOMPARE(runTool({"count", path, "--body", "^w+needle"}).out, QByteArray("0\n"));
    // Every body whole, byte for byte, wherever a read ended in it: lines of
    // 70 'w' alone, and the needles.
    QCOMPARE(runTool({"count", path, "--body", "w{71}|^w{1,69}$|[^w\\n]w|w[^w\\n]"}).out,
             QByteArray("0\n"));
    QCOMPARE(runTool({"count", path, "--body", "^w{70}$"}).out,
             QByteArray::number(messageCount) + '\n');

    // The subject comes after a header block of 130 KB.
    const Result subject = runTool({"list", path, "--subject", "number 40"});
    // The subject can only be found if the whole long header block is read. Only one message fits,
    // since the numbers end at 90.
    QCOMPARE(listedNumbers(subject.out), QList<int> {40});
    QStringList subjects;
    for (int i = 1; i <= messageCount; ++i)
        subjects.append(QStringLiteral("number %1").arg(i));
    // Without a filter all ninety subjects must come in order. This shows that neither the huge
    // message nor the long header block shifts what is read for the messages after them.
    QCOMPARE(listedSubjects(runTool({"list", path}).out), subjects);
    QCOMPARE(runTool({"count", path, "--subject", "number", "--body", "needle"}).out,
             QByteArray::number(withNeedle.size()) + '\n');
}

// The filter chooses for the commands that write as for list.
void tst_MBoxToolTasks::bodyFilterChoosesForExport()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("invoices.mbox"));
    const Result result = runTool(
        {"export", dataDir + QStringLiteral("/tasks.mbox"), "--body", "invoice", "--to", target});
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(result.exitCode, 0);
    // The target must hold the chosen messages exactly as stored, separator lines and quoting
    // included, because the result is again an mbox folder.
    QCOMPARE(fileBytes(target), taskMessagesNumbered({1, 3, 5}));
}

// The first row chooses by number, with "1-" as a range open to the end, the second by content.
// Both lists are in folder order, which the names in the Maildir are checked against.
void tst_MBoxToolTasks::exportMaildir_data()
{
    QTest::addColumn<QStringList>("choice");
    QTest::addColumn<QList<int>>("exported");

    QTest::newRow("every message") << QStringList {"1-"} << QList<int> {1, 2, 3, 4, 5, 6};
    QTest::newRow("filtered") << QStringList {"--body", "invoice"} << QList<int> {1, 3, 5};
}

// Each message lands whole in new/ under a name of its own, nothing stays in
// tmp/, and a message already there is kept.
void tst_MBoxToolTasks::exportMaildir()
{
    QFETCH(QStringList, choice);
    QFETCH(QList<int>, exported);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString maildir = dir.filePath(QStringLiteral("mail"));
    const QString folder = dataDir + QStringLiteral("/tasks.mbox");

    const Result result = runTool(QStringList {"export", folder, "--maildir", maildir} + choice);
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out,
             QStringLiteral("exported %1 of 6 messages to %2\n")
                 .arg(exported.size())
                 .arg(maildir)
                 .toUtf8());
    QCOMPARE(entriesOf(maildir), (QStringList {"cur", "new", "tmp"}));
    // The Maildir itself and its three directories must each be closed to other users, not only
    // the outermost one.
    for (const QString &part : {maildir, maildir + "/cur", maildir + "/new", maildir + "/tmp"})
        QCOMPARE(modeOf(part), 0700);
    QCOMPARE(entriesOf(maildir + "/tmp"), QStringList());
    QCOMPARE(entriesOf(maildir + "/cur"), QStringList());

    const QStringList names = entriesOf(maildir + "/new");
    QCOMPARE(names.size(), exported.size());
    // The name has a time, a process number, a running count after "_N" and a last piece without
    // "/" or ":". A colon would begin the flags of a Maildir name, which a new message does not
    // have.
    const QRegularExpression uniqueName(QStringLiteral("^(\\d+)\\.P\\d+_N(\\d+)\\.[^/:]+$"));
    // Orders the messages by their running count as a number. By name, "_N10" would come before
    // "_N2" and the contents would be compared in the wrong order.
    QMap<int, QByteArray> byCount;
    for (const QString &name : names) {
        const QRegularExpressionMatch match = uniqueName.match(name);
        QVERIFY2(match.hasMatch(), qPrintable(name));
        const QString path = maildir + "/new/" + name;
        QCOMPARE(modeOf(path) & 077, 0);
        byCount.insert(match.captured(2).toInt(), fileBytes(path));
    }
    // Two files with the same count would share one map entry, so the size also proves that the
    // counts differ.
    QCOMPARE(byCount.size(), exported.size());
    qsizetype i = 0;
    for (const QByteArray &text : std::as_const(byCount))
        QCOMPARE(text, taskMessageText(exported.at(i++)));

    // Another Maildir reader finds each message whole.
    if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
        QSKIP("python3 is not installed, so no other Maildir reader can look");
    // Python's mailbox module reads the result independently of the tool. The script sorts its
    // keys by the number after "_N", as the map above does, and create=False keeps it from making
    // a Maildir where none is.
    QProcess python;
    python.start(
        QStringLiteral("python3"),
        {"-c",
         "import mailbox, sys\n"
         "box = mailbox.Maildir(sys.argv[1], factory=None, create=False)\n"
         "for key in sorted(box.keys(), key=lambda k: int(k.split('_N')[1].split('.')[0])):\n"
         "    sys.stdout.buffer.write(box.get_bytes(key) + b'\\0')\n",
         maildir});
    QVERIFY(python.waitForFinished(30000));
    QCOMPARE(python.exitCode(), 0);
    // A zero byte follows each message on both sides. Without it, text that moved from one message
    // to the next would leave the joined bytes unchanged.
    QByteArray expected;
    for (int number : exported)
        expected += taskMessageText(number) + '\0';
    QCOMPARE(python.readAllStandardOutput(), expected);

    // A second export adds to the Maildir and keeps what it holds.
    const Result again = runTool({"export", folder, "2", "--maildir", maildir});
    // The tool's second process may start its count afresh, so its name has to differ in some
    // other piece. One more file, with all old names still present, shows that nothing was
    // replaced.
    QCOMPARE(again.exitCode, 0);
    const QStringList after = entriesOf(maildir + "/new");
    QCOMPARE(after.size(), names.size() + 1);
    for (const QString &name : names)
        QVERIFY(after.contains(name));
}

// A kill in the middle leaves in new/ only whole messages: each is written
// and synced in tmp/ before it is named there.
void tst_MBoxToolTasks::exportMaildirKilled()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // With 3000 messages of 200 lines each, the export takes long enough for the test to catch it
    // in the middle.
    constexpr int count = 3000;
    QList<QByteArray> texts;
    QByteArray folderBytes;
    for (int i = 1; i <= count; ++i) {
        QByteArray text = "From: a@example.com\nSubject: message " + QByteArray::number(i) + "\n\n";
        for (int line = 0; line < 200; ++line)
            text += "line " + QByteArray::number(line) + " of message " + QByteArray::number(i)
                + '\n';
        // The text is kept without separator line and closing empty line, since that is how it
        // must appear in a Maildir file.
        texts.append(text);
        folderBytes += "From a@example.com Mon Jan  1 10:00:00 2024\n" + text + '\n';
    }
    const QString folder = dir.filePath(QStringLiteral("big.mbox"));
    QVERIFY(writeBytes(folder, folderBytes));
    const QString maildir = dir.filePath(QStringLiteral("mail"));

    QProcess tool;
    // runTool waits for the end of the process, so the tool is started directly here, to be
    // stopped on the way.
    tool.start(toolPath, {"export", folder, "1-", "--maildir", maildir});
    QVERIFY(tool.waitForStarted(5000));
    // Waits for at least five delivered messages, or for the tool to end by itself if it was
    // faster. The directory may not exist at first, and its listing is then simply empty.
    QTRY_VERIFY_WITH_TIMEOUT(
        entriesOf(maildir + "/new").size() >= 5 || tool.state() == QProcess::NotRunning, 30000);
    // On Unix this sends SIGKILL, which a process cannot catch, so the tool gets no chance to
    // clean up. What is in new/ at this moment is what a crash would leave.
    tool.kill();
    QVERIFY(tool.waitForFinished(10000));

    const QStringList delivered = entriesOf(maildir + "/new");
    QVERIFY(!delivered.isEmpty());
    QSet<int> seen;
    for (const QString &name : delivered) {
        const QByteArray bytes = fileBytes(maildir + "/new/" + name);
        // "Subject: message " is 17 characters long, so this is where the number starts. It tells
        // which of the generated texts the file should equal.
        const qsizetype at = bytes.indexOf("Subject: message ") + 17;
        const int number = bytes.mid(at, bytes.indexOf('\n', at) - at).toInt();
        QVERIFY2(number >= 1 && number <= count, qPrintable(name));
        // Compares the whole file, so a message cut short fails. Files in tmp/ are not looked at,
        // as an unfinished one may well be there after the kill.
        QCOMPARE(bytes, texts.at(number - 1));
        QVERIFY(!seen.contains(number));
        seen.insert(number);
    }
}

// Files are named by the message's number in the folder, not by its place in the choice: 1, 4 and
// 5 give 4.eml as the second file. Each holds the message text alone, with the quoting undone, and
// can be read by its owner only.
void tst_MBoxToolTasks::exportEml()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("eml"));
    const Result result
        = runTool({"export", dataDir + QStringLiteral("/tasks.mbox"), "1,4-5", "--eml", target});
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, "exported 3 of 6 messages to " + target.toUtf8() + '\n');
    QCOMPARE(modeOf(target), 0700);
    QCOMPARE(entriesOf(target), (QStringList {"1.eml", "4.eml", "5.eml"}));
    for (int number : {1, 4, 5}) {
        const QString path = QStringLiteral("%1/%2.eml").arg(target).arg(number);
        QCOMPARE(fileBytes(path), taskMessageText(number));
        QCOMPARE(modeOf(path), 0600);
    }
}

// One file in the way refuses the export before anything is written.
void tst_MBoxToolTasks::exportEmlNeverOverwrites()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The file in the way belongs to the third of four messages. A tool that checked each name
    // only just before writing it would already have left 1.eml and 2.eml.
    QVERIFY(writeBytes(dir.filePath(QStringLiteral("3.eml")), "mine\n"));
    const Result result
        = runTool({"export", dataDir + QStringLiteral("/tasks.mbox"), "1-4", "--eml", dir.path()});
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.err.contains("3.eml: exists already"), result.err.constData());
    QCOMPARE(result.out, QByteArray());
    QCOMPARE(entriesOf(dir.path()), QStringList {"3.eml"});
    QCOMPARE(fileBytes(dir.filePath(QStringLiteral("3.eml"))), QByteArray("mine\n"));
}

// A file entry ending in "/" makes only a directory, and one ending in "=" makes an empty file;
// any other gets a message whose subject is its own file name. The expected subjects therefore
// show which files went in and in what order.
void tst_MBoxToolTasks::importDirectory_data()
{
    QTest::addColumn<QStringList>("files"); // relative path, its subject as content
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("imported");
    QTest::addColumn<QByteArray>("error");

    // Messages of new/ and cur/ are merged into one order, with the counts compared as numbers:
    // N2, N3, N10. What lies in tmp/ is not yet delivered and is left out, as is the hidden file.
    QTest::newRow("Maildir, by name over new and cur")
        << QStringList {"new/1700000000.P7_N10.host", "cur/1700000000.P7_N3.host:2,S",
                        "new/1700000000.P7_N2.host", "tmp/1700000000.P7_N1.host", "new/.hidden"}
        << 0
        << QStringList {"1700000000.P7_N2.host", "1700000000.P7_N3.host:2,S",
                        "1700000000.P7_N10.host"}
        << QByteArray();
    // The two directories are enough to make it a Maildir. Having nothing to import is a success,
    // but no folder may be made for it.
    QTest::newRow("empty Maildir")
        << QStringList {"new/", "cur/"} << 0 << QStringList {} << QByteArray();
    // 2.eml comes before 10.eml, although it sorts after it as text. Other endings, hidden files
    // and subdirectories are not taken.
    QTest::newRow(".eml files, numbers by value")
        << QStringList {"10.eml", "2.eml", "notes.txt", ".hidden.eml", "sub/1.eml"} << 0
        << QStringList {"2.eml", "10.eml"} << QByteArray();
    QTest::newRow("neither") << QStringList {"notes.txt"} << 1 << QStringList {}
                             << QByteArray("is a directory without .eml files");
    // The messages on both sides of the empty one are good, yet none of them may be imported. The
    // error names the file that stopped it.
    QTest::newRow("an empty message")
        << QStringList {"1.eml", "2.eml=", "3.eml"} << 1 << QStringList {}
        << QByteArray("2.eml: the message is empty");
}

// Every message of the directory goes into the folder in one save, all of
// them in order or none, and the folder is made only when something goes in.
void tst_MBoxToolTasks::importDirectory()
{
    QFETCH(QStringList, files);
    QFETCH(int, exitCode);
    QFETCH(QStringList, imported);
    QFETCH(QByteArray, error);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString source = dir.filePath(QStringLiteral("source"));
    for (const QString &file : files) {
        const QString name = file.section(QLatin1Char('='), 0, 0);
        const QString path = source + QLatin1Char('/') + name;
        // For a path that ends in "/", path() gives the directory itself, so this line already
        // makes it and there is no file to write afterwards.
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        if (name.endsWith(QLatin1Char('/')))
            continue;
        const QByteArray content = file.contains(QLatin1Char('='))
            ? QByteArray()
            : messageWithSubject(QFileInfo(name).fileName().toUtf8());
        QVERIFY(writeBytes(path, content));
    }
    const QString folder = dir.filePath(QStringLiteral("imported.mbox"));

    const Result result = runTool({"import", folder, source});
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2(result.err.contains(error), result.err.constData());
    // With nothing imported, the folder must not exist at all. An empty file left behind by a
    // failed or idle import would fail here.
    if (imported.isEmpty()) {
        QVERIFY(!QFileInfo::exists(folder));
        return;
    }
    const Result listed = runTool({"list", folder});
    QCOMPARE(listed.exitCode, 0);
    QCOMPARE(listedSubjects(listed.out), imported);
    const Result shown = runTool({"show", folder, "1"});
    // The list proves only the subjects. This looks at the body of the first message, to see that
    // the text came along with the header block.
    QVERIFY(shown.out.contains("Text of " + imported.first().toUtf8() + '\n'));
}

// These command lines are wrong whatever the folder holds. The "F" only keeps the place of the
// folder, which the test fills in.
void tst_MBoxToolTasks::fileTargetUsage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("error");

    QTest::newRow("--to and --maildir")
        << QStringList {"export", "F", "1", "--to", "x.mbox", "--maildir", "m"}
        << QByteArray("--to, --maildir and --eml exclude each other");
    QTest::newRow("--maildir and --eml")
        << QStringList {"export", "F", "1", "--eml", "e", "--maildir", "m"}
        << QByteArray("--to, --maildir and --eml exclude each other");
    QTest::newRow("--maildir with move") << QStringList {"move", "F", "1", "--maildir", "m"}
                                         << QByteArray("--maildir does not go with move");
    QTest::newRow("--eml with split") << QStringList {"split", "F", "--by", "year", "--eml", "e"}
                                      << QByteArray("--eml does not go with split");
    QTest::newRow("nothing chosen")
        << QStringList {"export", "F", "--eml", "e"} << QByteArray("usage: mbox-tool export FILE");
}

void tst_MBoxToolTasks::fileTargetUsage()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, error);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The folder is always the argument after the command, so it is replaced by position.
    // Replacing by text could touch another argument.
    arguments.replace(1, dataDir + QStringLiteral("/tasks.mbox"));
    // The relative targets "m", "e" and "x.mbox" are taken from the working directory. Running in
    // an empty one makes anything that was created visible in the last check.
    const Result result = runTool(arguments, dir.path());
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(result.err.contains(error), result.err.constData());
    QCOMPARE(entriesOf(dir.path()), QStringList());
}

// The rows have the form jsonPartRows builds. Sizes count decoded bytes: part 1.1 of message 1 has
// 21, its text without a final line feed and with the accented letter as two bytes. The part
// number says where a part stands in the tree.
void tst_MBoxToolTasks::parts_data()
{
    QTest::addColumn<int>("message");
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("alternative") << 1
                                 << QStringList {"1 multipart/alternative  7bit 305 ",
                                                 "1.1 text/plain utf-8 quoted-printable 21 ",
                                                 "1.2 text/html utf-8 quoted-printable 34 "};
    QTest::newRow("attachments, names cleaned")
        << 2
        << QStringList {
               "1 multipart/mixed  7bit 703 ", "1.1 text/plain iso-8859-1 quoted-printable 73 ",
               "1.2 application/pdf  base64 27 " + bookName,
               "1.3 application/octet-stream  base64 19 evilgpj.exe", "1.4 image/png  base64 30 "};
    QTest::newRow("encapsulated message numbered below its part")
        << 3
        << QStringList {
               "1 multipart/mixed  7bit 384 ",         "1.1 text/plain  7bit 22 ",
               "1.2 message/rfc822  7bit 278 ",        "1.2.1 multipart/mixed  7bit 171 ",
               "1.2.1.1 text/plain us-ascii 7bit 11 ", "1.2.1.2 text/csv  7bit 7 numbers.csv"};
    // A message without multipart structure still has one part, numbered 1, so it can be named in
    // the same way as the others.
    QTest::newRow("one part") << 4 << QStringList {"1 application/pdf  base64 27 report.pdf"};
    QTest::newRow("no MIME") << 5 << QStringList {"1 text/plain  7bit 26 "};
}

// The JSON and the table give the same tree; the table's columns line up.
void tst_MBoxToolTasks::parts()
{
    QFETCH(int, message);
    QFETCH(QStringList, rows);
    const Result json = runTool({"parts", "--json", mimeFolder, QString::number(message)});
    QCOMPARE(json.err, QByteArray());
    QCOMPARE(json.exitCode, 0);
    const QJsonArray array = QJsonDocument::fromJson(json.out).array();
    QVERIFY(!array.isEmpty());
    // QJsonObject returns its keys sorted, so this compares the set of names and not their order
    // in the output. A field added to the JSON has to be added here.
    QCOMPARE(array.first().toObject().keys(),
             (QStringList {"charset", "encoding", "fileName", "part", "size", "type"}));
    QCOMPARE(jsonPartRows(json.out), rows);

    const Result table = runTool({"parts", mimeFolder, QString::number(message)});
    QCOMPARE(table.exitCode, 0);
    const QStringList lines
        = QString::fromUtf8(table.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), rows.size() + 1);
    QVERIFY2(lines.first().startsWith(QLatin1String("part")), qPrintable(lines.first()));
    // The place of "type" in the heading is where each row's type must begin. A column that is too
    // narrow in a single row shifts its cells and fails.
    const qsizetype typeColumn = lines.first().indexOf(QLatin1String("type"));
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // Empty fields are kept, so the type is always the second cell. A file name with spaces is
        // spread over several cells, and the last one then only tells whether there is a name.
        const QStringList cells = rows.at(i).split(QLatin1Char(' '));
        QVERIFY2(lines.at(i + 1).startsWith(cells.first() + QLatin1Char(' ')),
                 qPrintable(lines.at(i + 1)));
        QCOMPARE(lines.at(i + 1).mid(typeColumn).section(QLatin1Char(' '), 0, 0), cells.at(1));
        // The name is everything from the sixth field on, which puts "B\xc3\xbccher
        // \xc3\xbcbersicht.pdf" together again. The two spaces before it are the gap between
        // columns.
        if (!cells.last().isEmpty())
            QVERIFY2(lines.at(i + 1).endsWith(QLatin1String("  ")
                                              + rows.at(i).section(QLatin1Char(' '), 5)),
                     qPrintable(lines.at(i + 1)));
    }
}

// The locale decides the encoding of the output, so each row names one. Exit code 1 goes with a
// chosen message that has no text to show.
void tst_MBoxToolTasks::showText_data()
{
    QTest::addColumn<QStringList>("choice");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("error");

    QTest::newRow("alternative: the plain text")
        << QStringList {"1"} << "C.UTF-8" << 0 << QByteArray("Caf\xc3\xa9 at noon, plain.\n")
        << QByteArray();
    // The stored text is in Latin-1 and is expected in UTF-8. The long line was broken only for
    // transport, so it must come out as one.
    QTest::newRow("Latin-1 quoted-printable, soft break")
        << QStringList {"2"} << "C.UTF-8" << 0
        << QByteArray("Gr\xc3\xbc\xc3\x9f"
                      "e aus K\xc3\xb6ln, mit Anh\xc3\xa4ngen.\n"
                      "Eine lange Zeile, die weich umbrochen wird.\n")
        << QByteArray();
    // The C locale names no encoding beyond ASCII. UTF-8 is expected there, not question marks.
    QTest::newRow("C locale: UTF-8") << QStringList {"1"} << "C" << 0
                                     << QByteArray("Caf\xc3\xa9 at noon, plain.\n") << QByteArray();
    QTest::newRow("no MIME") << QStringList {"5"} << "C.UTF-8" << 0
                             << QByteArray("Just text, no MIME at all.\n") << QByteArray();
    QTest::newRow("no text part") << QStringList {"4"} << "C.UTF-8" << 1 << QByteArray()
                                  << QByteArray("mime.mbox: message 4 has no text part\n");
    QTest::newRow("several: a line before each")
        << QStringList {"1,5"} << "C.UTF-8" << 0
        << QByteArray("==> 1: Ann Example <ann@example.org>: Alternative <==\n"
                      "Caf\xc3\xa9 at noon, plain.\n\n"
                      "==> 5: frank@example.org: Plain <==\n"
                      "Just text, no MIME at all.\n")
        << QByteArray();
    // Message 4 has only a file. Its heading is still printed, the messages after it follow, and
    // the failure appears only in the error text and the exit code.
    QTest::newRow("several, one without text: all shown, then failure")
        << QStringList {"3-5"} << "C.UTF-8" << 1
        << QByteArray("==> 3: carol@example.org: Forwarded <==\nSee the message below.\n\n"
                      "==> 4: erin@example.org: Only a file <==\n\n"
                      "==> 5: frank@example.org: Plain <==\nJust text, no MIME at all.\n")
        << QByteArray("mime.mbox: message 4 has no text part\n");
    // The filter is written in lower case and the subject is "Plain", so case does not count. With
    // one message chosen there is no heading line.
    QTest::newRow("filtered") << QStringList {"--subject", "plain"} << "C.UTF-8" << 0
                              << QByteArray("Just text, no MIME at all.\n") << QByteArray();
}

// Passes the locale through the environment of the child alone; the test's own locale stays as it
// is.
void tst_MBoxToolTasks::showText()
{
    QFETCH(QStringList, choice);
    QFETCH(QString, locale);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, error);
    const Result result
        = runTool(QStringList {"show", "--text", mimeFolder} + choice, {}, withLocale(locale));
    QCOMPARE(result.out, out);
    QCOMPARE(result.exitCode, exitCode);
    // The error text begins with a path that depends on where the tests are built, so only its end
    // is compared. A row without an expected error requires the stream to be empty.
    QVERIFY2(error.isEmpty() ? result.err.isEmpty() : result.err.endsWith(error),
             result.err.constData());
}

// A terminal in a Latin-1 locale gets Latin-1, and '?' for what Latin-1
// cannot hold, never the converter's control character.
void tst_MBoxToolTasks::showTextInLatin1Locale()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcess localedef;
    // Compiles the locale into the temporary directory, under the name that LC_ALL will carry. The
    // system needs to have only the sources for it, not the finished locale.
    localedef.start(QStringLiteral("localedef"),
                    {"-i", "en_US", "-f", "ISO-8859-1", dir.filePath("en_US.ISO-8859-1")});
    if (!localedef.waitForFinished(30000) || localedef.exitCode() != 0)
        QSKIP("localedef cannot make a Latin-1 locale here (no locale sources)");
    const QString folder = dir.filePath(QStringLiteral("euro.mbox"));
    QVERIFY(writeBytes(folder,
                       "From a@example.org Mon Mar  2 09:15:00 2026\n"
                       "Content-Type: text/plain; charset=utf-8\n\n"
                       "\xe2\x82\xac and \xc3\xbc\n"));
    const QProcessEnvironment latin1 = withLocale("en_US.ISO-8859-1", dir.path());
    const Result euro = runTool({"show", "--text", folder, "1"}, {}, latin1);
    QCOMPARE(euro.exitCode, 0);
    // The euro sign has no place in Latin-1 and becomes one "?", while the letter after it is the
    // single byte 0xfc. Output in UTF-8 would have two bytes there.
    QCOMPARE(euro.out, QByteArray("? and \xfc\n"));
    const Result quoted = runTool({"show", "--text", mimeFolder, "2"}, {}, latin1);
    QCOMPARE(quoted.out,
             QByteArray("Gr\xfc\xdf"
                        "e aus K\xf6ln, mit Anh\xe4ngen.\n"
                        "Eine lange Zeile, die weich umbrochen wird.\n"));
}

// Text sent in base64 in its canonical form, CR LF, is shown with LF.
void tst_MBoxToolTasks::showTextWithLineFeeds()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("crlf.mbox"));
    // The line ends inside the base64 data are hidden from anything that only treats the folder's
    // own lines, so they must be converted after decoding. The text also lacks a final line end.
    QVERIFY(writeBytes(folder,
                       "From a@example.org Mon Mar  2 09:15:00 2026\n"
                       "Content-Type: text/plain; charset=utf-8\n"
                       "Content-Transfer-Encoding: base64\n\n"
                           + QByteArray("line one\r\nline two\r\nno end").toBase64() + "\n\n"));
    const Result result = runTool({"show", "--text", folder, "1"}, {}, withLocale("C.UTF-8"));
    QCOMPARE(result.exitCode, 0);
    // Besides the two converted line ends, there is a line feed after "no end" that the data does
    // not have. The output thus ends with a complete line.
    QCOMPARE(result.out, QByteArray("line one\nline two\nno end\n"));
}

// "before" is what the target directory holds at the start and "after" all that it must hold at
// the end. Files that were there have to appear in both, which is how a row checks that they were
// not overwritten.
void tst_MBoxToolTasks::extract_data()
{
    QTest::addColumn<QStringList>("arguments"); // N and PARTs
    QTest::addColumn<FileContents>("before"); // in DIR
    QTest::addColumn<FileContents>("after");
    QTest::addColumn<QStringList>("printed"); // names, in order

    // The text stays in its own charset, so these are Latin-1 bytes, 73 as the parts test reports.
    // Saving undoes the transfer encoding and nothing else.
    const QByteArray latin1Text("Gr\xfc\xdf"
                                "e aus K\xf6ln, mit Anh\xe4ngen.\n"
                                "Eine lange Zeile, die weich umbrochen wird.");
    // With no part named, the attachments are saved but not the text part. The path and the
    // direction mark are gone from the second name, and the nameless image is called after its
    // part number and type.
    QTest::newRow("every attachment, names cleaned")
        << QStringList {"2"} << FileContents {}
        << FileContents {{bookName, reportPdf}, {"evilgpj.exe", program}, {"part-1.4.png", image}}
        << QStringList {bookName, "evilgpj.exe", "part-1.4.png"};
    // A part named by number is saved even if it is no attachment, which is the only way to get
    // the text of part 1.1.
    QTest::newRow("parts by number, text undecoded from its charset")
        << QStringList {"2", "1.1", "1.3"} << FileContents {}
        << FileContents {{"part-1.1.txt", latin1Text}, {"evilgpj.exe", program}}
        << QStringList {"part-1.1.txt", "evilgpj.exe"};
    const QString second = QString::fromUtf8("B\xc3\xbc"
                                             "cher \xc3\xbc"
                                             "bersicht (2).pdf");
    const QString third = QString::fromUtf8("B\xc3\xbc"
                                            "cher \xc3\xbc"
                                            "bersicht (3).pdf");
    // The number goes before the extension, so the file keeps its type. Counting starts at 2,
    // since the file already there is the first.
    QTest::newRow("a name taken") << QStringList {"2", "1.2"} << FileContents {{bookName, "mine\n"}}
                                  << FileContents {{bookName, "mine\n"}, {second, reportPdf}}
                                  << QStringList {second};
    // The first two names are taken, so the search goes on to 3. The same part asked for again
    // meets the file just written and gets 4.
    QTest::newRow("two names taken, one part twice")
        << QStringList {"2", "1.2", "1.2"}
        << FileContents {{bookName, "mine\n"}, {second, "also mine\n"}}
        << FileContents {{bookName, "mine\n"},
                         {second, "also mine\n"},
                         {third, reportPdf},
                         {QString::fromUtf8("B\xc3\xbc"
                                            "cher \xc3\xbc"
                                            "bersicht (4).pdf"),
                          reportPdf}}
        << QStringList {third,
                        QString::fromUtf8("B\xc3\xbc"
                                          "cher \xc3\xbc"
                                          "bersicht (4).pdf")};
    // The line end before a boundary line belongs to the boundary.
    const QByteArray folder = fixture(QStringLiteral("mime.mbox"));
    const qsizetype inner = folder.indexOf("From: dave@example.org");
    // Takes the bytes from the inner message's first header line up to the line feed before the
    // closing boundary, which is left out.
    const QByteArray forwarded = folder.mid(inner, folder.indexOf("\n--fwd-3--") - inner);
    // The encapsulated message counts as one attachment and is saved whole. The CSV file inside it
    // is not saved separately unless it is asked for, as in the next row.
    QTest::newRow("an encapsulated message as one file")
        << QStringList {"3"} << FileContents {} << FileContents {{"part-1.2.eml", forwarded}}
        << QStringList {"part-1.2.eml"};
    QTest::newRow("a part of the encapsulated message")
        << QStringList {"3", "1.2.1.2"} << FileContents {}
        << FileContents {{"numbers.csv", "a,b\n1,2"}} << QStringList {"numbers.csv"};
    QTest::newRow("a message that is one attachment")
        << QStringList {"4"} << FileContents {} << FileContents {{"report.pdf", reportPdf}}
        << QStringList {"report.pdf"};
}

// Every file lands in DIR, mode 0600, whole; what was there stays.
void tst_MBoxToolTasks::extract()
{
    QFETCH(QStringList, arguments);
    QFETCH(FileContents, before);
    QFETCH(FileContents, after);
    QFETCH(QStringList, printed);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("saved"));
    // The directory is made here only when it must hold something. In the other rows the tool
    // makes it, and only then is its mode the tool's doing.
    if (!before.isEmpty())
        QVERIFY(QDir().mkdir(target));
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QVERIFY(writeBytes(target + QLatin1Char('/') + it.key(), it.value()));

    const Result result
        = runTool(QStringList {"extract", mimeFolder} + arguments + QStringList {"--to", target});
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(result.exitCode, 0);
    QStringList lines = QString::fromUtf8(result.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), printed.size());
    // Each line gives the full path and then the part. Comparing in order shows that the files are
    // reported in the order in which the parts were named.
    for (qsizetype i = 0; i < lines.size(); ++i)
        QVERIFY2(lines.at(i).startsWith(target + QLatin1Char('/') + printed.at(i)
                                        + QStringLiteral(" (part ")),
                 qPrintable(lines.at(i)));
    if (before.isEmpty())
        QCOMPARE(modeOf(target), 0700);
    // Names such as "../" could lead out of the target. Looking at the parent directory catches a
    // file that landed beside it.
    QCOMPARE(entriesOf(dir.path()), QStringList {"saved"});
    QCOMPARE(entriesOf(target), QStringList(after.keys()));
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        const QString path = target + QLatin1Char('/') + it.key();
        QCOMPARE(fileBytes(path), it.value());
        // Files that were there before have the mode the test gave them, so only new ones are held
        // to 0600.
        if (!before.contains(it.key()))
            QCOMPARE(modeOf(path), 0600);
    }
}

// A link planted at the name is passed over like a file, never followed:
// neither the file it points at nor the one it would make is touched.
void tst_MBoxToolTasks::extractNeverThroughALink()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("saved"));
    QVERIFY(QDir().mkdir(target));
    const QString victim = dir.filePath(QStringLiteral("victim"));
    QVERIFY(writeBytes(victim, "precious\n"));
    const QString missing = dir.filePath(QStringLiteral("missing"));
    // The first link leads to an existing file, the second to none. Writing through the first
    // would destroy the victim; opening the second for writing could create a file outside the
    // target.
    QVERIFY(QFile::link(victim, target + QStringLiteral("/evilgpj.exe")));
    QVERIFY(QFile::link(missing, target + QStringLiteral("/part-1.4.png")));

    const Result result = runTool({"extract", mimeFolder, "2", "1.3", "1.4", "--to", target});
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(fileBytes(victim), QByteArray("precious\n"));
    // Shows that the dangling link was not followed. Checking only whether the name leads to an
    // existing file would call it free.
    QVERIFY(!QFileInfo::exists(missing));
    QCOMPARE(fileBytes(target + QStringLiteral("/evilgpj (2).exe")), program);
    QCOMPARE(fileBytes(target + QStringLiteral("/part-1.4 (2).png")), image);
    QCOMPARE(modeOf(target + QStringLiteral("/evilgpj (2).exe")), 0600);
    QCOMPARE(entriesOf(dir.path()), (QStringList {"saved", "victim"}));
}

// A name longer than a directory entry holds is cut in its stem, whole
// characters, the extension and the room for " (2)" kept.
void tst_MBoxToolTasks::extractLongName()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Each character takes two bytes in UTF-8, so the stem is 300 bytes long, more than the 255
    // that common Linux file systems allow for a name.
    const QByteArray stem = QByteArray("\xc3\xa9").repeated(150);
    const QString folder = dir.filePath(QStringLiteral("long.mbox"));
    QVERIFY(writeBytes(folder,
                       "From a@example.org Mon Mar  2 09:15:00 2026\n"
                       "Content-Type: application/pdf\n"
                       "Content-Disposition: attachment; filename*=utf-8''"
                           + stem.toPercentEncoding() + ".pdf\n\nPDF\n\n"));
    const QString target = dir.filePath(QStringLiteral("saved"));
    // The second time the name is taken.
    for (int run = 0; run < 2; ++run) {
        const Result result = runTool({"extract", folder, "1", "--to", target});
        QCOMPARE(result.err, QByteArray());
        QCOMPARE(result.exitCode, 0);
    }
    const QStringList names = entriesOf(target);
    QCOMPARE(names.size(), 2);
    // 236 bytes are 118 whole characters; an odd number would split the last one. With ".pdf" the
    // name has 240 bytes and with " (2).pdf" 244, so both names have the same stem.
    const QString cut = QString::fromUtf8(stem.left(236));
    // A space sorts before a dot, so the second file comes first in the listing.
    QCOMPARE(names, (QStringList {cut + QStringLiteral(" (2).pdf"), cut + QStringLiteral(".pdf")}));
    for (const QString &name : names)
        QCOMPARE(fileBytes(target + QLatin1Char('/') + name), QByteArray("PDF\n"));
}

// A missing message number or --to is a usage error with code 2. A part, a message or a parent
// directory that does not exist gives 1.
void tst_MBoxToolTasks::extractRefuses_data()
{
    QTest::addColumn<QStringList>("arguments"); // DIR stands for the target
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("error");

    // Part 1.2 exists and is named first. It must not be saved before the tool finds that 1.9 does
    // not exist.
    QTest::newRow("unknown part, with a good one")
        << QStringList {"2", "1.2", "1.9", "--to", "DIR"} << 1
        << QByteArray("message 2 has nothing numbered 1.9 among its parts");
    QTest::newRow("DIR's parent missing") << QStringList {"2", "--to", "DIR/missing/deeper"} << 1
                                          << QByteArray("cannot be made a directory");
    QTest::newRow("no --to") << QStringList {"2"} << 2 << QByteArray("usage: mbox-tool extract");
    QTest::newRow("no message number")
        << QStringList {"--to", "DIR"} << 2 << QByteArray("usage: mbox-tool extract");
    QTest::newRow("message past the end")
        << QStringList {"9", "--to", "DIR"} << 1 << QByteArray("no message 9");
}

// Nothing is written when the extraction is refused.
void tst_MBoxToolTasks::extractRefuses()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, error);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (QString &argument : arguments)
        argument.replace(QStringLiteral("DIR"), dir.filePath(QStringLiteral("saved")));
    const Result result = runTool(QStringList {"extract", mimeFolder} + arguments);
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2(result.err.contains(error), result.err.constData());
    QCOMPARE(result.out, QByteArray());
    // The directory itself must not appear either, so the refusal has to come before it is made.
    QCOMPARE(entriesOf(dir.path()), QStringList());
}

// Each row of list --json gets its count of attachments (an encapsulated
// message is one, a message that is a file alone is one); the other forms
// are as they were.
void tst_MBoxToolTasks::listJsonCountsAttachments()
{
    const Result result = runTool({"list", "--json", mimeFolder});
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(result.exitCode, 0);
    QJsonParseError parseError;
    const QJsonArray rows = QJsonDocument::fromJson(result.out, &parseError).array();
    QCOMPARE(parseError.error, QJsonParseError::NoError);
    QList<qint64> counts;
    // The default of -1 tells a missing field from a count of 0, which is a correct value for
    // messages 1 and 5.
    for (const QJsonValue &row : rows)
        counts.append(row.toObject().value("attachments").toInteger(-1));
    QCOMPARE(counts, (QList<qint64> {0, 3, 1, 1, 0}));
    // As QJsonDocument would lay out the same array.
    QCOMPARE(result.out, QJsonDocument(rows).toJson());
    // The count belongs to the JSON form only; the plain table must not gain a column.
    QVERIFY(!runTool({"list", mimeFolder}).out.contains("attachments"));
    const Result filtered = runTool({"list", "--json", mimeFolder, "--subject", "forwarded"});
    const QJsonArray one = QJsonDocument::fromJson(filtered.out).array();
    QCOMPARE(one.size(), 1);
    // Message 3 is now the only row and still has its own count. A count taken by row would give
    // it that of message 1, which is 0.
    QCOMPARE(one.first().toObject().value("attachments").toInteger(), 1);
}

// Each text comes with the number of attachments that both the library and the tool must find. The
// rows vary how the header fields that decide the MIME tree are written and where the text ends.
void tst_MBoxToolTasks::listJsonCountsAsParsingDoes_data()
{
    QTest::addColumn<QByteArray>("text"); // the message, without its separator line
    QTest::addColumn<int>("attachments");

    // Three parts, of which the first is plain text without a name and does not count. That leaves
    // the PDF and the image, so 2.
    const QByteArray mixed = "Content-Type: multipart/mixed; boundary=b\n\n"
                             "--b\nContent-Type: text/plain\n\nhello\n"
                             "--b\nContent-Type: application/pdf\n\nPDF\n"
                             "--b\nContent-Type: image/png\n\nPNG\n--b--\n";
    QTest::newRow("multipart") << mixed << 2;
    // replace() changes the array it is called on, so it works on a copy and the constant stays
    // usable for the next row.
    QTest::newRow("CR LF line ends") << QByteArray(mixed).replace("\n", "\r\n") << 2;
    // mid() begins at the second of the two line feeds, which is the empty line. The header block
    // of "mixed" is thus replaced by this longer one, with its folded field and odd case, while
    // the body stays the same.
    QTest::newRow("after Received lines, folded, names in any case")
        << "Received: from a by b;\n Mon, 2 Mar 2026 09:15:00 +0000\nSubject: x\n"
           "content-TYPE: multipart/mixed;\n\tboundary=\"b\"\nX-After: y\n"
            + mixed.mid(mixed.indexOf("\n\n") + 1)
        << 2;
    // The type promises parts, but there is no body and no boundary line, so there is nothing to
    // count.
    QTest::newRow("header block alone")
        << QByteArray("Content-Type: multipart/mixed; boundary=b\n") << 0;
    QTest::newRow("a file alone") << QByteArray("Content-Type: application/zip\n\nPK\n") << 1;
    // Plain text shown inline would not count; the file name makes it an attachment.
    QTest::newRow("inline text with a name")
        << QByteArray("Content-Type: text/plain\nContent-Disposition: inline; filename=a.txt\n\n"
                      "a\n")
        << 1;
    QTest::newRow("quoted From line in a part")
        << QByteArray("Content-Type: multipart/mixed; boundary=b\n\n--b\n"
                      "Content-Type: application/pdf\n\n>From here\n--b--\n")
        << 1;
    QTest::newRow("no MIME") << QByteArray("Subject: plain\n\ntext\n") << 0;
}

// list --json parses only what the MIME tree depends on: its count is the
// one of the whole message parsed.
void tst_MBoxToolTasks::listJsonCountsAsParsingDoes()
{
    QFETCH(QByteArray, text);
    QFETCH(int, attachments);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("box.mbox"));
    // Adds what the folder needs around a message: the separator line before it and the empty line
    // after it.
    QVERIFY(writeBytes(folder, "From a@example.org Mon Mar  2 09:15:00 2026\n" + text + "\n"));
    Vellum::Message parsed;
    // The library gets the message as a reader of the folder would, with one level of quoting
    // undone. The array is copied first, because the stored form has already gone into the folder.
    parsed.setContent(QByteArray(text).replace("\n>From ", "\nFrom "));
    parsed.parse();
    // Checks the library against the row first. If this fails, the fault is in the row or in the
    // library and not in the tool's shorter way of counting.
    QCOMPARE(parsed.attachments().size(), attachments);

    const Result result = runTool({"list", "--json", folder});
    QCOMPARE(result.exitCode, 0);
    const QJsonArray rows = QJsonDocument::fromJson(result.out).array();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().toObject().value("attachments").toInteger(-1), attachments);
}

// Provides main() with a QCoreApplication, so the tests run without a display. The moc output is
// included after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_MBoxToolTasks)
#include "tst_mboxtooltasks.moc"
