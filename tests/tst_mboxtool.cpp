// Runs mbox-tool as a user does and checks what it prints, its exit code and
// the folder's bytes afterwards.

#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

const QString toolPath = QStringLiteral(MBOX_TOOL_PATH);
const QString dataDir = QStringLiteral(QUILLON_TEST_DATA_DIR "/tool");

// Offsets of the three messages of folder.mbox and its size.
constexpr qsizetype secondOffset = 178;
// A stored message is its separator line, its text and two line feeds. The second takes 46 + 47 +
// 2 = 95 bytes, which puts the third at 178 + 95 = 273; that one takes 48 + 58 + 2 = 108 and ends
// the file at 381. purge_data() checks the size, as its rows are worked out from these offsets.
constexpr qsizetype thirdOffset = 273;
constexpr qsizetype folderSize = 381;

struct Result
{
    // -1 stays when the program did not start, ran past its time or crashed, so a test that
    // expects 0, 1 or 2 fails instead of reading a code that was never given.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// The name is joined to the directory as it is, so it may climb out of it: check_data() passes one
// that begins with "../".
QByteArray fixture(const QString &name)
{
    return fileBytes(dataDir + QLatin1Char('/') + name);
}

// A writable copy of a fixture in dir.
QString copyFixture(const QTemporaryDir &dir, const QString &name)
{
    const QString path = dir.filePath(name);
    return writeBytes(path, fixture(name)) ? path : QString();
}

// Runs a program to its end and collects what it wrote. With outputFile, stdout goes there and
// Result::out stays empty, which is how tests send it to a device that refuses writes. The
// environment replaces the inherited one as a whole, so callers start from systemEnvironment() and
// add to it. Output and exit code are filled in together, after a normal exit; on every other path
// the Result comes back as it was made.
Result run(const QString &program, const QStringList &arguments, const QByteArray &input = {},
           const QString &outputFile = {},
           const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    if (!outputFile.isEmpty())
        process.setStandardOutputFile(outputFile);
    process.start(program, arguments);
    Result result;
    if (!process.waitForStarted(5000))
        return result;
    // write() only queues the bytes; waitForFinished() sends them while it also collects output,
    // so neither side blocks on a full pipe. Closing the channel takes effect once they are sent
    // and gives the program its end of file. Without it a tool that reads "-" would wait for more
    // until the time runs out.
    process.write(input);
    process.closeWriteChannel();
    // On an early return the QProcess is destroyed, which kills a child that is still running, so
    // a hung tool does not outlive its test.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return result;
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

Result runTool(const QStringList &arguments, const QByteArray &input = {})
{
    return run(toolPath, arguments, input);
}

// Why no pseudo-terminal can be opened here, as script(1) needs one (a
// container or chroot without /dev/pts has none); empty when one can.
QString whyNoPseudoTerminal()
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0)
        return QLatin1String("posix_openpt: ") + QString::fromLocal8Bit(std::strerror(errno));
    // The text is put together before master is closed, since close() may change errno.
    QString problem;
    const char *name = nullptr;
    // The order is required: the other end can be opened only after grantpt() and unlockpt(), and
    // the chain stops at the first failure with errno still set by it. name is set only when all
    // three succeed, so the branch below never opens a null path.
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || !(name = ::ptsname(master))) {
        problem = QLatin1String("cannot set up its other end: ")
            + QString::fromLocal8Bit(std::strerror(errno));
    } else if (const int terminal = ::open(name, O_RDWR | O_NOCTTY); terminal < 0) {
        problem = QLatin1String("cannot open ") + QString::fromLocal8Bit(name) + QLatin1String(": ")
            + QString::fromLocal8Bit(std::strerror(errno));
    } else {
        ::close(terminal);
    }
    ::close(master);
    return problem;
}

// Why the tool cannot be given a terminal through script(1); empty when it can.
QString whyNoTerminal(QString &script)
{
    // script is an output parameter: it gets the program's path, which the caller needs once the
    // answer is empty. The check for a pseudo-terminal comes second, because a missing program
    // already settles the question.
    script = QStandardPaths::findExecutable(QStringLiteral("script"));
    if (script.isEmpty())
        return QStringLiteral("script(1) is not installed, so the tool cannot be given a terminal");
    const QString noTerminal = whyNoPseudoTerminal();
    if (!noTerminal.isEmpty())
        return QLatin1String("no pseudo-terminal can be opened here: ") + noTerminal;
    return QString();
}

// The lines as the terminal shows them: a carriage return goes back to the
// start of the line, and ESC [ K erases from there to its end.
QStringList shownLines(const QByteArray &output)
{
    // Decoding comes first, so that column counts characters instead of bytes and an "ü" takes one
    // place. For "reading\r\033[K2\n", column goes to 7, back to 0, the erase cuts the line to
    // nothing and "2" is all that is stored. The "\r\n" that a terminal makes of a line feed costs
    // nothing: the carriage return moves column but leaves the text.
    const QString text = QString::fromUtf8(output);
    const QString eraseToEnd = QStringLiteral("\033[K");
    QStringList lines;
    QString line;
    qsizetype column = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\n')) {
            lines.append(line);
            line.clear();
            column = 0;
        } else if (c == QLatin1Char('\r')) {
            column = 0;
        } else if (QStringView(text).sliced(i).startsWith(eraseToEnd)) {
            line.truncate(column);
            // The sequence has three characters; i moves on by two here and the loop's own step
            // takes the third.
            i += eraseToEnd.size() - 1;
        } else {
            // After a carriage return, new text overwrites the old one place at a time and what
            // lies beyond stays, so a progress line that is not erased shows up in the result as
            // leftover text.
            if (column < line.size())
                line[column] = c;
            else
                line.append(c);
            ++column;
        }
    }
    // A last line without a line feed still counts; an empty rest does not, or output ending in a
    // line feed would give one line too many.
    if (!line.isEmpty())
        lines.append(line);
    return lines;
}

// A folder of count small messages, numbered from 0 in their subjects.
QByteArray manyMessages(int count, const QByteArray &subjectPrefix)
{
    // The number is padded to five digits, as in "before-00007", so with one prefix all messages
    // have the same length. That holds for up to 100000 messages.
    QByteArray folder;
    for (int i = 0; i < count; ++i)
        folder += "From u@example.com Mon Jan  1 10:00:00 2024\nFrom: u@example.com\nSubject: "
            + subjectPrefix + QByteArray::number(i).rightJustified(5, '0') + "\n\nbody\n\n";
    return folder;
}

// Files whose names are bytes that no QString holds.
bool writeRawNamed(const QByteArray &path, const QByteArray &bytes)
{
    std::FILE *file = std::fopen(path.constData(), "wb");
    if (!file)
        return false;
    const bool written
        = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), file) == size_t(bytes.size());
    // fclose() stands first so that the file is closed even after a short write. It also flushes
    // the buffer, so a disk that fills up only then makes the result false.
    return std::fclose(file) == 0 && written;
}

QByteArray readRawNamed(const QByteArray &path)
{
    // A file that cannot be opened and an empty one both give an empty array. nameNotUtf8() relies
    // on that to see that a file was not made.
    std::FILE *file = std::fopen(path.constData(), "rb");
    if (!file)
        return QByteArray();
    QByteArray bytes;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        bytes.append(buffer, qsizetype(got));
    std::fclose(file);
    return bytes;
}

// Removes a file that QTemporaryDir cannot name when the test ends.
class RawNamedRemover
{
public:
    explicit RawNamedRemover(const QByteArray &path) : path(path) { }
    // unlink() on a name that was never made fails without consequence, so one remover can stand
    // for a file that only some rows create. It must be declared after the QTemporaryDir: locals
    // are destroyed in reverse order, and the directory can be removed only once this file is gone
    // from it.
    ~RawNamedRemover() { ::unlink(path.constData()); }

private:
    QByteArray path;
};

QByteArray errorLine(const QString &message)
{
    return "mbox-tool: " + message.toUtf8() + '\n';
}

QString shellQuoted(QString text)
{
    // Within single quotes a shell takes everything literally except the quote itself. So each one
    // closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. The
    // parameter is a copy, as replace() changes the string in place.
    return QLatin1Char('\'') + text.replace(QLatin1Char('\''), QLatin1String("'\\''"))
        + QLatin1Char('\'');
}

// Runs the tool on a pseudo-terminal of the given width through script(1),
// which gives its stdout and stderr both; settings such as "TZ=UTC" go
// before the tool in the shell's command.
Result runOnTerminal(const QString &script, const QStringList &arguments, int columns,
                     const QString &settings = {})
{
    QStringList words;
    for (const QString &argument : arguments)
        words.append(shellQuoted(argument));
    // The first arg() fills %1 alone; the second fills the other three in a single pass, so a
    // percent sign in a path or an argument is not taken for a placeholder. settings stays
    // unquoted because the shell has to read it as assignments.
    const QString command = QStringLiteral("stty cols %1; %2 %3 %4")
                                .arg(columns)
                                .arg(settings, shellQuoted(toolPath), words.join(' '));
    // -q leaves out script's own messages, -e passes on the exit code of the command, -c names it,
    // and the record of the session goes to /dev/null. What the terminal shows comes back in
    // Result::out, with "\r\n" for each line feed and stderr mixed in.
    return run(script, {"-qec", command, "/dev/null"});
}

// Restores a file's permissions when the test ends, whatever it does meanwhile.
class PermissionRestorer
{
public:
    // The permissions are read when the object is made, so that has to come before the test
    // changes them. Declared after the QTemporaryDir, it is destroyed first and gives the
    // directory back its write permission before the directory's contents are removed.
    explicit PermissionRestorer(const QString &path)
        : path(path), permissions(QFile::permissions(path))
    { }
    ~PermissionRestorer() { QFile::setPermissions(path, permissions); }

private:
    QString path;
    QFile::Permissions permissions;
};

// In octal, 0755: others may enter the directory and read it but not write in it.
constexpr QFile::Permissions traversable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
    | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
// In octal, 0444: nobody has write permission, not even the owner.
constexpr QFile::Permissions readableByAll
    = QFile::ReadOwner | QFile::ReadUser | QFile::ReadGroup | QFile::ReadOther;

} // namespace

// Each test function that has a partner ending in _data runs once per row of it, with QFETCH
// reading the columns by name; the others run once. Rows that need the folder's path mostly carry
// the word FILE, which the test replaces when the path is known. A failed QVERIFY or QCOMPARE
// returns from the function it stands in, so cleaning up is left to destructors.
class tst_MBoxTool : public QObject
{
    Q_OBJECT

private slots:
    void usage_data();
    void usage();
    void commandHelp_data();
    void commandHelp();
    void listWithoutTerminal();
    void listJson();
    void listAlignsColumnsOnTerminal();
    void listFitsTerminal();
    void listEscapesOnTerminal_data();
    void listEscapesOnTerminal();
    void onTerminal_data();
    void onTerminal();
    void listStreamsItsRows();
    void showAndHeaders_data();
    void showAndHeaders();
    void showSeveralAsFolder_data();
    void showSeveralAsFolder();
    void standardInput_data();
    void standardInput();
    void append_data();
    void append();
    void copy();
    void copyRefusesExistingTarget();
    void choosing_data();
    void choosing();
    void exportAndMove_data();
    void exportAndMove();
    void appendStored_data();
    void appendStored();
    void dashSlashNamesAFile_data();
    void dashSlashNamesAFile();
    void purge_data();
    void purge();
    void purgeJson();
    void purgeDryRunJson();
    void moveJson();
    void purgeReportLost();
    void check_data();
    void check();
    void checkLongLines_data();
    void checkLongLines();
    void badInput_data();
    void badInput();
    void lockTypes_data();
    void lockTypes();
    void waitingForLockSaysSo();
    void unprivilegedUser_data();
    void unprivilegedUser();
    void lostOutput_data();
    void lostOutput();
    void nameNotUtf8_data();
    void nameNotUtf8();
    void nameNotUtf8InMessages();

private:
    // Runs the tool as "nobody" when the test runs as root, for whom permissions do not stop
    // writes; empty when that is not possible.
    QStringList unprivilegedCommand(const QTemporaryDir &dir, QString &whyNot);
};

void tst_MBoxTool::usage_data()
{
    // outBegins is the start of stdout, since help is longer than the row gives; empty means that
    // stdout must be empty. err is compared whole. Errors in how the tool is called end with 2,
    // which sets them apart from failures at work, which end with 1.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("outBegins");
    QTest::addColumn<QByteArray>("err");

    const QByteArray none;
    QTest::newRow("tool help") << QStringList {"--help"} << 0
                               << QByteArray("usage: mbox-tool [OPTIONS] COMMAND") << none;
    QTest::newRow("version") << QStringList {"--version"} << 0 << QByteArray("mbox-tool ") << none;
    // The second string is the whole first line after "usage: mbox-tool [OPTIONS] ": the row adds
    // a line feed, so text after the synopsis fails the test too.
    const char *const synopses[][2] = {
        {"list", "list [--json|--verbose] FILE [N...] [FILTERS]"},
        {"count", "count FILE [N...] [FILTERS]"},
        {"show", "show FILE N... [FILTERS]"},
        {"headers", "headers FILE N... [FILTERS]"},
        {"append", "append FILE [MESSAGE_FILE]"},
        {"import", "import FILE SOURCE"},
        {"export", "export FILE [N...] [FILTERS] --to TARGET"},
        {"move", "move FILE [N...] [FILTERS] --to TARGET [--verbose|--json]"},
        {"copy", "copy FILE TARGET"},
        {"purge", "purge FILE [N...] [FILTERS] [--dry-run] [--verbose|--json]"},
        {"check", "check FILE"},
    };
    for (const auto &synopsis : synopses) {
        QTest::addRow("%s --help", synopsis[0])
            << QStringList {QString::fromLatin1(synopsis[0]), "--help"} << 0
            << "usage: mbox-tool [OPTIONS] " + QByteArray(synopsis[1]) + '\n'
            << none;
    }

    // Each row from here on is a call that must be refused with exit 2. Several name a file such
    // as "x" that the test does not make: the expected message speaks of the arguments, so those
    // have to be judged before the file is looked for.
    QTest::newRow("no command") << QStringList {} << 2 << none
                                << errorLine("no command given (see mbox-tool --help)");
    QTest::newRow("unknown command")
        << QStringList {"frobnicate"} << 2 << none
        << errorLine("unknown command 'frobnicate' (see mbox-tool --help)");
    QTest::newRow("unknown option") << QStringList {"--frob", "list", "x"} << 2 << none
                                    << errorLine("unknown option '--frob' (see mbox-tool --help)");
    QTest::newRow("unknown lock type") << QStringList {"--lock=flock", "list", "x"} << 2 << none
                                       << errorLine("unknown lock type 'flock'");
    QTest::newRow("too few arguments") << QStringList {"show", "x"} << 2 << none
                                       << errorLine("usage: mbox-tool show FILE N... [FILTERS]");
    QTest::newRow("purge without numbers or filters")
        << QStringList {"purge", dataDir + "/folder.mbox"} << 2 << none
        << errorLine("usage: mbox-tool purge FILE [N...] [FILTERS] [--dry-run] [--verbose|--json]");
    QTest::newRow("export without a target")
        << QStringList {"export", dataDir + "/folder.mbox", "1"} << 2 << none
        << errorLine("usage: mbox-tool export FILE [N...] [FILTERS] --to TARGET");
    QTest::newRow("filter without its value")
        << QStringList {"list", dataDir + "/folder.mbox", "--from"} << 2 << none
        << errorLine("--from needs a value");
    // A date is the day, or the day and the time, and nothing after them.
    const char *const notDates[] = {
        "Monday",
        "2024-01-02x",
        "2024-01-02T10",
        "2024-01-02T10:00Z",
        "2024-01-02 10:00",
        "2024-01-02T10:00:00+01:00",
        "2024-1-2",
        "2024-02-30",
        "2024-01-02T24:00",
        "2024-01-02T10:00:60",
        "\xef\xbc\x92"
        "024-01-02",
        "2024-01-02\n",
    };
    // Each text goes through fromUtf8() both as the argument and in the expected message. In the
    // row with the split literal the split is needed: a hex escape takes in all hex digits after
    // it, and would swallow the "024". Among the others, 2024-02-30 has the right shape but is no
    // day, and the one with a line feed at its end would pass a pattern that ends in a plain $.
    for (const char *const text : notDates) {
        QTest::addRow("--since '%s'", text)
            << QStringList {"list", dataDir + "/folder.mbox", "--since", QString::fromUtf8(text)}
            << 2 << none
            << errorLine(QStringLiteral("'%1' is not a date (YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS])")
                             .arg(QString::fromUtf8(text)));
    }
    QTest::newRow("--before=, a time with a letter after it")
        << QStringList {"count", dataDir + "/folder.mbox", "--before=2024-01-02T10:00:00a"} << 2
        << none
        << errorLine("'2024-01-02T10:00:00a' is not a date (YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS])");
    QTest::newRow("pattern that is no regular expression")
        << QStringList {"list", dataDir + "/folder.mbox", "--grep=(unclosed"} << 2 << none
        << errorLine("'(unclosed' is not a regular expression");
    QTest::newRow("filter with a command without messages")
        << QStringList {"check", dataDir + "/folder.mbox", "--from", "bob"} << 2 << none
        << errorLine("--from does not go with check");
    QTest::newRow("dry run with list")
        << QStringList {"list", dataDir + "/folder.mbox", "--dry-run"} << 2 << none
        << errorLine("--dry-run does not go with list");
    QTest::newRow("too many arguments")
        << QStringList {"check", "x", "y"} << 2 << none << errorLine("usage: mbox-tool check FILE");
    QTest::newRow("json with another command") << QStringList {"--json", "show", "x", "1"} << 2
                                               << none << errorLine("--json does not go with show");
    // A malformed number is exit 2 in every command, and is found before the folder is read.
    const char *const malformed[][2] = {
        {"+2", "+2"},         {" 2", " 2"},     {"2x", "2x"}, {"1,,2", ""},
        {"last+1", "last+1"}, {"2-+3", "2-+3"}, {"１", "１"}, {"0x10", "0x10"},
    };
    // The second string of a pair is the part that the message quotes. It is the whole word,
    // except that a list is taken apart at its commas first, so "1,,2" is blamed on the empty text
    // between them.
    for (const char *const command : {"show", "purge", "list", "count"}) {
        for (const auto &number : malformed) {
            QTest::addRow("%s '%s'", command, number[0])
                << QStringList {QString::fromLatin1(command), "missing.mbox",
                                QString::fromUtf8(number[0])}
                << 2 << none
                << errorLine(QStringLiteral("'%1' is not a message number")
                                 .arg(QString::fromUtf8(number[1])));
        }
    }
    QTest::newRow("message number that is no number")
        << QStringList {"show", dataDir + "/folder.mbox", "first"} << 2 << none
        << errorLine("'first' is not a message number");

    // A range that runs backwards is a typing error, said as one; counted from
    // the same end, it is found before the folder is read.
    const char *const backwards[][2] = {
        {"3-1", "1-3"},
        {"7-3", "3-7"},
        {"last-1-last-3", "last-3-last-1"},
    };
    // The list holds six words, and mid() cuts it to what the command takes: all six for export,
    // which needs --to and its target, and the first four for the others. "1,2" in front is a good
    // choice, so the message has to pick out the range that is at fault. In last-1-last-3 both
    // ends count from the last message, so no folder is needed to see that the first end is the
    // later one.
    for (const char *const command : {"show", "purge", "list", "count", "export"}) {
        for (const auto &range : backwards) {
            QTest::addRow("%s '%s' runs backwards", command, range[0])
                << QStringList {QString::fromLatin1(command),  "missing.mbox", "1,2",
                                QString::fromLatin1(range[0]), "--to",         "target.mbox"}
                       .mid(0, QByteArray(command) == "export" ? 6 : 4)
                << 2 << none
                << errorLine(QStringLiteral("'%1' runs backwards (did you mean %2?)")
                                 .arg(QLatin1String(range[0]), QLatin1String(range[1])));
        }
    }
    // From the start to "last" less a number, it shows against the folder.
    QTest::newRow("a range that runs backwards in this folder")
        << QStringList {"list", dataDir + "/folder.mbox", "3-last-1"} << 2 << none
        << errorLine(dataDir
                     + "/folder.mbox: '3-last-1' runs backwards (the folder has 3 "
                       "messages)");

    // Standard input is a folder only for the commands that read it.
    const QList<QStringList> changing = {
        {"purge", "-", "1"},
        {"append", "-"},
        {"import", "-", "source.mbox"},
        {"export", "-", "1", "--to", "target.mbox"},
        {"move", "-", "1", "--to", "target.mbox"},
        {"copy", "-", "target.mbox"},
    };
    for (const QStringList &command : changing) {
        QTest::addRow("%s: standard input", qPrintable(command.join(' ')))
            << command << 2 << none
            << errorLine(command.first()
                         + " does not read its folder from standard input (for a file named -, "
                           "write ./-)");
    }
}

void tst_MBoxTool::usage()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, outBegins);
    QFETCH(QByteArray, err);

    const Result result = runTool(arguments);
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2(result.out.startsWith(outBegins), result.out.constData());
    // Every output starts with the empty string, so the check above says nothing for such a row;
    // this one makes sure that stdout is empty.
    if (outBegins.isEmpty())
        QCOMPARE(result.out, QByteArray());
    QCOMPARE(result.err, err);
}

void tst_MBoxTool::commandHelp_data()
{
    QTest::addColumn<QString>("command"); // empty: the tool's help
    QTest::addColumn<QStringList>("lists");
    QTest::addColumn<QStringList>("leavesOut");

    // Each phrase stands for one part of the help: how messages are chosen, the filters, and the
    // note on standard input. A command that does not take that part has the phrase in its
    // leavesOut column.
    const QString choice = QStringLiteral("N: a number");
    const QString filters = QStringLiteral("--from TEXT");
    const QString pipe = QStringLiteral("FILE may be -");
    QTest::newRow("the tool") << QString() << QStringList {choice,
                                                           filters,
                                                           pipe,
                                                           "--lock=",
                                                           "--read-only",
                                                           "--version",
                                                           "YYYY-MM-DDTHH:MM[:SS]"}
                              << QStringList {};
    QTest::newRow("list") << "list"
                          << QStringList {choice,
                                          filters,
                                          pipe,
                                          "--json",
                                          "--verbose",
                                          "--lock=",
                                          "the lock is held until the last message is read"}
                          << QStringList {"--dry-run", "--to", "--version"};
    QTest::newRow("count") << "count" << QStringList {choice, filters, pipe}
                           << QStringList {"--json", "--verbose", "--dry-run", "--to"};
    QTest::newRow("show") << "show" << QStringList {choice, filters, pipe}
                          << QStringList {"--json", "--verbose", "--dry-run", "--to"};
    QTest::newRow("check") << "check" << QStringList {pipe, "--lock="}
                           << QStringList {choice,      filters,     "--json",
                                           "--verbose", "--dry-run", "--to"};
    QTest::newRow("append") << "append" << QStringList {"--read-only"}
                            << QStringList {choice, filters, pipe, "--json", "--to"};
    // With nothing in lists, this row checks only what the help leaves out: copy takes the whole
    // folder, so there is nothing to choose and no report to shape.
    QTest::newRow("copy") << "copy" << QStringList {}
                          << QStringList {choice, filters, pipe, "--json", "--verbose"};
    QTest::newRow("export") << "export" << QStringList {choice, filters, "--to TARGET"}
                            << QStringList {pipe, "--json", "--verbose", "--dry-run"};
    QTest::newRow("purge") << "purge"
                           << QStringList {choice, filters, "--dry-run", "--verbose", "--json"}
                           << QStringList {pipe, "--to"};
}

// A command's help names what the command takes, and nothing it refuses.
void tst_MBoxTool::commandHelp()
{
    QFETCH(QString, command);
    QFETCH(QStringList, lists);
    QFETCH(QStringList, leavesOut);

    // An empty command stands for the tool itself; passing it on would give the tool an empty word
    // as its command.
    const Result result
        = runTool(command.isEmpty() ? QStringList {"--help"} : QStringList {command, "--help"});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.err, QByteArray());
    // The search is for plain text anywhere in the help, so a phrase in leavesOut also matches
    // inside a longer word.
    const QString help = QString::fromUtf8(result.out);
    for (const QString &text : lists)
        QVERIFY2(help.contains(text), qPrintable(text + " is missing from:\n" + help));
    for (const QString &text : leavesOut)
        QVERIFY2(!help.contains(text), qPrintable(text + " is in:\n" + help));
}

void tst_MBoxTool::listWithoutTerminal()
{
    // On a pipe the fields are separated by tabs, without a header line: number, offset, size,
    // address, time and subject. The size is that of the text as stored, without the separator
    // line and the two line feeds at its end: the first message has 178 bytes in the file, and 178
    // - 48 - 2 = 128.
    const Result result = runTool({"list", dataDir + "/folder.mbox"});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.err, QByteArray());
    // The subject is an encoded-word, which comes out decoded.
    QCOMPARE(result.out,
             QStringLiteral("1\t0\t128\talice@example.com\t2024-01-01T10:00:00Z\tGr\u00fc\u00dfe\n"
                            "2\t178\t47\tbob@example.com\t2024-01-02T11:00:00Z\tsecond\n"
                            "3\t273\t58\tcarol@example.com\t2024-01-03T12:00:00Z\tthird\n")
                 .toUtf8());
}

void tst_MBoxTool::listJson()
{
    const Result result = runTool({"list", dataDir + "/folder.mbox", "--json"});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.err, QByteArray());
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(result.out, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QVERIFY(document.isArray());

    const QJsonArray rows = document.array();
    QCOMPARE(rows.size(), 3);
    const QJsonObject first = rows.at(0).toObject();
    QCOMPARE(first.value("index").toInteger(), 1);
    QCOMPARE(first.value("offset").toInteger(), 0);
    QCOMPARE(first.value("size").toInteger(), 128);
    QCOMPARE(first.value("separatorSize").toInteger(), 48);
    QCOMPARE(first.value("sender").toString(), QStringLiteral("alice@example.com"));
    QCOMPARE(first.value("date").toString(), QStringLiteral("2024-01-01T10:00:00Z"));
    QCOMPARE(first.value("subject").toString(), QStringLiteral("Gr\u00fc\u00dfe"));
    const QJsonObject third = rows.at(2).toObject();
    QCOMPARE(third.value("index").toInteger(), 3);
    QCOMPARE(third.value("offset").toInteger(), thirdOffset);
    QCOMPARE(third.value("separatorSize").toInteger(), 48);
    // Without a Date field the separator line's time stands in.
    QCOMPARE(third.value("date").toString(), QStringLiteral("2024-01-03T12:00:00Z"));
    QCOMPARE(third.value("name").toString(), QStringLiteral("Carol"));
    QCOMPARE(third.value("subject").toString(), QStringLiteral("third"));
}

void tst_MBoxTool::listAlignsColumnsOnTerminal()
{
    const QString script = QStandardPaths::findExecutable(QStringLiteral("script"));
    if (script.isEmpty())
        QSKIP("script(1) is not installed, so the tool cannot be given a terminal");
    const QString noTerminal = whyNoPseudoTerminal();
    if (!noTerminal.isEmpty())
        QSKIP(qPrintable(QLatin1String("no pseudo-terminal can be opened here, so the tool "
                                       "cannot be given a terminal: ")
                         + noTerminal));

    // Ten messages and more: the number column gets two digits.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QByteArray folder;
    constexpr int messageCount = 12;
    for (int i = 1; i <= messageCount; ++i)
        folder += "From u@example.com Mon Jan  1 10:00:00 2024\nFrom: u" + QByteArray::number(i)
            + "@example.com\nSubject: s" + QByteArray::number(i) + "\n\nbody\n\n";
    const QString path = dir.filePath("many.mbox");
    QVERIFY(writeBytes(path, folder));

    const QString command = shellQuoted(toolPath) + " list " + shellQuoted(path);
    const Result result = run(script, {"-qec", command, "/dev/null"});
    QCOMPARE(result.exitCode, 0);

    const QStringList lines = QString::fromUtf8(result.out)
                                  .remove(QLatin1Char('\r'))
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), messageCount + 1);
    const QString header = lines.first();
    // The number column ends where "#" stands, as both are aligned to the right: with twelve
    // messages the header has " #" and numberEnd is 2, so the rows give " 1" and "12". A column
    // that was too narrow would push the sender away from senderStart and fail the second check.
    const qsizetype numberEnd = header.indexOf(QLatin1Char('#')) + 1;
    const qsizetype senderStart = header.indexOf(QLatin1String("sender"));
    QVERIFY(numberEnd > 0 && senderStart > numberEnd);
    for (int i = 1; i <= messageCount; ++i) {
        const QString &line = lines.at(i);
        QCOMPARE(line.left(numberEnd).trimmed(), QString::number(i));
        QCOMPARE(line.mid(senderStart, line.indexOf(QLatin1Char(' '), senderStart) - senderStart),
                 QStringLiteral("u%1@example.com").arg(i));
    }
}

// Display names, the terminal's width and escaped control characters; the
// pipe keeps whole fields.
void tst_MBoxTool::listFitsTerminal()
{
    const QString script = QStandardPaths::findExecutable(QStringLiteral("script"));
    if (script.isEmpty())
        QSKIP("script(1) is not installed, so the tool cannot be given a terminal");
    const QString noTerminal = whyNoPseudoTerminal();
    if (!noTerminal.isEmpty())
        QSKIP(qPrintable(QLatin1String("no pseudo-terminal can be opened here: ") + noTerminal));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The encoded-word stands at the end, beyond what 60 columns can show, and decodes to "bell"
    // and a real bell character, so each of the two outputs below has its own rule for it.
    const QByteArray subject = "a subject far too long for a narrow terminal, =?UTF-8?Q?bell=07?=";
    const QString path = dir.filePath("wide.mbox");
    QVERIFY(writeBytes(path,
                       "From ann@example.org Mon Jan  1 10:00:00 2024\n"
                       "From: Ann Example <ann@example.org>\nSubject: "
                           + subject + "\n\nbody\n\n"));
    constexpr int columns = 60;
    const QString command = QStringLiteral("stty cols %1; ").arg(columns) + shellQuoted(toolPath)
        + " list " + shellQuoted(path);
    const Result result = run(script, {"-qec", command, "/dev/null"});
    QCOMPARE(result.exitCode, 0);
    const QStringList lines = QString::fromUtf8(result.out)
                                  .remove(QLatin1Char('\r'))
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    for (const QString &line : lines)
        QVERIFY2(line.size() <= columns, qPrintable(line));
    QVERIFY2(lines.at(1).contains(QLatin1String("Ann Example")), qPrintable(lines.at(1)));
    // The ellipsis marks a subject that was cut, and the cut takes the bell with it; the terminal
    // must not get the raw byte in any case.
    QVERIFY2(lines.at(1).endsWith(QStringLiteral("\u2026")), qPrintable(lines.at(1)));
    QVERIFY(!result.out.contains('\a'));

    const Result piped = runTool({"list", path});
    // 48 is what the size leaves out of the file: the separator line's 46 bytes and the two line
    // feeds at the end. The subject comes whole and with its bell, since only a terminal acts on
    // it.
    QCOMPARE(piped.out,
             "1\t0\t" + QByteArray::number(fileBytes(path).size() - 48)
                 + "\tann@example.org\t2024-01-01T10:00:00Z\ta subject far too long for a "
                   "narrow terminal, bell\a\n");
}

void tst_MBoxTool::listEscapesOnTerminal_data()
{
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("subject");
    QTest::addColumn<QString>("shown"); // in the row on the terminal

    const QByteArray ann = "ann@example.org";
    QTest::newRow("bell, encoded") << ann << QByteArray("=?UTF-8?Q?bell=07?=") << "bell\\x07";
    QTest::newRow("bell, base64") << ann << QByteArray("=?UTF-8?B?YmVsbAc=?=") << "bell\\x07";
    QTest::newRow("escape sequence, raw") << ann << QByteArray("x\x1b[31mred") << "x\\x1b[31mred";
    QTest::newRow("tab, raw") << ann << QByteArray("a\tb") << "a\\x09b";
    QTest::newRow("line break, encoded")
        << ann << QByteArray("=?UTF-8?Q?a=0D=0Ab?=") << "a\\x0d\\x0ab";
    QTest::newRow("delete, raw") << ann << QByteArray("del\x7fx") << "del\\x7fx";
    // The same character, U+009B, comes as two bytes here and as the single byte 9B in the Latin-1
    // row, so the escaping has to look at decoded characters. A terminal may take it for the start
    // of an escape sequence, like ESC and "[" together.
    QTest::newRow("C1 control, encoded in UTF-8")
        << ann << QByteArray("=?UTF-8?Q?csi=C2=9Bx?=") << "csi\\x9bx";
    QTest::newRow("C1 control, encoded in Latin-1")
        << ann << QByteArray("=?ISO-8859-1?Q?csi=9Bx?=") << "csi\\x9bx";
    QTest::newRow("right-to-left override")
        << ann << QByteArray("=?UTF-8?Q?abc=E2=80=AEdef?=") << "abc\\u202edef";
    QTest::newRow("line separator") << ann << QByteArray("=?UTF-8?Q?a=E2=80=A8b?=") << "a\\u2028b";
    QTest::newRow("in the display name") << QByteArray("=?UTF-8?Q?Ann=1B=5B2J?= <ann@example.org>")
                                         << QByteArray("plain") << "Ann\\x1b[2J";
}

// A subject or sender cannot ring, move the cursor, break the row or reorder
// it on a terminal; what it holds is shown escaped.
void tst_MBoxTool::listEscapesOnTerminal()
{
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, subject);
    QFETCH(QString, shown);
    QString script;
    if (const QString whyNot = whyNoTerminal(script); !whyNot.isEmpty())
        QSKIP(qPrintable(whyNot));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("controls.mbox");
    QVERIFY(writeBytes(path,
                       "From ann@example.org Mon Jan  1 10:00:00 2024\nFrom: " + from
                           + "\nSubject: " + subject + "\n\nbody\n\n"));
    const QString command
        = QStringLiteral("stty cols 200; ") + shellQuoted(toolPath) + " list " + shellQuoted(path);
    const Result result = run(script, {"-qec", command, "/dev/null"});
    QCOMPARE(result.exitCode, 0);

    // Only the pair is replaced. Taking out every carriage return, as other tests do, would hide
    // one that came from the subject.
    const QByteArray rows = QByteArray(result.out).replace("\r\n", "\n");
    const QStringList lines = QString::fromUtf8(rows).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(1).contains(shown), qPrintable(lines.at(1)));
    // Other_Control covers the characters below 32, delete and the range from 0x80 to 0x9f. The
    // line separator and the right-to-left override belong to other categories, so they are named
    // one by one.
    for (const QChar c : lines.at(1)) {
        QVERIFY2(c.category() != QChar::Other_Control && c.unicode() != 0x2028
                     && c.unicode() != 0x202e,
                 qPrintable(lines.at(1)));
    }
}

void tst_MBoxTool::onTerminal_data()
{
    QTest::addColumn<QStringList>("arguments"); // FILE stands for the folder
    QTest::addColumn<QByteArray>("folder");
    QTest::addColumn<QString>("settings"); // for the shell, before the tool
    QTest::addColumn<QStringList>("shown"); // the lines as the terminal shows them
    QTest::addColumn<QByteArrayList>("written"); // among the bytes written to the terminal
    QTest::addColumn<QByteArrayList>("notWritten");

    const QByteArray folder = fixture("folder.mbox");
    // Given as an environment assignment in front of the tool. The rows that look for the progress
    // text, or rule it out, use it, since a small folder may be read before a delayed progress
    // line would come up.
    const QString noDelay = QStringLiteral("MBOX_TOOL_PROGRESS_DELAY_MS=0");
    QTest::newRow("list: number, date, sender, size, subject")
        << QStringList {"list", "FILE"} << folder << QString()
        << QStringList {"#  date              sender                size  subject",
                        QStringLiteral(
                            "1  2024-01-01 10:00  Alice                  128  Gr\u00fc\u00dfe"),
                        "2  2024-01-02 11:00  bob@example.com         47  second",
                        "3  2024-01-03 12:00  Carol                   58  third"}
        << QByteArrayList {} << QByteArrayList {};
    QTest::newRow("list --verbose: the offset and the exact size too")
        << QStringList {"list", "--verbose", "FILE"} << folder << QString()
        << QStringList {"#  offset  date              sender             size  subject",
                        QStringLiteral("1       0  2024-01-01 10:00  Alice               128  "
                                       "Gr\u00fc\u00dfe"),
                        "2     178  2024-01-02 11:00  bob@example.com      47  second",
                        "3     273  2024-01-03 12:00  Carol                58  third"}
        << QByteArrayList {} << QByteArrayList {};

    // Each message's size is its text's, 12 bytes of header and the rest body.
    QByteArray sized;
    for (const qsizetype size : {999, 1000, 1536, 12345, 2 * 1024 * 1024})
        sized += "From a@b Mon Jan  1 10:00:00 2024\nSubject: s\n\n" + QByteArray(size - 12, 'x')
            + "\n\n";
    // The change to a unit comes at 1000 and not at 1024: 999 stays as it is, and 1000 / 1024 =
    // 0.98 is shown as 1.0K. 1536 is 1.5K exactly. The larger 12345 / 1024 = 12.06 loses its
    // decimal and is shown as 12K.
    QTest::newRow("list: sizes in steps of 1024")
        << QStringList {"list", "FILE"} << sized << QString()
        << QStringList {"#  date              sender                size  subject",
                        "1  2024-01-01 10:00  a@b                    999  s",
                        "2  2024-01-01 10:00  a@b                   1.0K  s",
                        "3  2024-01-01 10:00  a@b                   1.5K  s",
                        "4  2024-01-01 10:00  a@b                    12K  s",
                        "5  2024-01-01 10:00  a@b                   2.0M  s"}
        << QByteArrayList {} << QByteArrayList {};
    QTest::newRow("list --json: whole fields, offsets too")
        << QStringList {"list", "--json", "FILE", "2"} << folder << QString() << QStringList {}
        << QByteArrayList {"\"offset\": 178", "\"sender\": \"bob@example.com\""}
        << QByteArrayList {};
    // Rows on the terminal are the progress; a progress line would break them up.
    QTest::newRow("list shows no progress line")
        << QStringList {"list", "FILE", "--subject", "d"} << folder << noDelay
        << QStringList {"#  date              sender                size  subject",
                        "2  2024-01-02 11:00  bob@example.com         47  second",
                        "3  2024-01-03 12:00  Carol                   58  third"}
        << QByteArrayList {} << QByteArrayList {"reading"};
    // The progress is found among the written bytes, while the lines as shown hold just the count:
    // that is only possible when the progress line was erased first.
    QTest::newRow("count: the progress in messages, erased before the count")
        << QStringList {"count", "FILE", "--subject", "d"} << folder << noDelay << QStringList {"2"}
        << QByteArrayList {"reading FILE: ", " messages)"} << QByteArrayList {};

    // Big enough that the progress counts a MiB; the first finding comes
    // after the first line, when the progress is shown.
    QByteArray findings = "From a@b Mon Jan  1 10:00:00 2024\nSubject: s\n\nbare\rcr\n"
        + QByteArray(2 * 1024 * 1024, 'x') + "\n\n"
        + "From b@b Mon Jan  1 11:00:00 2024\nSubject: t\n\nFrom the body\n";
    QTest::newRow("check: findings on lines of their own, progress in MiB")
        << QStringList {"check", "FILE"} << findings << noDelay
        << QStringList {"message 1 (offset 0): line 4 holds a carriage return without a line feed",
                        QStringLiteral("message 2 (offset %1): line 4 begins with an unquoted "
                                       "\"From \"")
                            .arg(findings.indexOf("From b@b")),
                        "message 2 (offset " + QString::number(findings.indexOf("From b@b"))
                            + "): the file does not end with an empty line",
                        "readers that split at every \"From \" line would see 3 messages",
                        "FILE: 2 messages, 3 findings"}
        << QByteArrayList {"checking FILE: ", " MiB)"} << QByteArrayList {};
}

// What a person sees: the columns that fit the terminal, and progress that
// says its unit and is gone before anything else is written.
void tst_MBoxTool::onTerminal()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, folder);
    QFETCH(QString, settings);
    QFETCH(QStringList, shown);
    QFETCH(QByteArrayList, written);
    QFETCH(QByteArrayList, notWritten);
    QString script;
    if (const QString whyNot = whyNoTerminal(script); !whyNot.isEmpty())
        QSKIP(qPrintable(whyNot));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("folder.mbox");
    QVERIFY(writeBytes(path, folder));
    arguments.replaceInStrings(QRegularExpression("^FILE$"), path);
    const Result result = runOnTerminal(script, arguments, 80, settings);
    // check ends with 1 when it has findings, which one row expects; for the other commands only 0
    // will do.
    QVERIFY2(result.exitCode == 0 || arguments.first() == "check", result.out.constData());

    const QByteArray out = QByteArray(result.out).replace(path.toUtf8(), "FILE");
    if (!shown.isEmpty())
        QCOMPARE(shownLines(out), shown);
    for (const QByteArray &bytes : std::as_const(written))
        QVERIFY2(out.contains(bytes), out.constData());
    for (const QByteArray &bytes : std::as_const(notWritten))
        QVERIFY2(!out.contains(bytes), out.constData());
}

// Rows go out as the messages are read, one held at a time: the first come
// while the tool is still at work, and a message changed after they came is
// listed as it is then.
void tst_MBoxTool::listStreamsItsRows()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    constexpr int messageCount = 20000; // rows of 1 MB, far more than a pipe holds
    const QString path = dir.filePath("many.mbox");
    QByteArray folder = manyMessages(messageCount, "before-");
    QVERIFY(writeBytes(path, folder));

    QProcess tool;
    tool.start(toolPath, {"list", path});
    QVERIFY(tool.waitForStarted(5000));
    QVERIFY(tool.waitForReadyRead(30000));
    // The rows not read from the pipe hold the tool up once it is full,
    // long before the last message.
    QByteArray out = tool.readAllStandardOutput();
    QVERIFY2(out.startsWith("1\t0\t"), out.left(200).constData());
    // Nothing is read from the pipe between here and waitForFinished(), so the tool stays blocked
    // and the file can be changed under it.
    QCOMPARE(tool.state(), QProcess::Running);
    const QByteArray lastSubject = "Subject: before-" + QByteArray::number(messageCount - 1);
    const qsizetype at = folder.lastIndexOf(lastSubject);
    QVERIFY(at > 0);
    // "before-" and "after--" both have seven characters, so the message keeps its length and no
    // offset in the file shifts while the tool reads it.
    folder.replace(at, lastSubject.size(),
                   "Subject: after--" + QByteArray::number(messageCount - 1));
    {
        // ReadWrite opens the file without truncating it, so just these bytes change. The block
        // ends with the file closed, which flushes the change before the tool is let go on.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(at));
        QCOMPARE(file.write(folder.mid(at, lastSubject.size())), lastSubject.size());
    }
    QVERIFY(tool.waitForFinished(120000));
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), 0);
    out += tool.readAllStandardOutput();
    const QList<QByteArray> rows = out.split('\n');
    // The last row ends in a line feed too, so split() gives one more part than there are
    // messages, and it is empty.
    QCOMPARE(rows.size(), messageCount + 1);
    QVERIFY(rows.last().isEmpty());
    QVERIFY2(rows.at(messageCount - 1).endsWith("\tafter--19999"),
             rows.at(messageCount - 1).constData());
    // Subjects count from 0 and messages from 1: index 1234 is message 1235 with subject 01234.
    QVERIFY2(rows.at(1234).startsWith("1235\t") && rows.at(1234).endsWith("\tbefore-01234"),
             rows.at(1234).constData());

    // Counted, all of them or by a filter; and as JSON, an array of them all.
    QCOMPARE(runTool({"count", path}).out, QByteArray::number(messageCount) + '\n');
    // The ten subjects from 19990 to 19999 began this way, but the last now reads "after--19999",
    // which leaves 9.
    QCOMPARE(runTool({"count", path, "--subject", "before-1999"}).out, QByteArray("9\n"));
    const Result json = runTool({"list", "--json", path, "19990-"});
    QCOMPARE(json.exitCode, 0);
    QJsonParseError error;
    const QJsonArray array = QJsonDocument::fromJson(json.out, &error).array();
    QCOMPARE(error.error, QJsonParseError::NoError);
    // From 19990 to 20000, both ends included, are 11 messages.
    QCOMPARE(array.size(), 11);
    QCOMPARE(array.last().toObject().value("index").toInteger(), messageCount);
    QCOMPARE(array.last().toObject().value("subject").toString(), QStringLiteral("after--19999"));
}

void tst_MBoxTool::showAndHeaders_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QByteArray>("out");

    const QByteArray folder = fixture("folder.mbox");
    // show gives the message's text: no separator line, no empty line at its end, and the ">"
    // before the body's "From " line taken off again.
    QTest::newRow("show first, quoting undone")
        << "show"
        << "1"
        << QByteArray("From: Alice <alice@example.com>\nDate: Mon, 1 Jan 2024 10:00:00 +0000\n"
                      "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\n\nHello\nFrom the start\n");
    QTest::newRow("show last") << "show"
                               << "3"
                               << QByteArray("From: Carol <carol@example.com>\nSubject: third\n\n"
                                             "Body three\n");
    QTest::newRow("headers second")
        << "headers"
        << "2"
        << QByteArray("From bob@example.com Tue Jan  2 11:00:00 2024\nFrom: bob@example.com\n"
                      "Subject: second\n");
    // indexOf() finds the empty line after the header block, and + 1 keeps the line feed that ends
    // the last field but not the empty line itself. headers does print the separator line, as the
    // expected bytes start at the message's offset.
    QTest::newRow("headers last")
        << "headers"
        << "3" << folder.mid(thirdOffset, folder.indexOf("\n\n", thirdOffset) - thirdOffset + 1);
}

void tst_MBoxTool::showAndHeaders()
{
    QFETCH(QString, command);
    QFETCH(QString, number);
    QFETCH(QByteArray, out);

    const Result result = runTool({command, dataDir + "/folder.mbox", number});
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, out);
}

void tst_MBoxTool::showSeveralAsFolder_data()
{
    QTest::addColumn<QByteArray>("folder");
    QTest::addColumn<QStringList>("choice");
    QTest::addColumn<QList<int>>("chosen"); // the numbers of the messages shown
    QTest::addColumn<QByteArray>("out");

    const QByteArray folder = fixture("folder.mbox");
    const QByteArray second = folder.mid(secondOffset, thirdOffset - secondOffset);
    const QByteArray third = folder.mid(thirdOffset);
    QTest::newRow("every message: the folder as it is")
        << folder << QStringList {"1-"} << QList<int> {1, 2, 3} << folder;
    QTest::newRow("two by a filter")
        << folder << QStringList {"--subject", "d"} << QList<int> {2, 3} << second + third;
    // The number of messages chosen decides the form, not the way they were chosen: a filter that
    // matches one gives its bare text, as a single number does.
    QTest::newRow("one by a filter: its text alone")
        << folder << QStringList {"--from", "carol"} << QList<int> {3}
        << QByteArray("From: Carol <carol@example.com>\nSubject: third\n\nBody three\n");
    // "From " lines get their quoting back, the one that had none too, as a
    // folder stores them; a last line without its line feed gets one.
    const QByteArray quoting = "From a@b Mon Jan  1 10:00:00 2024\nSubject: a\n\n"
                               "From here\n>From there\n>>From far\nFromage\n\n"
                               "From b@b Mon Jan  1 11:00:00 2024\nSubject: b\n\nno line feed";
    // Three lines begin with "From " after any number of ">", and only the bare one gains a quote;
    // "Fromage" has no space after "From" and is left alone. The last message gets two line feeds,
    // one to end its line and one for the empty line.
    QTest::newRow("From lines quoted")
        << quoting << QStringList {"1", "2"} << QList<int> {1, 2}
        << QByteArray("From a@b Mon Jan  1 10:00:00 2024\nSubject: a\n\n"
                      ">From here\n>From there\n>>From far\nFromage\n\n"
                      "From b@b Mon Jan  1 11:00:00 2024\nSubject: b\n\nno line feed\n\n");
    const QByteArray crlf = "From a@b Mon Jan  1 10:00:00 2024\r\nSubject: a\r\n\r\nA\r\n\r\n"
                            "From b@b Mon Jan  1 11:00:00 2024\r\nSubject: b\r\n\r\nB\r\n";
    // The bytes of the messages keep their "\r\n", while the empty line that ends each one comes
    // out as a single "\n", whatever the folder had there.
    QTest::newRow("CR LF line ends kept")
        << crlf << QStringList {"1-2"} << QList<int> {1, 2}
        << QByteArray("From a@b Mon Jan  1 10:00:00 2024\r\nSubject: a\r\n\r\nA\r\n\n"
                      "From b@b Mon Jan  1 11:00:00 2024\r\nSubject: b\r\n\r\nB\r\n\n");
}

// Several messages come out as a folder that reads back as the messages
// that were chosen, by this tool and by Python's mailbox module.
void tst_MBoxTool::showSeveralAsFolder()
{
    QFETCH(QByteArray, folder);
    QFETCH(QStringList, choice);
    QFETCH(QList<int>, chosen);
    QFETCH(QByteArray, out);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("folder.mbox");
    QVERIFY(writeBytes(path, folder));
    const Result result = runTool(QStringList {"show", path} + choice);
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, out);
    // One message comes out as text without a separator line, so there is no folder to read back.
    if (chosen.size() == 1)
        return;

    QCOMPARE(runTool({"count", "-"}, result.out).out, QByteArray::number(chosen.size()) + '\n');
    // A folder that ends without its empty line has its last line end taken
    // for it; in the folder shown, that message ends as every other does.
    const bool lastIsWhole = folder.endsWith("\n\n") || folder.endsWith("\n\r\n");
    const int messages = runTool({"count", path}).out.trimmed().toInt();
    for (qsizetype i = 0; i < chosen.size(); ++i) {
        if (!lastIsWhole && chosen.at(i) == messages)
            continue;
        // i counts places in the shown folder, chosen.at(i) is the number in the original: with
        // {2, 3}, message 1 of the output is compared with message 2 of the folder.
        const Result again = runTool({"show", "-", QString::number(i + 1)}, result.out);
        QCOMPARE(again.exitCode, 0);
        QCOMPARE(again.out, runTool({"show", path, QString::number(chosen.at(i))}).out);
    }
    // The checks with the tool itself are done by now, so without Python only this last comparison
    // is skipped.
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        QSKIP("python3 is not installed, so no other reader reads the folder back");
    const QString shown = dir.filePath("shown.mbox");
    QVERIFY(writeBytes(shown, result.out));
    // create=False makes Python fail on a missing file instead of starting an empty folder. Its
    // stderr is compared before the count, so that an exception shows its text and not just an
    // empty output.
    const Result counted = run(python,
                               {"-c",
                                "import mailbox, sys\n"
                                "print(len(mailbox.mbox(sys.argv[1], create=False)))",
                                shown});
    QCOMPARE(counted.err, QByteArray());
    QCOMPARE(counted.out, QByteArray::number(chosen.size()) + '\n');
}

void tst_MBoxTool::standardInput_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");

    const QByteArray folder = fixture("folder.mbox");
    const QByteArray none;
    QTest::newRow("list") << QStringList {"list", "-"} << folder << 0
                          << runTool({"list", dataDir + "/folder.mbox"}).out << none;
    QTest::newRow("list as JSON, chosen")
        << QStringList {"list", "--json", "-", "2"} << folder << 0
        << runTool({"list", "--json", dataDir + "/folder.mbox", "2"}).out << none;
    QTest::newRow("count by a filter")
        << QStringList {"count", "-", "--subject", "d"} << folder << 0 << QByteArray("2\n") << none;
    QTest::newRow("show") << QStringList {"show", "-", "3"} << folder << 0
                          << QByteArray("From: Carol <carol@example.com>\nSubject: third\n\n"
                                        "Body three\n")
                          << none;
    QTest::newRow("headers") << QStringList {"headers", "-", "2"} << folder << 0
                             << QByteArray("From bob@example.com Tue Jan  2 11:00:00 2024\n"
                                           "From: bob@example.com\nSubject: second\n")
                             << none;
    QTest::newRow("check") << QStringList {"check", "-"} << folder << 0
                           << QByteArray("standard input: 3 messages, no findings\n") << none;
    QTest::newRow("check, findings")
        << QStringList {"check", "-"} << fixture("check-preamble.mbox") << 1
        << QByteArray("message 1 (offset 0): text before the first separator line\n"
                      "standard input: 2 messages, 1 finding\n")
        << none;
    // Nobody else has the copy: there is nothing to lock.
    QTest::newRow("a lock type") << QStringList {"--lock=dotlock", "count", "-"} << folder << 0
                                 << QByteArray("3\n") << none;
    // No bytes at all is an empty folder, not an error, unlike text without a separator line in
    // the next row.
    QTest::newRow("nothing") << QStringList {"count", "-"} << QByteArray() << 0 << QByteArray("0\n")
                             << none;
    QTest::newRow("not a folder") << QStringList {"list", "-"} << fixture("not-an-mbox.txt") << 1
                                  << none << errorLine("standard input: not an mbox folder");
    // The number is well formed and merely too high for this folder, which is exit 1. In the next
    // row the range is at fault, which is exit 2, though it too can be judged only when the folder
    // is read: last-1 is 2 here, so 3-2 runs backwards.
    QTest::newRow("a number past the end")
        << QStringList {"show", "-", "4"} << folder << 1 << none
        << errorLine("standard input: no message 4 (the folder has 3)");
    QTest::newRow("a range that runs backwards in it")
        << QStringList {"count", "-", "3-last-1"} << folder << 2 << none
        << errorLine("standard input: '3-last-1' runs backwards (the folder has 3 messages)");
}

// "-" reads the folder from standard input, through a temporary file that
// has no name and so is left nowhere.
void tst_MBoxTool::standardInput()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);

    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // TMPDIR leads the tool's temporary files into a directory of their own, which starts empty,
    // so whatever is there after the run was left by the tool. Hidden names are listed below as
    // well, since a temporary file may begin with a dot.
    environment.insert("TMPDIR", temporary.path());
    const Result result = run(toolPath, arguments, input, {}, environment);
    QCOMPARE(result.err, err);
    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(result.out, out);
    QCOMPARE(
        QDir(temporary.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList());
}

void tst_MBoxTool::append_data()
{
    QTest::addColumn<bool>("fromStandardInput");
    QTest::addColumn<QByteArray>("message");

    const QByteArray message = fixture("message.eml");
    QTest::newRow("message file") << false << message;
    QTest::newRow("standard input") << true << message;
    // The folder is expected to hold "\n" for each "\r\n", as append() builds its expected bytes
    // from the fixture for all three rows.
    QTest::newRow("standard input, CR LF line ends")
        << true << QByteArray(message).replace("\n", "\r\n");
}

void tst_MBoxTool::append()
{
    QFETCH(bool, fromStandardInput);
    QFETCH(QByteArray, message);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = copyFixture(dir, "folder.mbox");
    const QString messageFile = dir.filePath("message.eml");
    QVERIFY(writeBytes(messageFile, message));

    const Result result = fromStandardInput ? runTool({"append", folder}, message)
                                            : runTool({"append", folder, messageFile});
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, QByteArray());

    // The sender and time come from the message's headers; the body's "From " line is quoted.
    const QByteArray appended = "From dan@example.com Thu Jan 04 08:00:00 2024\n"
        + fixture("message.eml").replace("\nFrom the heart", "\n>From the heart") + '\n';
    // The message's Date is 09:00 at +01:00, and the separator line has the same moment in UTC,
    // 08:00. The single line feed between the two parts is written by the save.
    QCOMPARE(fileBytes(folder), fixture("folder.mbox") + '\n' + appended);

    const Result listed = runTool({"list", folder});
    QCOMPARE(listed.exitCode, 0);
    QVERIFY2(listed.out.endsWith("\tdan@example.com\t2024-01-04T09:00:00+01:00\tnew\n"),
             listed.out.constData());
    // The folder now has one empty line more before the last separator line, which check must not
    // count as a finding.
    QCOMPARE(runTool({"check", folder}).exitCode, 0);
}

void tst_MBoxTool::copy()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = copyFixture(dir, "folder.mbox");
    const QString target = dir.filePath("copy.mbox");

    // --read-only is about FILE; the target is a new file and may still be written.
    const Result result = runTool({"--read-only", "copy", folder, target});
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(fileBytes(target), fixture("folder.mbox"));
    QCOMPARE(fileBytes(folder), fixture("folder.mbox"));
}

void tst_MBoxTool::copyRefusesExistingTarget()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = copyFixture(dir, "folder.mbox");
    const QString target = dir.filePath("copy.mbox");
    QVERIFY(writeBytes(target, "keep me\n"));

    const Result result = runTool({"copy", folder, target});
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.err, errorLine(target + ": exists already"));
    QCOMPARE(fileBytes(target), QByteArray("keep me\n"));
    QCOMPARE(fileBytes(folder), fixture("folder.mbox"));
}

void tst_MBoxTool::choosing_data()
{
    QTest::addColumn<QStringList>("arguments"); // FILE stands for folder.mbox
    QTest::addColumn<QByteArray>("out");

    const QByteArray rows[] = {
        QStringLiteral("1\t0\t128\talice@example.com\t2024-01-01T10:00:00Z\tGr\u00fc\u00dfe\n")
            .toUtf8(),
        "2\t178\t47\tbob@example.com\t2024-01-02T11:00:00Z\tsecond\n",
        "3\t273\t58\tcarol@example.com\t2024-01-03T12:00:00Z\tthird\n",
    };
    QTest::newRow("count all") << QStringList {"count", "FILE"} << QByteArray("3\n");
    QTest::newRow("count a list") << QStringList {"count", "FILE", "1,3"} << QByteArray("2\n");
    // Message 2 is named twice and counts once: the choice is a set of messages, not a list of
    // requests.
    QTest::newRow("count lists and ranges that overlap")
        << QStringList {"count", "FILE", "1-2", "2,last"} << QByteArray("3\n");
    QTest::newRow("from, any case")
        << QStringList {"count", "FILE", "--from", "BOB"} << QByteArray("1\n");
    // The text "alice <" spans the display name and the start of the address, so it matches only
    // if the filter searches the whole From field. Its lower case matches "Alice" as well.
    QTest::newRow("from, display name")
        << QStringList {"count", "FILE", "--from=alice <"} << QByteArray("1\n");
    // The field holds an encoded-word, so this can match only after decoding, and the upper-case Ü
    // shows that case is ignored beyond ASCII too.
    QTest::newRow("subject, decoded")
        << QStringList {"count", "FILE", "--subject", QStringLiteral("GR\u00dc")}
        << QByteArray("1\n");
    // A day stands for its first moment: --since takes messages from 2 January 00:00 on, and
    // --before in the next row takes those earlier than that, so with the same date the two share
    // out the folder, 2 + 1 messages.
    QTest::newRow("since") << QStringList {"count", "FILE", "--since", "2024-01-02"}
                           << QByteArray("2\n");
    QTest::newRow("before") << QStringList {"count", "FILE", "--before", "2024-01-02"}
                            << QByteArray("1\n");
    QTest::newRow("since and before")
        << QStringList {"count", "FILE", "--since", "2024-01-02", "--before", "2024-01-03"}
        << QByteArray("1\n");
    // Date is not the first field, so ^ has to match at the start of each line and not just at the
    // start of the block.
    QTest::newRow("grep over the header block")
        << QStringList {"count", "FILE", "--grep", "^Date: Mon"} << QByteArray("1\n");
    // "Tue Jan" stands in the second message's separator line; its header fields do not have it,
    // so 0 shows that the line is not searched.
    QTest::newRow("grep is not over the separator line")
        << QStringList {"count", "FILE", "--grep", "Tue Jan"} << QByteArray("0\n");
    QTest::newRow("grep is not over the body")
        << QStringList {"count", "FILE", "--grep", "Body"} << QByteArray("0\n");
    QTest::newRow("filters combine")
        << QStringList {"count", "FILE", "--from", "example.com", "--subject", "d"}
        << QByteArray("2\n");
    QTest::newRow("numbers and filters combine")
        << QStringList {"count", "FILE", "2-", "--from", "alice"} << QByteArray("0\n");
    // The expected output stays empty because this row never gets that far: choosing() looks for
    // "2-4" and checks the error instead.
    QTest::newRow("list a range") << QStringList {"list", "FILE", "2-4"} << QByteArray();
    QTest::newRow("list to the end") << QStringList {"list", "FILE", "2-"} << rows[1] + rows[2];
    QTest::newRow("list last") << QStringList {"list", "FILE", "last"} << rows[2];
    QTest::newRow("list in file order") << QStringList {"list", "FILE", "3,1"} << rows[0] + rows[2];
    QTest::newRow("list a filter") << QStringList {"list", "FILE", "--since=2024-01-03"} << rows[2];
    QTest::newRow("show by filter")
        << QStringList {"show", "FILE", "--subject", "THIRD"}
        << QByteArray("From: Carol <carol@example.com>\nSubject: third\n\nBody three\n");
    QTest::newRow("headers of a range")
        << QStringList {"headers", "FILE", "2-3"}
        << QByteArray("From bob@example.com Tue Jan  2 11:00:00 2024\nFrom: bob@example.com\n"
                      "Subject: second\n"
                      "From carol@example.com Wed Jan  3 12:00:00 2024\n"
                      "From: Carol <carol@example.com>\nSubject: third\n");

    // One kind given more than once: any of its values; different kinds: all.
    QTest::newRow("from, either of two")
        << QStringList {"count", "FILE", "--from", "alice", "--from=bob"} << QByteArray("2\n");
    QTest::newRow("subject, any of three, one of them matching nothing")
        << QStringList {"list",      "FILE",    "--subject",      "second",
                        "--subject", "nothing", "--subject=THIRD"}
        << rows[1] + rows[2];
    QTest::newRow("either sender, and a subject")
        << QStringList {"count", "FILE", "--from", "alice", "--from", "bob", "--subject", "second"}
        << QByteArray("1\n");
    QTest::newRow("two kinds that no message has both of")
        << QStringList {"count", "FILE", "--from", "alice", "--subject", "second"}
        << QByteArray("0\n");
    QTest::newRow("since either of two days: the earlier")
        << QStringList {"count", "FILE", "--since", "2024-01-03", "--since", "2024-01-02"}
        << QByteArray("2\n");
    QTest::newRow("before either of two days: the later")
        << QStringList {"count", "FILE", "--before", "2024-01-02", "--before", "2024-01-03"}
        << QByteArray("2\n");
    QTest::newRow("grep, either of two patterns")
        << QStringList {"count", "FILE", "--grep", "^Subject: s", "--grep", "^Subject: t"}
        << QByteArray("2\n");
    QTest::newRow("grep, either pattern, and a sender")
        << QStringList {"count",  "FILE",        "--grep", "^Subject: s",
                        "--grep", "^Subject: t", "--from", "carol"}
        << QByteArray("1\n");
    // A time of day; the folder's times are UTC, and so is the test's zone.
    QTest::newRow("since a time, to the minute")
        << QStringList {"count", "FILE", "--since", "2024-01-02T11:00"} << QByteArray("2\n");
    // The second message is from 11:00:00 exactly. It passes --since at that time, in the row
    // above, and one second more leaves it out, so the bound itself belongs to --since.
    QTest::newRow("since a time, to the second")
        << QStringList {"count", "FILE", "--since", "2024-01-02T11:00:01"} << QByteArray("1\n");
    QTest::newRow("before a time")
        << QStringList {"list", "FILE", "--before=2024-01-02T11:00"} << rows[0];
    // The lower bound is included and the upper one is not: the first message stands exactly on
    // 10:00:00 and is listed, the third exactly on 12:00 and is not.
    QTest::newRow("between two times") << QStringList {"list",     "FILE",
                                                       "--since",  "2024-01-01T10:00:00",
                                                       "--before", "2024-01-03T12:00"}
                                       << rows[0] + rows[1];
}

void tst_MBoxTool::choosing()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, out);

    arguments.replaceInStrings(QRegularExpression("^FILE$"), dataDir + "/folder.mbox");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Dates on the command line are read in the local zone, so without a fixed one the results
    // would depend on the machine.
    environment.insert("TZ", "UTC");
    const Result result = run(toolPath, arguments, {}, {}, environment);
    // "2-4" names a message past the end of the folder.
    if (arguments.contains("2-4")) {
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.err, errorLine(dataDir + "/folder.mbox: no message 4 (the folder has 3)"));
        return;
    }
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, out);
}

void tst_MBoxTool::exportAndMove_data()
{
    QTest::addColumn<QStringList>("arguments"); // FILE, TARGET
    QTest::addColumn<QString>("fixtureName");
    QTest::addColumn<QByteArray>("targetBefore"); // null: TARGET is missing
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out"); // TARGET stands for its name
    QTest::addColumn<QByteArray>("targetAfter");
    QTest::addColumn<QByteArray>("folderAfter");

    const QByteArray folder = fixture("folder.mbox");
    const QByteArray first = folder.left(secondOffset);
    const QByteArray second = folder.mid(secondOffset, thirdOffset - secondOffset);
    const QByteArray third = folder.mid(thirdOffset);
    // This folder ends in the middle of a line. Before a message can follow it, one line feed has
    // to end the line and another has to make the empty line, which is the "\n\n" in the rows
    // below.
    const QByteArray other = "From x@example.org Mon Jan  1 00:00:00 2024\nSubject: x\n\nx";
    // A null array means that there is no file, before or after. QByteArray("") in the row for an
    // empty target is not null, which keeps an empty file apart from a missing one.
    const QByteArray missing;

    QTest::newRow("export to a missing target")
        << QStringList {"export", "FILE", "2", "--to", "TARGET"} << "folder.mbox" << missing << 0
        << QByteArray("exported 1 of 3 messages to TARGET\n") << second << folder;
    QTest::newRow("export after a target without its final empty line")
        << QStringList {"export", "FILE", "1,3", "--to", "TARGET"} << "folder.mbox" << other << 0
        << QByteArray("exported 2 of 3 messages to TARGET\n") << other + "\n\n" + first + third
        << folder;
    QTest::newRow("export to an empty target")
        << QStringList {"export", "FILE", "--from", "carol", "--to=TARGET"} << "folder.mbox"
        << QByteArray("") << 0 << QByteArray("exported 1 of 3 messages to TARGET\n") << third
        << folder;
    QTest::newRow("export a last message without its final empty line")
        << QStringList {"export", "FILE", "1", "--to", "TARGET"} << "check-no-final-empty-line.mbox"
        << missing << 0 << QByteArray("exported 1 of 1 message to TARGET\n")
        << fixture("check-no-final-empty-line.mbox") + "\n"
        << fixture("check-no-final-empty-line.mbox");
    // No message, no target: the file must not be made just to stay empty, and it is still a
    // success.
    QTest::newRow("export nothing")
        << QStringList {"export", "FILE", "--from", "nobody", "--to", "TARGET"} << "folder.mbox"
        << missing << 0 << QByteArray("exported 0 of 3 messages to TARGET\n") << missing << folder;
    QTest::newRow("move") << QStringList {"move", "FILE", "--from", "bob", "--to", "TARGET"}
                          << "folder.mbox" << missing << 0
                          << QByteArray("exported 1 of 3 messages to TARGET\n"
                                        "purged 1 of 3 messages; 1 moved\n")
                          << second << first + third;
    // The moves speak of the folder that the message left: without its first 178 bytes, the
    // message at 178 is at 0 and the one at 273 is at 273 - 178 = 95.
    QTest::newRow("move, verbose")
        << QStringList {"move", "FILE", "1", "--to", "TARGET", "--verbose"} << "folder.mbox"
        << other << 0
        << QByteArray("exported 1 of 3 messages to TARGET\nmoved 178 -> 0\nmoved 273 -> 95\n"
                      "purged 1 of 3 messages; 2 moved\n")
        << other + "\n\n" + first << second + third;
    // Nothing is purged that the target does not hold.
    QTest::newRow("move to a file that is no folder")
        << QStringList {"move", "FILE", "1", "--to", "TARGET"} << "folder.mbox"
        << QByteArray("no folder\n") << 1 << QByteArray() << QByteArray("no folder\n") << folder;
    QTest::newRow("move to the folder itself")
        << QStringList {"move", "FILE", "1", "--to", "FILE"} << "folder.mbox" << missing << 1
        << QByteArray() << missing << folder;
    QTest::newRow("export text before the first separator line")
        << QStringList {"export", "FILE", "1", "--to", "TARGET"} << "check-preamble.mbox" << missing
        << 1 << QByteArray() << missing << fixture("check-preamble.mbox");

    // A CR LF message, one with quoted lines and a separator line of another
    // shape, and a last one without its final line feed: each message goes
    // over as stored, and the empty line that ends it is the library's.
    const QByteArray forms = fixture("stored-forms.mbox");
    // The pieces are cut by fixed offsets. The first message is taken up to byte 113; the two
    // bytes after it are left out, because the rows below expect a single "\n" in the place of the
    // empty line that was there. The second runs from 115 up to 238 with its own empty line, and
    // the last one from there to the end of the file.
    const QByteArray crlf = forms.left(113);
    const QByteArray shape = forms.mid(115, 238 - 115);
    const QByteArray last = forms.mid(238);
    QTest::newRow("export keeps line ends, quoting and separator lines")
        << QStringList {"export", "FILE", "1,2", "--to", "TARGET"} << "stored-forms.mbox" << missing
        << 0 << QByteArray("exported 2 of 3 messages to TARGET\n") << crlf + '\n' + shape << forms;
    // The message was the last, so nothing behind it moves, and the folder is simply cut at 238.
    // In the target it gets the line feed and the empty line it never had.
    QTest::newRow("move a last message without a final line feed")
        << QStringList {"move", "FILE", "3", "--to", "TARGET"} << "stored-forms.mbox" << other << 0
        << QByteArray("exported 1 of 3 messages to TARGET\npurged 1 of 3 messages; 0 moved\n")
        << other + "\n\n" + last + "\n\n"
        << forms.left(238);
    // The order of the arguments turns round: import names the folder that grows first, so TARGET
    // is the new folder and FILE the source, which has to stay as it was.
    QTest::newRow("import keeps line ends, quoting and separator lines")
        << QStringList {"import", "TARGET", "FILE"} << "stored-forms.mbox" << missing << 0
        << QByteArray() << crlf + '\n' + shape + last + "\n\n"
        << forms;
}

void tst_MBoxTool::exportAndMove()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, fixtureName);
    QFETCH(QByteArray, targetBefore);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, targetAfter);
    QFETCH(QByteArray, folderAfter);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = copyFixture(dir, fixtureName);
    const QString target = dir.filePath("target.mbox");
    if (!targetBefore.isNull())
        QVERIFY(writeBytes(target, targetBefore));
    arguments.replaceInStrings(QRegularExpression("^FILE$"), folder);
    // The optional group catches the form --to=TARGET as well, and \1 puts the prefix back; for a
    // bare TARGET it is empty.
    arguments.replaceInStrings(QRegularExpression("^(--to=)?TARGET$"), "\\1" + target);

    const Result result = runTool(arguments);
    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(result.out, QByteArray(out).replace("TARGET", target.toUtf8()));
    if (exitCode == 0)
        QCOMPARE(result.err, QByteArray());
    else
        QCOMPARE(result.err.count('\n'), 1);
    QCOMPARE(fileBytes(folder), folderAfter);
    QCOMPARE(QFileInfo::exists(target), !targetAfter.isNull());
    QCOMPARE(fileBytes(target), targetAfter);
    // Qt reports the current user's permissions beside the owner's, so those are masked out. What
    // is left has to be reading and writing by the owner, 0600, for a target that the tool made;
    // one that was there before is not checked.
    if (targetBefore.isNull() && !targetAfter.isNull())
        QCOMPARE(QFile::permissions(target) & ~(QFile::ReadUser | QFile::WriteUser),
                 QFile::ReadOwner | QFile::WriteOwner);
}

void tst_MBoxTool::appendStored_data()
{
    QTest::addColumn<QStringList>("arguments"); // FILE, SOURCE (the message or the folder)
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<bool>("folderExists");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("added"); // after the folder's bytes

    // A message as a mail program saves it: the separator line comes with it, so none has to be
    // made from its headers, and its "From " line is quoted already and must not be quoted twice.
    const QByteArray saved = "From ann@example.org Mon Mar  2 09:15:00 2026\nFrom: Ann "
                             "<ann@example.org>\nSubject: saved\n\n>From the start\n";
    // The first message of a save to a folder that is not empty gets a line
    // feed before it, as every save's.
    QTest::newRow("a saved mail keeps its separator line")
        << QStringList {"append", "FILE", "SOURCE"} << saved << true << 0 << '\n' + saved + '\n';
    // The whole message is turned to "\n", the separator line included, so the bytes added are
    // those of the row above.
    QTest::newRow("a saved mail with CR LF line ends")
        << QStringList {"append", "FILE", "SOURCE"} << QByteArray(saved).replace("\n", "\r\n")
        << true << 0 << '\n' + saved + '\n';
    // The message's own empty line serves as the one that ends it, so the same bytes are added as
    // without it.
    QTest::newRow("a saved mail that ends in an empty line")
        << QStringList {"append", "FILE", "SOURCE"} << saved + '\n'
        << true << 0 << '\n' + saved + '\n';
    QTest::newRow("a saved mail to a missing folder")
        << QStringList {"append", "FILE", "SOURCE"} << saved << false << 0 << saved + '\n';
    QTest::newRow("a message to a missing folder")
        << QStringList {"append", "FILE", "SOURCE"} << fixture("message.eml") << false << 0
        << "From dan@example.com Thu Jan 04 08:00:00 2024\n"
            + fixture("message.eml").replace("\nFrom the heart", "\n>From the heart") + '\n';
    // append takes one message. A second separator line makes the file a folder, which is for
    // import, so nothing is added.
    QTest::newRow("a file of two messages") << QStringList {"append", "FILE", "SOURCE"}
                                            << saved + '\n' + saved << true << 1 << QByteArray();
    QTest::newRow("import") << QStringList {"import", "FILE", "SOURCE"} << fixture("folder.mbox")
                            << true << 0 << '\n' + fixture("folder.mbox");
    QTest::newRow("import of text before the first separator line")
        << QStringList {"import", "FILE", "SOURCE"} << fixture("check-preamble.mbox") << false << 1
        << QByteArray();
    QTest::newRow("import to a missing folder")
        << QStringList {"import", "FILE", "SOURCE"} << saved << false << 0 << saved + '\n';
    // Both words become the same path. Refusing it keeps the folder from growing while it is being
    // read.
    QTest::newRow("import of the folder itself")
        << QStringList {"import", "FILE", "FILE"} << QByteArray() << true << 1 << QByteArray();

    // "-" as SOURCE: the bytes come through standard input.
    QTest::newRow("a saved mail from standard input")
        << QStringList {"append", "FILE", "-"} << saved << true << 0 << '\n' + saved + '\n';
    QTest::newRow("a message from standard input to a missing folder")
        << QStringList {"append", "FILE", "-"} << fixture("message.eml") << false << 0
        << "From dan@example.com Thu Jan 04 08:00:00 2024\n"
            + fixture("message.eml").replace("\nFrom the heart", "\n>From the heart") + '\n';
    QTest::newRow("nothing from standard input")
        << QStringList {"append", "FILE", "-"} << QByteArray() << true << 1 << QByteArray();
    QTest::newRow("import from standard input")
        << QStringList {"import", "FILE", "-"} << fixture("folder.mbox") << true << 0
        << '\n' + fixture("folder.mbox");
    QTest::newRow("import from standard input to a missing folder")
        << QStringList {"import", "FILE", "-"} << saved << false << 0 << saved + '\n';
    QTest::newRow("import of no folder from standard input")
        << QStringList {"import", "FILE", "-"} << fixture("not-an-mbox.txt") << true << 1
        << QByteArray();
    QTest::newRow("import of text before the first separator line from standard input")
        << QStringList {"import", "FILE", "-"} << fixture("check-preamble.mbox") << false << 1
        << QByteArray();
}

void tst_MBoxTool::appendStored()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, source);
    QFETCH(bool, folderExists);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, added);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = folderExists ? copyFixture(dir, "folder.mbox") : dir.filePath("new");
    const QByteArray before = folderExists ? fixture("folder.mbox") : QByteArray();
    const QString sourceFile = dir.filePath("source");
    QVERIFY(writeBytes(sourceFile, source));
    arguments.replaceInStrings(QRegularExpression("^FILE$"), folder);
    arguments.replaceInStrings(QRegularExpression("^SOURCE$"), sourceFile);

    // contains() compares whole arguments, so this is true only for a row with "-" itself, and a
    // path that has a dash in it does not count. The source is sent through the pipe in that case.
    const Result result = runTool(arguments, arguments.contains("-") ? source : QByteArray());
    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(result.out, QByteArray());
    if (exitCode != 0) {
        QCOMPARE(result.err.count('\n'), 1);
        QCOMPARE(fileBytes(folder), folderExists ? fixture("folder.mbox") : QByteArray());
        QCOMPARE(QFileInfo::exists(folder), folderExists);
        return;
    }
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(fileBytes(folder), before + added);
    if (!folderExists)
        QCOMPARE(QFile::permissions(folder) & ~(QFile::ReadUser | QFile::WriteUser),
                 QFile::ReadOwner | QFile::WriteOwner);
    // Every message added has one "From: " field, which follows a line feed because the separator
    // line comes first. Counting them gives the messages added: a folder of 3 that takes in
    // another of 3 must count 6.
    const Result counted = runTool({"count", folder});
    QCOMPARE(counted.out,
             QByteArray::number((folderExists ? 3 : 0) + added.count("\nFrom: ")
                                + (added.startsWith("From: ") ? 1 : 0))
                 + '\n');
    QCOMPARE(runTool({"check", folder}).exitCode, 0);
}

void tst_MBoxTool::dashSlashNamesAFile_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("append") << QStringLiteral("append");
    QTest::newRow("import") << QStringLiteral("import");
}

// "./-" is the file named "-", however standard input reads.
void tst_MBoxTool::dashSlashNamesAFile()
{
    QFETCH(QString, command);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray saved = "From ann@example.org Mon Mar  2 09:15:00 2026\nFrom: Ann "
                             "<ann@example.org>\nSubject: in the file\n\nfile\n";
    // Two sources are offered: this file, and another folder on standard input below. Their
    // contents differ, so the bytes of folder.mbox tell which was read.
    QVERIFY(writeBytes(dir.filePath("-"), saved));
    QProcess process;
    // The working directory is what makes "./-" and "folder.mbox" names in the temporary
    // directory; run() cannot set it, so the process is started here.
    process.setWorkingDirectory(dir.path());
    process.start(toolPath, {command, "folder.mbox", "./-"});
    QVERIFY(process.waitForStarted(5000));
    process.write(fixture("folder.mbox"));
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.readAllStandardError(), QByteArray());
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(fileBytes(dir.filePath("folder.mbox")), saved + '\n');
    QCOMPARE(fileBytes(dir.filePath("-")), saved);
}

void tst_MBoxTool::purge_data()
{
    QTest::addColumn<QStringList>("choice");
    QTest::addColumn<int>("purged");
    QTest::addColumn<QByteArray>("moves");
    QTest::addColumn<QByteArray>("remaining");

    const QByteArray folder = fixture("folder.mbox");
    const QByteArray first = folder.left(secondOffset);
    const QByteArray second = folder.mid(secondOffset, thirdOffset - secondOffset);
    const QByteArray third = folder.mid(thirdOffset);
    // The rows below are written with these offsets, so a changed fixture is caught here and not
    // as a series of wrong results.
    QCOMPARE(folder.size(), folderSize);

    // Without the first message's 178 bytes, the second goes from 178 to 0 and the third from 273
    // to 95. A message that lies before the purged one does not move and gets no line.
    const QByteArray bothMoved("moved 178 -> 0\nmoved 273 -> 95\n");
    QTest::newRow("first") << QStringList {"1"} << 1 << bothMoved << second + third;
    QTest::newRow("middle") << QStringList {"2"} << 1 << QByteArray("moved 273 -> 178\n")
                            << first + third;
    QTest::newRow("last") << QStringList {"3"} << 1 << QByteArray() << first + second;
    // The numbers are given from the back, and both mean the folder as it was before: purging 1
    // first must not make 3 mean another message.
    QTest::newRow("first and last, out of order")
        << QStringList {"3", "1"} << 2 << QByteArray("moved 178 -> 0\n") << second;
    QTest::newRow("one number twice")
        << QStringList {"2", "2"} << 1 << QByteArray("moved 273 -> 178\n") << first + third;
    QTest::newRow("all") << QStringList {"2", "3", "1"} << 3 << QByteArray() << QByteArray();
    QTest::newRow("range") << QStringList {"1-2"} << 2 << QByteArray("moved 273 -> 0\n") << third;
    QTest::newRow("open range") << QStringList {"2-"} << 2 << QByteArray() << first;
    QTest::newRow("list") << QStringList {"1,3"} << 2 << QByteArray("moved 178 -> 0\n") << second;
    QTest::newRow("last by name") << QStringList {"last"} << 1 << QByteArray() << first + second;
    QTest::newRow("last less one")
        << QStringList {"last-1"} << 1 << QByteArray("moved 273 -> 178\n") << first + third;
    // This is an open range that starts at last-1, which is 2 of 3, and not a range from the last
    // message to the first.
    QTest::newRow("from last to the end") << QStringList {"last-1-"} << 2 << QByteArray() << first;
    QTest::newRow("filter") << QStringList {"--from", "BOB"} << 1
                            << QByteArray("moved 273 -> 178\n") << first + third;
    // Both conditions have to hold: of messages 2 and 3, only the third has "thi" in its subject.
    QTest::newRow("number and filter")
        << QStringList {"2-3", "--subject=thi"} << 1 << QByteArray() << first + second;
    QTest::newRow("filter that matches nothing")
        << QStringList {"--from", "nobody"} << 0 << QByteArray() << folder;
}

void tst_MBoxTool::purge()
{
    QFETCH(QStringList, choice);
    QFETCH(int, purged);
    QFETCH(QByteArray, moves);
    QFETCH(QByteArray, remaining);

    // Each line of moves is one message that changed its place, so counting line feeds gives the
    // number in the summary. For the row "first" that is 2.
    const QByteArray summary = QStringLiteral("purged %1 of 3 messages; %2 moved\n")
                                   .arg(purged)
                                   .arg(moves.count('\n'))
                                   .toUtf8();
    const QByteArray dryRunSummary
        = QStringLiteral("would purge %1 of 3 messages\n").arg(purged).toUtf8();
    // Each choice runs three ways, and each time on a fresh copy, since a purge changes the
    // numbers that the next run would use.
    const struct
    {
        QStringList options;
        QByteArray out;
        bool changes;
    } runs[] = {
        {{}, summary, true},
        {{"--verbose"}, moves + summary, true},
        {{"--dry-run"}, dryRunSummary, false},
    };
    for (const auto &run : runs) {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = copyFixture(dir, "folder.mbox");
        const Result result = runTool(QStringList {"purge", folder} + choice + run.options);
        QCOMPARE(result.err, QByteArray());
        QCOMPARE(result.exitCode, 0);
        // A dry run lists what would go, one row per message, before its summary.
        if (run.changes)
            QCOMPARE(result.out, run.out);
        else
            QVERIFY2(result.out.count('\n') == purged + 1 && result.out.endsWith(run.out),
                     result.out.constData());
        QCOMPARE(fileBytes(folder), run.changes ? remaining : fixture("folder.mbox"));
    }
}

void tst_MBoxTool::purgeJson()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = copyFixture(dir, "folder.mbox");
    const Result result = runTool({"purge", folder, "1", "--json"});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.err, QByteArray());
    const QJsonObject report = QJsonDocument::fromJson(result.out).object();
    QCOMPARE(report.value("purged").toArray(), QJsonArray {1});
    QCOMPARE(report.value("messages").toInteger(), 3);
    const QJsonArray moves = report.value("moves").toArray();
    QCOMPARE(moves.size(), 2);
    QCOMPARE(moves.at(1).toObject().value("from").toInteger(), thirdOffset);
    QCOMPARE(moves.at(1).toObject().value("to").toInteger(), thirdOffset - secondOffset);
}

// What would go, and nothing goes.
void tst_MBoxTool::purgeDryRunJson()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = copyFixture(dir, "folder.mbox");
    const Result result = runTool({"purge", folder, "2-", "--dry-run", "--json"});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.err, QByteArray());
    QJsonParseError error;
    const QJsonObject report = QJsonDocument::fromJson(result.out, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    // The inner parentheses are needed: the preprocessor would take the comma between the braces
    // for one between the macro's arguments.
    QCOMPARE(report.value("wouldPurge").toArray(), (QJsonArray {2, 3}));
    QCOMPARE(report.value("messages").toInteger(), 3);
    const QJsonArray rows = report.value("rows").toArray();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0).toObject().value("offset").toInteger(), secondOffset);
    QCOMPARE(rows.at(1).toObject().value("offset").toInteger(), thirdOffset);
    QCOMPARE(rows.at(1).toObject().value("subject").toString(), QStringLiteral("third"));
    QVERIFY(!report.contains("purged"));
    QCOMPARE(fileBytes(folder), fixture("folder.mbox"));
}

// The whole output is one JSON document, as a program reading it needs.
void tst_MBoxTool::moveJson()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = copyFixture(dir, "folder.mbox");
    const QString target = dir.filePath("target.mbox");
    const Result result = runTool({"move", folder, "1,3", "--to", target, "--json"});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.err, QByteArray());
    QJsonParseError error;
    const QJsonObject report = QJsonDocument::fromJson(result.out, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(report.value("purged").toArray(), (QJsonArray {1, 3}));
    QCOMPARE(report.value("messages").toInteger(), 3);
    const QJsonArray moves = report.value("moves").toArray();
    // Only the second message is left, and it moves from 178 to 0. The line about exporting that
    // move prints otherwise is absent, or the output would not parse.
    QCOMPARE(moves.size(), 1);
    QCOMPARE(moves.at(0).toObject().value("from").toInteger(), secondOffset);
    QCOMPARE(moves.at(0).toObject().value("to").toInteger(), 0);

    const QByteArray before = fixture("folder.mbox");
    QCOMPARE(fileBytes(target), before.left(secondOffset) + before.mid(thirdOffset));
    QCOMPARE(fileBytes(folder), before.mid(secondOffset, thirdOffset - secondOffset));
}

// The purge is done when its report is lost: a second run would remove other
// messages, as the numbers have shifted.
void tst_MBoxTool::purgeReportLost()
{
    // Each write to this device fails as if the disk were full, so the tool loses its report while
    // the folder itself is on a working disk.
    const QString full = QStringLiteral("/dev/full");
    if (!QFileInfo::exists(full))
        QSKIP("there is no /dev/full to make writes fail");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = copyFixture(dir, "folder.mbox");
    const Result result = run(toolPath, {"purge", folder, "1", "--verbose"}, {}, full);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.err, errorLine("the folder was changed, but the report cannot be written"));
    QCOMPARE(fileBytes(folder), fixture("folder.mbox").mid(secondOffset));
}

void tst_MBoxTool::check_data()
{
    QTest::addColumn<QString>("fixtureName");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out"); // FILE stands for the folder's name

    QTest::newRow("clean") << "folder.mbox" << 0 << QByteArray("FILE: 3 messages, no findings\n");
    QTest::newRow("the sample folder")
        << "../../../examples/sample.mbox" << 0 << QByteArray("FILE: 4 messages, no findings\n");
    QTest::newRow("text before the first separator")
        << "check-preamble.mbox" << 1
        << QByteArray("message 1 (offset 0): text before the first separator line\n"
                      "FILE: 2 messages, 1 finding\n");
    // Message 1 is a separator line and nothing else, so the next one at byte 44 has no empty line
    // before it. A reader that needs that line takes both for one message. Two lines are findings;
    // the sentence about other readers is not counted.
    QTest::newRow("entry of size 0")
        << "check-empty-entry.mbox" << 1
        << QByteArray("message 1 (offset 0): the message is empty\n"
                      "message 2 (offset 44): no empty line before the separator line\n"
                      "readers that need an empty line before a separator line would see 1 "
                      "message\n"
                      "FILE: 2 messages, 2 findings\n");
    // The line is not a separator line to this tool, which counts 1 message; a reader that splits
    // at every such line gets one more.
    QTest::newRow("unquoted From line")
        << "check-unquoted-from.mbox" << 1
        << QByteArray("message 1 (offset 0): line 5 begins with an unquoted \"From \"\n"
                      "readers that split at every \"From \" line would see 2 messages\n"
                      "FILE: 1 message, 1 finding\n");
    QTest::newRow("bare carriage return")
        << "check-bare-cr.mbox" << 1
        << QByteArray("message 1 (offset 0): line 5 holds a carriage return without a line feed\n"
                      "FILE: 1 message, 1 finding\n");
    QTest::newRow("no final empty line")
        << "check-no-final-empty-line.mbox" << 1
        << QByteArray("message 1 (offset 0): the file does not end with an empty line\n"
                      "FILE: 1 message, 1 finding\n");
    // Without the line feed there can be no empty line either, but only the missing line feed is
    // reported.
    QTest::newRow("no final line feed")
        << "check-no-final-line-feed.mbox" << 1
        << QByteArray("message 1 (offset 0): the last message does not end with a line feed\n"
                      "FILE: 1 message, 1 finding\n");
    // Each sentence about other readers takes one message off the 3: the first one for readers
    // that need "\n" at the end of a separator line, the third for those that need an empty line
    // before it.
    QTest::newRow("separator lines that other readers miss")
        << "check-other-readers.mbox" << 1
        << QByteArray("message 1 (offset 0): the separator line ends in CR LF\n"
                      "message 3 (offset 108): no empty line before the separator line\n"
                      "readers that need LF separator lines would see 2 messages\n"
                      "readers that need an empty line before a separator line would see 2 "
                      "messages\n"
                      "FILE: 3 messages, 2 findings\n");
}

void tst_MBoxTool::check()
{
    QFETCH(QString, fixtureName);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The copy has a fixed name. One fixture's name is a path with "../", and copyFixture() would
    // use it for the target too and leave the temporary directory.
    const QString folder = dir.filePath("folder.mbox");
    QVERIFY(writeBytes(folder, fixture(fixtureName)));

    const Result result = runTool({"check", folder});
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(result.out, out.replace("FILE", folder.toUtf8()));
    QCOMPARE(fileBytes(folder), fixture(fixtureName));
}

void tst_MBoxTool::checkLongLines_data()
{
    QTest::addColumn<QByteArray>("folder");
    QTest::addColumn<QByteArray>("out"); // FILE stands for the folder's name

    // check reads a MiB at a time: what a line holds is judged across the
    // ends of those blocks, and a line of many of them costs no more.
    constexpr qsizetype block = 1024 * 1024;
    const QByteArray first = "From a@b Mon Jan  1 10:00:00 2024\nSubject: a\n\n";
    // Gives one line that brings the text to exactly upTo bytes: upTo - before.size() - 1 letters
    // and the line feed that ends them.
    const auto filler = [&](qsizetype upTo, const QByteArray &before) {
        return QByteArray(upTo - before.size() - 1, 'x') + '\n';
    };
    const QByteArray second = "From b@b Mon Jan  1 11:00:00 2024";
    QByteArray crlfSeparator = first + "body\n";
    // filler() stops at block - second.size() - 2; the empty line adds one byte and the separator
    // line its own length. That makes block - 1 bytes, so "\r" is the last byte of the first block
    // and "\n" the first byte of the second, which the assertion confirms.
    crlfSeparator += filler(block - second.size() - 1 - 1, crlfSeparator) + "\n" + second
        + "\r\nSubject: b\n\nbody\n\n";
    Q_ASSERT(crlfSeparator.indexOf('\r') == block - 1);
    QTest::newRow("a separator line's CR LF across the block's end")
        << crlfSeparator
        << "message 2 (offset " + QByteArray::number(crlfSeparator.indexOf(second))
            + "): the separator line ends in CR LF\n"
              "readers that need LF separator lines would see 1 message\n"
              "FILE: 2 messages, 1 finding\n";

    // The carriage return is the last byte of its block again, and the byte after it, in the next
    // block, decides: "x" makes it a finding, and the "\n" in the row after makes it an ordinary
    // line end.
    QByteArray bareCr = first + QByteArray(block - 1 - first.size(), 'x') + "\rx\n\n";
    Q_ASSERT(bareCr.indexOf('\r') == block - 1);
    QTest::newRow("a bare CR at the block's end")
        << bareCr
        << QByteArray("message 1 (offset 0): line 4 holds a carriage return without a line "
                      "feed\nFILE: 1 message, 1 finding\n");
    QByteArray crlf = first + QByteArray(block - 1 - first.size(), 'x') + "\r\n\n";
    QTest::newRow("a CR LF across the block's end")
        << crlf << QByteArray("FILE: 1 message, no findings\n");
    // The line feed is the last byte of the first block. That a new line starts has to be
    // remembered into the next block, or its "From " would pass for text in the middle of a line.
    QByteArray fromLine = first + QByteArray(block - 1 - first.size(), 'x') + "\nFrom here\n\n";
    Q_ASSERT(fromLine.indexOf("From here") == block);
    QTest::newRow("a From line that begins a block")
        << fromLine
        << QByteArray("message 1 (offset 0): line 5 begins with an unquoted \"From \"\n"
                      "readers that split at every \"From \" line would see 2 messages\n"
                      "FILE: 1 message, 1 finding\n");
    // "Fr" is at the end of the first block and "om there" at the start of the second, so neither
    // block shows the word by itself.
    QByteArray splitFrom = first + QByteArray(block - 3 - first.size(), 'x') + "\nFrom there\n\n";
    Q_ASSERT(splitFrom.indexOf("From there") == block - 2);
    QTest::newRow("a From line across the block's end")
        << splitFrom
        << QByteArray("message 1 (offset 0): line 5 begins with an unquoted \"From \"\n"
                      "readers that split at every \"From \" line would see 2 messages\n"
                      "FILE: 1 message, 1 finding\n");
    QTest::newRow("a line of several blocks, then a bare CR")
        << first + QByteArray(5 * block + 17, 'y') + "\nbare\rcr\n\n"
        << QByteArray("message 1 (offset 0): line 5 holds a carriage return without a line "
                      "feed\nFILE: 1 message, 1 finding\n");
    // The line never ends, so the missing line feed is found only at the end of the file, after
    // more than three blocks.
    QTest::newRow("a last line of several blocks without a line feed")
        << first + QByteArray(3 * block, 'y')
        << QByteArray("message 1 (offset 0): the last message does not end with a line feed\n"
                      "FILE: 1 message, 1 finding\n");
}

void tst_MBoxTool::checkLongLines()
{
    QFETCH(QByteArray, folder);
    QFETCH(QByteArray, out);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("folder.mbox");
    QVERIFY(writeBytes(path, folder));
    const Result result = runTool({"check", path});
    QCOMPARE(result.err, QByteArray());
    // The exit code follows from the expected text: 1 as soon as there is a finding.
    QCOMPARE(result.exitCode, out.endsWith("no findings\n") ? 0 : 1);
    QCOMPARE(result.out, out.replace("FILE", path.toUtf8()));
}

// Every failure leaves one line on stderr, nothing on stdout, and the file as it was.
void tst_MBoxTool::badInput_data()
{
    QTest::addColumn<QString>("fileKind");
    QTest::addColumn<QStringList>("arguments"); // FILE stands for the folder
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error"); // after "FILE: "

    const QList<QStringList> commands = {
        {"list", "FILE"},
        {"list", "--json", "FILE"},
        {"show", "FILE", "1"},
        {"headers", "FILE", "1"},
        {"append", "FILE", "MESSAGE"},
        {"copy", "FILE", "TARGET"},
        {"purge", "FILE", "1"},
        {"check", "FILE"},
    };
    const char *const fileProblems[][2] = {
        {"missing", "no such file"},
        {"directory", "is a directory"},
        {"not an mbox", "not an mbox folder"},
    };
    for (const QStringList &command : commands) {
        for (const auto &problem : fileProblems) {
            // append makes a missing folder.
            if (command.first() == "append" && problem[0] == QByteArray("missing"))
                continue;
            QTest::addRow("%s: %s", qPrintable(command.join(' ')), problem[0])
                << QString::fromLatin1(problem[0]) << command << 1
                << QString::fromLatin1(problem[1]);
        }
    }

    // A number past the folder's end is exit 1 in every form it takes.
    const QString outOfRange = QStringLiteral("no message %1 (the folder has 3)");
    // The second string is the end of the choice that the message names: in 2-9 it is 9, and in
    // last-5- it is last-5, written as the user wrote it. last-3 would be message 0 in a folder of
    // 3. The long row of nines fits no 64-bit integer, and still it counts as too high and not as
    // malformed. The row with 1, 2 and 9 shows that one bad number stops the purge of the good
    // ones.
    const QList<std::pair<QStringList, QString>> outOfRangeCommands = {
        {{"show", "FILE", "4"}, "4"},
        {{"show", "FILE", "0"}, "0"},
        {{"headers", "FILE", "4"}, "4"},
        {{"purge", "FILE", "4"}, "4"},
        {{"purge", "FILE", "1", "2", "9"}, "9"},
        {{"purge", "FILE", "2-9"}, "9"},
        {{"purge", "FILE", "4-"}, "4"},
        {{"purge", "FILE", "1,9"}, "9"},
        {{"purge", "FILE", "last-5-"}, "last-5"},
        {{"show", "FILE", "last-3"}, "last-3"},
        {{"show", "FILE", "99999999999999999999999"}, "99999999999999999999999"},
        {{"list", "FILE", "4"}, "4"},
        {{"count", "FILE", "2-9"}, "9"},
        {{"export", "FILE", "4", "--to", "TARGET"}, "4"},
        {{"move", "FILE", "4", "--to", "TARGET"}, "4"},
    };
    for (const auto &[command, named] : outOfRangeCommands) {
        QTest::addRow("%s: out of range", qPrintable(command.join(' ')))
            << "mbox" << command << 1 << outOfRange.arg(named);
    }

    // The option works before the command and after it; the two rows have it in different places.
    // The folder and the other arguments are good, so only the mode stands in the way.
    const QString readOnly = QStringLiteral("not changed in read-only mode");
    QTest::newRow("--read-only append")
        << "mbox" << QStringList {"--read-only", "append", "FILE", "MESSAGE"} << 1 << readOnly;
    QTest::newRow("--read-only purge")
        << "mbox" << QStringList {"purge", "--read-only", "FILE", "1"} << 1 << readOnly;
    // Without the program the lock itself would fail, with another message, so the row exists only
    // where it is installed.
    if (!QStandardPaths::findExecutable(QStringLiteral("lockfile")).isEmpty()) {
        QTest::newRow("--read-only, locked: not an mbox")
            << "not an mbox" << QStringList {"--read-only", "--lock=lockfile", "list", "FILE"} << 1
            << QStringLiteral("not an mbox folder");
    }
}

void tst_MBoxTool::badInput()
{
    QFETCH(QString, fileKind);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, error);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // For "missing" this stays a bare name with no file behind it. The directory gets the same
    // name, while the other kinds replace the path by that of a copy.
    QString folder = dir.filePath("folder");
    if (fileKind == "mbox")
        folder = copyFixture(dir, "folder.mbox");
    else if (fileKind == "not an mbox")
        folder = copyFixture(dir, "not-an-mbox.txt");
    else if (fileKind == "directory")
        QVERIFY(QDir(dir.path()).mkdir("folder"));
    const QByteArray before = fileBytes(folder);
    const QString target = dir.filePath("target.mbox");

    arguments.replaceInStrings(QRegularExpression("^FILE$"), folder);
    arguments.replaceInStrings(QRegularExpression("^MESSAGE$"), dataDir + "/message.eml");
    arguments.replaceInStrings(QRegularExpression("^TARGET$"), target);
    const Result result = runTool(arguments);

    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(result.err, errorLine(folder + ": " + error));
    QCOMPARE(result.out, QByteArray());
    QCOMPARE(fileBytes(folder), before);
    QCOMPARE(QFileInfo::exists(folder), fileKind != "missing");
    QVERIFY(!QFileInfo::exists(target));
}

void tst_MBoxTool::lockTypes_data()
{
    QTest::addColumn<QString>("lockType");
    QTest::addColumn<QString>("program");

    // An empty program means that no other program has to be installed. Both kinds of dotlock use
    // the same one.
    QTest::newRow("none") << "none" << QString();
    QTest::newRow("lockfile") << "lockfile"
                              << "lockfile";
    QTest::newRow("dotlock") << "dotlock"
                             << "mutt_dotlock";
    QTest::newRow("dotlock-privileged") << "dotlock-privileged"
                                        << "mutt_dotlock";
}

void tst_MBoxTool::lockTypes()
{
    QFETCH(QString, lockType);
    QFETCH(QString, program);
    if (!program.isEmpty() && QStandardPaths::findExecutable(program).isEmpty())
        QSKIP("the lock program is not installed");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = copyFixture(dir, "folder.mbox");
    const QString lockOption = "--lock=" + lockType;

    // The option stands in three places in the three commands: before the command, after it and at
    // the end.
    const Result purged = runTool({lockOption, "purge", folder, "2"});
    QCOMPARE(purged.err, QByteArray());
    QCOMPARE(purged.exitCode, 0);
    const Result listed = runTool({"list", lockOption, folder});
    QCOMPARE(listed.exitCode, 0);
    QCOMPARE(listed.out.count('\n'), 2);
    QCOMPARE(runTool({"check", folder, lockOption}).exitCode, 0);
    // Every lock was released: only the folder is left.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList {"folder.mbox"});
}

// A lock held by another program is waited for, and the tool says so
// rather than hanging without a word.
void tst_MBoxTool::waitingForLockSaysSo()
{
    const QString lockfile = QStandardPaths::findExecutable(QStringLiteral("lockfile"));
    if (lockfile.isEmpty())
        QSKIP("lockfile is not installed, so no lock can be held on the folder");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = copyFixture(dir, "folder.mbox");
    const QString lock = folder + ".lock";
    // The test plays the other program by making the lock file that the tool will want, the
    // folder's name with ".lock" after it. -r0 allows no retry, so if the lock could not be had
    // this would fail at once instead of waiting.
    QCOMPARE(run(lockfile, {"-r0", lock}).exitCode, 0);
    QVERIFY(QFileInfo::exists(lock));

    QProcess tool;
    // waitForReadyRead() watches the current read channel, which is stdout by default; the note
    // comes on stderr.
    tool.setReadChannel(QProcess::StandardError);
    tool.start(toolPath, {"--lock=lockfile", "list", folder});
    QVERIFY(tool.waitForStarted(5000));
    const QByteArray note = "waiting for the lock on " + folder.toUtf8() + "...\n";
    QByteArray err;
    // The note may come in pieces, so they are gathered until it is whole or nothing more comes
    // for ten seconds.
    while (!err.contains(note) && tool.waitForReadyRead(10000))
        err += tool.readAllStandardError();
    QCOMPARE(err, note);
    // Listing three messages takes far less: the tool is waiting for the lock.
    QVERIFY(!tool.waitForFinished(1500));
    QCOMPARE(tool.readAllStandardOutput(), QByteArray());

    QVERIFY(QFile::remove(lock));
    // lockfile tries again after some seconds.
    QVERIFY(tool.waitForFinished(30000));
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), 0);
    // The note is printed once, however often lockfile tries, and getting the lock says nothing
    // more.
    QCOMPARE(err + tool.readAllStandardError(), note);
    QCOMPARE(tool.readAllStandardOutput().count('\n'), 3);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList {"folder.mbox"});
}

// Returns the words to put before the tool's arguments. A user other than root just runs the tool,
// since permissions already hold for that user. As root, setpriv gives up the user, the group and
// all further groups first. Each path that returns an empty list sets whyNot, which the caller
// needs for its QSKIP.
QStringList tst_MBoxTool::unprivilegedCommand(const QTemporaryDir &dir, QString &whyNot)
{
    if (geteuid() != 0)
        return {toolPath};
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty()) {
        whyNot = QStringLiteral("running as root and setpriv is not installed, so permissions "
                                "cannot stop a write");
        return {};
    }
    const QStringList command
        = {setpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups", toolPath};
    // QTemporaryDir makes the directory for its owner alone, so the user nobody could not reach a
    // folder in it.
    if (!QFile::setPermissions(dir.path(), traversable)) {
        whyNot = QStringLiteral("the temporary directory cannot be opened to user nobody");
        return {};
    }
    // A trial run: the directories above the built tool may be closed to the user nobody, or
    // setpriv may be refused, and that would otherwise look like a failure of the tool.
    if (run(command.first(), command.mid(1) + QStringList {"--version"}).exitCode != 0) {
        whyNot = QStringLiteral("running as root and user nobody cannot run the tool "
                                "(is the build directory closed to others?)");
        return {};
    }
    return command;
}

void tst_MBoxTool::unprivilegedUser_data()
{
    QTest::addColumn<QString>("fixtureName");
    QTest::addColumn<QStringList>("arguments"); // FILE stands for the folder
    QTest::addColumn<bool>("directoryWritable");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error"); // after "FILE: ", empty for success

    const QString readOnly = QStringLiteral("the file is read-only");
    // A user who owns the directory could put a new file in the place of this one; the refusal has
    // to come from the file's own permissions.
    QTest::newRow("append to a read-only file")
        << "folder.mbox" << QStringList {"append", "FILE", dataDir + "/message.eml"} << true << 1
        << readOnly;
    QTest::newRow("purge a read-only file")
        << "folder.mbox" << QStringList {"purge", "FILE", "1"} << true << 1 << readOnly;
    QTest::newRow("list a read-only file")
        << "folder.mbox" << QStringList {"list", "FILE"} << true << 0 << QString();
    QTest::newRow("read-only file that is not an mbox")
        << "not-an-mbox.txt" << QStringList {"list", "FILE"} << true << 1
        << QStringLiteral("not an mbox folder");
    if (!QStandardPaths::findExecutable(QStringLiteral("lockfile")).isEmpty()) {
        // The lock file cannot be made in a directory that is not writable.
        QTest::newRow("lock file impossible")
            << "folder.mbox" << QStringList {"--lock=lockfile", "list", "FILE"} << false << 1
            << QStringLiteral("cannot be locked");
    }
}

void tst_MBoxTool::unprivilegedUser()
{
    QFETCH(QString, fixtureName);
    QFETCH(QStringList, arguments);
    QFETCH(bool, directoryWritable);
    QFETCH(int, exitCode);
    QFETCH(QString, error);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString whyNot;
    // This comes first, as it may open the directory to others; the restorer below then keeps that
    // state, which lets the owner write.
    const QStringList command = unprivilegedCommand(dir, whyNot);
    if (command.isEmpty())
        QSKIP(qPrintable(whyNot));
    const PermissionRestorer restoreDirectory(dir.path());
    // The copy has to be made while the directory and the file can still be written.
    const QString folder = copyFixture(dir, fixtureName);
    QVERIFY(QFile::setPermissions(folder, readableByAll));
    // Making a lock file is a change to the directory, not to the folder, so it is the directory
    // that loses its write permission.
    if (!directoryWritable)
        QVERIFY(QFile::setPermissions(dir.path(), traversable & ~QFile::WriteOwner));

    arguments.replaceInStrings(QRegularExpression("^FILE$"), folder);
    const Result result = run(command.first(), command.mid(1) + arguments);

    QCOMPARE(result.exitCode, exitCode);
    if (error.isEmpty()) {
        QCOMPARE(result.err, QByteArray());
    } else {
        // A lock program may say why it failed before the tool does.
        QVERIFY2(result.err.endsWith(errorLine(folder + ": " + error)), result.err.constData());
        QCOMPARE(result.err.count("mbox-tool: "), 1);
        QCOMPARE(result.out, QByteArray());
    }
    QCOMPARE(fileBytes(folder), fixture(fixtureName));
}

void tst_MBoxTool::lostOutput_data()
{
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("list") << QStringList {"list"};
    QTest::newRow("list --json") << QStringList {"list", "--json"};
    QTest::newRow("show") << QStringList {"show", "1"};
    QTest::newRow("headers") << QStringList {"headers", "1"};
}

void tst_MBoxTool::lostOutput()
{
    QFETCH(QStringList, arguments);
    const QString full = QStringLiteral("/dev/full");
    if (!QFileInfo::exists(full))
        QSKIP("there is no /dev/full to make writes fail");

    // Index 1 is right after the command, so {"list", "--json"} becomes list, folder, --json and
    // {"show", "1"} becomes show, folder, 1.
    arguments.insert(1, dataDir + "/folder.mbox");
    const Result result = run(toolPath, arguments, {}, full);
    // These commands change nothing and their output is all they do, so losing it is a failure,
    // unlike the lost report of a purge.
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.err, errorLine("cannot write the output"));
}

void tst_MBoxTool::nameNotUtf8_data()
{
    QTest::addColumn<QString>("arguments"); // for sh; NAME and NEW are names holding \xff, \xfe
    QTest::addColumn<QString>("counted"); // the folder whose messages are counted afterwards
    QTest::addColumn<int>("count");

    // Each folder that exists holds 3 messages to begin with, and NEW is not there yet. So purging
    // one leaves 2, appending or exporting one makes 4, or 1 in a new folder, and importing a
    // folder into another of 3 makes 6.
    QTest::newRow("list") << "list NAME"
                          << "NAME" << 3;
    QTest::newRow("list, locked by lockfile") << "--lock=lockfile list NAME"
                                              << "NAME" << 3;
    QTest::newRow("purge, locked by mutt_dotlock") << "--lock=dotlock purge NAME 1"
                                                   << "NAME" << 2;
    QTest::newRow("check") << "check NAME"
                           << "NAME" << 3;
    QTest::newRow("append") << "append NAME MESSAGE"
                            << "NAME" << 4;
    QTest::newRow("append, making it") << "append NEW MESSAGE"
                                       << "NEW" << 1;
    QTest::newRow("import a folder so named") << "import FOLDER NAME"
                                              << "FOLDER" << 6;
    QTest::newRow("export to it") << "export FOLDER 1 --to NAME"
                                  << "NAME" << 4;
    QTest::newRow("export to it, one argument") << "export FOLDER 1 --to=NEW"
                                                << "NEW" << 1;
    QTest::newRow("copy to it") << "copy FOLDER NEW"
                                << "NEW" << 3;
}

// A name whose bytes are not UTF-8 names its own file: the command works on
// it, and the file that the name would turn into once decoded (\xff as
// U+FFFD) stays as it was. No other file is made.
void tst_MBoxTool::nameNotUtf8()
{
    QFETCH(QString, arguments);
    QFETCH(QString, counted);
    QFETCH(int, count);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray directory = QFile::encodeName(dir.path());
    const QByteArray named = directory + "/mail\xff";
    const QByteArray made = directory + "/new\xfe";
    // The three bytes are U+FFFD in UTF-8, the character that decoding puts in the place of a bad
    // byte. A tool that passed the name through a QString would end up at this file.
    const QByteArray lookalike = directory + "/mail\xef\xbf\xbd";
    const QByteArray folder = fixture("folder.mbox");
    const RawNamedRemover removeNamed(named);
    const RawNamedRemover removeMade(made);
    QVERIFY(writeRawNamed(named, folder));
    QVERIFY(writeRawNamed(lookalike, folder));
    const QString other = dir.filePath("other.mbox");
    QVERIFY(writeBytes(other, folder));
    // Taken after the three folders are written; the name with \xff and its look-alike come out as
    // the same text, so that text is in the list twice.
    const QStringList namesBefore = QDir(dir.path()).entryList(QDir::Files);

    // The words become a command line for sh, because QProcess takes its arguments as QStrings and
    // could not pass the byte on. printf makes it instead: octal 377 is 0xff and octal 376 is
    // 0xfe. The double quotes round $(...) keep a path with a space in one piece.
    const auto shellWords = [&](QString words) {
        words.replace(
            "NAME", QStringLiteral("\"$(printf '%s/mail\\377' %1)\"").arg(shellQuoted(dir.path())));
        words.replace(
            "NEW", QStringLiteral("\"$(printf '%s/new\\376' %1)\"").arg(shellQuoted(dir.path())));
        words.replace("FOLDER", shellQuoted(other));
        words.replace("MESSAGE", shellQuoted(dataDir + "/message.eml"));
        return shellQuoted(toolPath) + QLatin1Char(' ') + words;
    };
    const Result result = run(QStringLiteral("/bin/sh"), {"-c", shellWords(arguments)});
    QVERIFY2(result.exitCode == 0, result.err.constData());
    QCOMPARE(result.err, QByteArray());
    // The count goes through the same shell words, so it opens the very file that was named and
    // not its look-alike.
    const Result counting
        = run(QStringLiteral("/bin/sh"), {"-c", shellWords(QStringLiteral("count ") + counted)});
    QCOMPARE(counting.out, QByteArray::number(count) + '\n');
    // The look-alike had 3 messages as well, so a count alone might not show a mix-up; its bytes
    // do.
    QCOMPARE(readRawNamed(lookalike), folder);
    const bool makesNew = arguments.contains(QLatin1String("NEW"));
    // An empty result means that there is no new file, which has to be so in each row without NEW.
    QCOMPARE(readRawNamed(made).isEmpty(), !makesNew);
    // Qt lists the two names that are not UTF-8 as their look-alike.
    QStringList namesAfter = QDir(dir.path()).entryList(QDir::Files);
    namesAfter.removeOne(QString::fromUtf8("new\xef\xbf\xbd"));
    QCOMPARE(namesAfter, namesBefore);
}

// Messages name such a file by its own bytes, as ls does.
void tst_MBoxTool::nameNotUtf8InMessages()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray missing = QFile::encodeName(dir.path()) + "/missing\xff";
    const Result result = run(QStringLiteral("/bin/sh"),
                              {"-c",
                               shellQuoted(toolPath)
                                   + QStringLiteral(" list \"$(printf '%s/missing\\377' %1)\"")
                                         .arg(shellQuoted(dir.path()))});
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.err, "mbox-tool: " + missing + ": no such file\n");
}

// A guiless main starts a QCoreApplication, so the tests need no display. The .moc file holds the
// meta-object that Qt Test uses to find the slots, and it has to be included because the class is
// defined in a source file.
QTEST_GUILESS_MAIN(tst_MBoxTool)
#include "tst_mboxtool.moc"
