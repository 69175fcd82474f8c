/*
 * Checks that mbox folders pass between Quillon's MBox and other programs without loss: Python's
 * mailbox, GNU Mailutils, formail, git and a plain file append. Where a peer reads our folders,
 * writeFolder() builds one through a chosen save and purge history, listFolder() records how this
 * library sees it, and the peer's answer is compared with that record. In the other direction a
 * peer writes the folder and MBox loads it. Peers run as child processes through run(), and a test
 * whose program is not installed is skipped, not failed. init() gives every run a new temporary
 * directory, so folders start out absent and nothing carries over.
 */
#include "testfiles.h"

#include <quillon/mbox.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Quillon;

namespace {

using Entries = QList<MBoxEntry>;

// The order matters: writeFolder() purges indexes 1 and 3, weReadPythonsFolders_data() adjusts its
// expectations at the same two indexes, and addHistoryRows() states the resulting counts. Each
// text also needs a Subject line, because listFolder() cuts the subject out without checking that
// there is one.
const QList<QByteArray> sampleTexts = {
    "From: ann@example.org\nDate: Mon, 05 Jan 2026 10:00:00 +0000\nSubject: plain\n\nbody\n",
    "From: bob@example.org\nDate: Tue, 06 Jan 2026 11:30:00 +0000\nSubject: from lines\n\n"
    "From here on\n>From there\nFrom: not a header\n\n",
    "From: carl@example.org\nSubject: folded\nX-Long: one\n two\nTo: dora@example.org\n\n\n\n"
    "after empty lines\n",
    "Subject: no sender, no date\n\nlast line without an end",
    "From: eve@example.org\nDate: Wed, 07 Jan 2026 23:59:59 +0100\nSubject: last\n\nbye\n",
};

QString sourceDirectory()
{
    // The macro has to be defined by the build as a string literal, since QStringLiteral works
    // only on literals.
    return QStringLiteral(QUILLON_SOURCE_DIR);
}

struct Output
{
    // Stays false when the program did not start, crashed or ran out of time; the other fields
    // then keep their defaults and say nothing about the program.
    bool ran = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Output run(const QString &program, const QStringList &arguments, const QString &inputFile = {})
{
    QProcess process;
    // With an input file the child reads it as standard input, which is how formail gets its
    // folder.
    if (!inputFile.isEmpty())
        process.setStandardInputFile(inputFile);
    process.start(program, arguments);
    Output output;
    // waitForFinished() also returns false when the program could not be started, so that case and
    // a run of more than 60 seconds end here alike, with ran still false.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return output;
    output.ran = true;
    output.exitCode = process.exitCode();
    output.out = process.readAllStandardOutput();
    output.err = process.readAllStandardError();
    return output;
}

// How a folder of this library's came to be.
enum class History {
    OneSave, // appended to an empty folder and saved once
    TwoSaves, // the second save appends to a folder that ends in an empty line
    Purged, // two saves, then the second and fourth message purged
};

// Returns false as soon as a load, save or purge fails. The callers pass a path where no file
// exists yet, so the first load() has to succeed on a missing folder.
bool writeFolder(const QString &path, History history)
{
    MBox box;
    if (!box.load(path))
        return false;
    // With two saves, messages 0 and 1 go into the first and 2, 3 and 4 into the second.
    const qsizetype firstSave = history == History::OneSave ? sampleTexts.size() : 2;
    for (qsizetype i = 0; i < firstSave; ++i)
        box.appendMessage(makeMessage(sampleTexts.at(i)));
    if (!box.save())
        return false;
    if (history == History::OneSave)
        return true;
    // A new MBox makes the second save start from what is on disk, not from the state the first
    // object still holds.
    MBox again;
    if (!again.load(path))
        return false;
    for (qsizetype i = firstSave; i < sampleTexts.size(); ++i)
        again.appendMessage(makeMessage(sampleTexts.at(i)));
    if (!again.save())
        return false;
    if (history == History::TwoSaves)
        return true;
    MBox purging;
    // Indexes 1 and 3 take one message from each save and leave 0, 2 and 4, so every remaining
    // message has had a neighbour removed.
    return purging.load(path) && purging.purge({purging.entries().at(1), purging.entries().at(3)});
}

// The folder as this library lists it: separator line less "From " and the
// line feed, header block without the separator line, and the stored bytes
// from each separator line to the next.
struct Listed
{
    QList<QByteArray> fromLines;
    QList<QByteArray> headerBlocks;
    QList<QByteArray> stored;
    // Only the first line of the first Subject header, without its name and line feed.
    QList<QByteArray> subjects;
};

// The four lists run in parallel, one item per entry in folder order. If the load fails they are
// all empty, which the callers notice by comparing a list's size with the expected count.
Listed listFolder(const QString &path)
{
    Listed listed;
    MBox box;
    if (!box.load(path))
        return listed;
    const QByteArray bytes = fileBytes(path);
    const Entries entries = box.entries();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QByteArray headers = box.readMessageHeaders(entries.at(i));
        // For "From x\nSubject: s\n" the line feed is at 6, so separatorEnd is 7; left(6).mid(5)
        // gives "x" and mid(7) gives the header block.
        const qsizetype separatorEnd = headers.indexOf('\n') + 1;
        listed.fromLines.append(headers.left(separatorEnd - 1).mid(5));
        listed.headerBlocks.append(headers.mid(separatorEnd));
        const qsizetype begin = qsizetype(entries.at(i).messageOffset());
        // The last message has no following separator line, so it runs to the end of the file.
        // Empty lines between messages therefore count towards the message before them.
        const qsizetype end
            = i + 1 < entries.size() ? qsizetype(entries.at(i + 1).messageOffset()) : bytes.size();
        listed.stored.append(bytes.mid(begin, end - begin));
        // The match begins at the line feed before the header and is 10 bytes long, so the value
        // starts at subject + 10. The search for the end starts at subject + 1, or it would find
        // that same line feed again.
        const qsizetype subject = headers.indexOf("\nSubject: ");
        listed.subjects.append(
            headers.mid(subject + 10, headers.indexOf('\n', subject + 1) - subject - 10));
    }
    return listed;
}

// Returns an empty string unless python3 is found and can import mailbox, so callers need one test
// to decide whether to skip.
QString pythonProgram()
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        return {};
    const Output check = run(python, {QStringLiteral("-c"), QStringLiteral("import mailbox")});
    return check.ran && check.exitCode == 0 ? python : QString();
}

// The tests call this script in two modes: "read" with a folder, which prints a JSON array with
// one object per message and base64 fields, and "write" with a folder followed by message files.
QString pythonScript()
{
    return sourceDirectory() + QStringLiteral("/tests/tst_peers.py");
}

} // namespace

// QFETCH and addColumn pass values through Qt's meta-type system, which has to know the enum. The
// macro must stand at global scope, hence after the unnamed namespace is closed.
Q_DECLARE_METATYPE(History)

class tst_Peers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void pythonReadsOurFolders_data();
    void pythonReadsOurFolders();
    void weReadPythonsFolders_data();
    void weReadPythonsFolders();
    void mailutilsCountOurMessages_data();
    void mailutilsCountOurMessages();
    void formailSplitsOurFolders_data();
    void formailSplitsOurFolders();
    void gitFormatPatchLoadsOneEntryPerCommit();
    void purgeKeepsWhatAPeerAppended_data();
    void purgeKeepsWhatAPeerAppended();

private:
    // Not a slot, so QTest does not run it as a test of its own.
    void addHistoryRows();
    // Usable only once init() has run. QTest calls the _data functions before init(), so they must
    // not use it.
    QString path(const QString &name) const { return dir->filePath(name); }
    std::unique_ptr<QTemporaryDir> dir;
};

// QTest calls this before each data row, not just once per test function. Assigning the new
// directory destroys the previous QTemporaryDir, which removes its files.
void tst_Peers::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

// The counts follow from sampleTexts and writeFolder(): five texts, less the two purged ones in
// the last row. They are written out so that a message lost by both sides still fails the test.
void tst_Peers::addHistoryRows()
{
    QTest::addColumn<History>("history");
    QTest::addColumn<int>("count");
    QTest::newRow("one save") << History::OneSave << 5;
    QTest::newRow("two saves") << History::TwoSaves << 5;
    QTest::newRow("purged") << History::Purged << 3;
}

void tst_Peers::pythonReadsOurFolders_data()
{
    addHistoryRows();
}

// Python's mailbox.mbox finds the same messages in our folders, with the same
// From lines and header blocks.
void tst_Peers::pythonReadsOurFolders()
{
    QFETCH(History, history);
    QFETCH(int, count);
    const QString python = pythonProgram();
    if (python.isEmpty())
        QSKIP("python3 with its mailbox module is not installed");
    QVERIFY(writeFolder(path("box"), history));
    const Listed ours = listFolder(path("box"));
    QCOMPARE(ours.headerBlocks.size(), count);

    const Output output = run(python, {pythonScript(), QStringLiteral("read"), path("box")});
    QVERIFY2(output.ran && output.exitCode == 0, output.err.constData());
    // Output that is not a JSON array becomes an empty array here, so the size check below reports
    // it. That check also keeps the at(i) calls in range.
    const QJsonArray messages = QJsonDocument::fromJson(output.out).array();
    QCOMPARE(messages.size(), count);
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const QJsonObject message = messages.at(i).toObject();
        // The script sends the bytes as base64, because a JSON string holds text and could not
        // carry arbitrary bytes unchanged.
        const auto field = [&](const char *name) {
            return QByteArray::fromBase64(message.value(QLatin1String(name)).toString().toLatin1());
        };
        QCOMPARE(field("from"), ours.fromLines.at(i));
        QCOMPARE(field("headers"), ours.headerBlocks.at(i));
    }
}

void tst_Peers::weReadPythonsFolders_data()
{
    QTest::addColumn<QList<QByteArray>>("written");
    QTest::addColumn<QList<QByteArray>>("read");

    // Python ends a message without a final line feed with one. It quotes
    // only "From " lines and leaves ">From " as it is, so a line that began
    // with ">From " comes back with one ">" less here.
    QList<QByteArray> expected = sampleTexts;
    // "From here on" in the same text needs no change: Python writes it as ">From here on", and
    // reading takes the ">" off again.
    expected[1].replace("\n>From there", "\nFrom there");
    expected[3] += '\n';
    QTest::newRow("sample messages") << sampleTexts << expected;
    // A text that starts with its own "From " line has that line used as the separator, so it is
    // not part of the message read back.
    QTest::newRow("with From lines of their own")
        << QList<QByteArray>({"From x@example.org Mon Jan 05 10:00:00 2026\nSubject: own\n\nA\n",
                              "From MAILER-DAEMON Tue Jan 06 11:00:00 2026\nSubject: b\n\nB\n"})
        << QList<QByteArray>({"Subject: own\n\nA\n", "Subject: b\n\nB\n"});
}

// This library reads the folders that Python's mailbox.mbox writes with the
// message texts that were given to it.
void tst_Peers::weReadPythonsFolders()
{
    QFETCH(QList<QByteArray>, written);
    QFETCH(QList<QByteArray>, read);
    const QString python = pythonProgram();
    if (python.isEmpty())
        QSKIP("python3 with its mailbox module is not installed");
    // The script receives the files in list order, which fixes the order of messages in the folder
    // and thus the order compared at the end.
    QStringList arguments = {pythonScript(), QStringLiteral("write"), path("box")};
    for (qsizetype i = 0; i < written.size(); ++i) {
        const QString file = path(QStringLiteral("message%1").arg(i));
        QVERIFY(writeBytes(file, written.at(i)));
        arguments.append(file);
    }
    const Output output = run(python, arguments);
    QVERIFY2(output.ran && output.exitCode == 0, output.err.constData());

    MBox box;
    QVERIFY(box.load(path("box")));
    QList<QByteArray> texts;
    for (const MBoxEntry &entry : box.entries())
        texts.append(box.readRawMessage(entry));
    QCOMPARE(texts, read);
}

void tst_Peers::mailutilsCountOurMessages_data()
{
    addHistoryRows();
}

// GNU Mailutils counts the same messages in our folders and sees the same subjects.
void tst_Peers::mailutilsCountOurMessages()
{
    QFETCH(History, history);
    QFETCH(int, count);
    const QString frm = QStandardPaths::findExecutable(QStringLiteral("frm"));
    const QString messages = QStandardPaths::findExecutable(QStringLiteral("messages"));
    if (frm.isEmpty() || messages.isEmpty())
        QSKIP("GNU Mailutils (frm, messages) is not installed");
    QVERIFY(writeFolder(path("box"), history));
    const Listed ours = listFolder(path("box"));
    QCOMPARE(ours.subjects.size(), count);

    const Output counted = run(messages, {QStringLiteral("-q"), path("box")});
    QVERIFY2(counted.ran && counted.exitCode == 0, counted.err.constData());
    // toInt() gives 0 for anything that is not a plain number, so unexpected output fails against
    // the count.
    QCOMPARE(counted.out.trimmed().toInt(), count);

    // frm's exit code tells whether there is unread mail, not whether it worked.
    const Output listed = run(
        frm, {QStringLiteral("-n"), QStringLiteral("-f"), QStringLiteral("subject"), path("box")});
    QVERIFY2(listed.ran && listed.err.isEmpty(), listed.err.constData());
    QList<QByteArray> subjects;
    for (const QByteArray &line : listed.out.split('\n')) {
        // The split leaves an empty item after the final line feed. From a line such as
        // "1:\tplain" the text after the first ":\t" is kept, here "plain".
        if (!line.isEmpty())
            subjects.append(line.mid(line.indexOf(":\t") + 2));
    }
    QCOMPARE(subjects, ours.subjects);
}

void tst_Peers::formailSplitsOurFolders_data()
{
    addHistoryRows();
}

// formail -s splits our folders at the same places: each message it hands on
// is the stored bytes from one separator line to the next.
void tst_Peers::formailSplitsOurFolders()
{
    QFETCH(History, history);
    QFETCH(int, count);
    const QString formail = QStandardPaths::findExecutable(QStringLiteral("formail"));
    if (formail.isEmpty())
        QSKIP("formail (procmail) is not installed");
    QVERIFY(writeFolder(path("box"), history));
    const Listed ours = listFolder(path("box"));
    QCOMPARE(ours.stored.size(), count);

    const QString parts = path("parts");
    QVERIFY(QDir().mkdir(parts));
    // formail starts the command once per message, with the message as standard input and its
    // number in FILENO. The argument after the script text becomes $0, so the directory reaches
    // the shell without being quoted into the script.
    const Output output = run(formail,
                              {QStringLiteral("-s"), QStringLiteral("sh"), QStringLiteral("-c"),
                               QStringLiteral("cat > \"$0/$FILENO\""), parts},
                              path("box"));
    QVERIFY2(output.ran && output.exitCode == 0, output.err.constData());
    QList<QByteArray> split;
    // FILENO is zero-padded, 000 and up by default, so sorting by name gives the order of the
    // messages.
    const QStringList names = QDir(parts).entryList(QDir::Files, QDir::Name);
    for (const QString &name : names)
        split.append(fileBytes(parts + QLatin1Char('/') + name));
    QCOMPARE(split, ours.stored);
}

// A folder written by git format-patch of this repository's own history loads
// with one entry per commit, in order.
void tst_Peers::gitFormatPatchLoadsOneEntryPerCommit()
{
    const QString git = QStandardPaths::findExecutable(QStringLiteral("git"));
    if (git.isEmpty())
        QSKIP("git is not installed");
    // Makes git work on the source tree whatever directory the test is started from.
    const QStringList inSource = {QStringLiteral("-C"), sourceDirectory()};
    const Output checkout = run(git, inSource + QStringList {"rev-parse", "--verify", "HEAD"});
    if (!checkout.ran || checkout.exitCode != 0)
        QSKIP("the source tree is not a git checkout with commits");

    // format-patch leaves out merge commits, so they must be left out of the count too; otherwise
    // a history with merges would give fewer entries than expected.
    const Output counted
        = run(git, inSource + QStringList {"rev-list", "--count", "--no-merges", "-20", "HEAD"});
    QVERIFY2(counted.ran && counted.exitCode == 0, counted.err.constData());
    const int commits = counted.out.trimmed().toInt();
    QVERIFY(commits > 0);
    const Output patches
        = run(git, inSource + QStringList {"format-patch", "--stdout", "-20", "HEAD"});
    QVERIFY2(patches.ran && patches.exitCode == 0, patches.err.constData());
    QVERIFY(writeBytes(path("patches"), patches.out));

    MBox box;
    QVERIFY(box.load(path("patches")));
    const Entries entries = box.entries();
    QCOMPARE(entries.size(), commits);
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QByteArray headers = box.readMessageHeaders(entries.at(i));
        // With more than one patch git numbers them, padded to the width of the total.
        const QByteArray total = QByteArray::number(commits);
        // With 12 commits the entry at index 2 must contain "[PATCH 03/12] ". As the number comes
        // from the position in the folder, this checks the order as well as the count.
        const QByteArray numbered = commits == 1 ? QByteArray("\nSubject: [PATCH] ")
                                                 : "\nSubject: [PATCH "
                + QByteArray::number(i + 1).rightJustified(total.size(), '0') + '/' + total + "] ";
        QVERIFY2(headers.contains(numbered), headers.constData());
    }
}

void tst_Peers::purgeKeepsWhatAPeerAppended_data()
{
    QTest::addColumn<bool>("byPython");
    QTest::addColumn<bool>("purgeAll");
    QTest::newRow("Python's mailbox, the last message purged") << true << false;
    QTest::newRow("Python's mailbox, every message purged") << true << true;
    QTest::newRow("a shell append, the last message purged") << false << false;
    QTest::newRow("a shell append, every message purged") << false << true;
}

// Another program appends under its lock after our load; our purge of the
// last or of every message of ours keeps its message, and Python's mailbox
// reads the folder afterwards with exactly the messages that should remain.
void tst_Peers::purgeKeepsWhatAPeerAppended()
{
    QFETCH(bool, byPython);
    QFETCH(bool, purgeAll);
    const QString python = pythonProgram();
    if (python.isEmpty())
        QSKIP("python3 with its mailbox module is not installed");
    QVERIFY(writeFolder(path("box"), History::OneSave));
    MBox box;
    QVERIFY(box.load(path("box")));
    // Taken before the other program writes, so neither these entries nor the loaded box include
    // the appended message.
    const Entries entries = box.entries();

    const QByteArray appended
        = "From: zoe@example.org\nSubject: appended meanwhile\n\nby another program\n";
    if (byPython) {
        QVERIFY(writeBytes(path("message"), appended));
        const Output output
            = run(python, {pythonScript(), QStringLiteral("write"), path("box"), path("message")});
        QVERIFY2(output.ran && output.exitCode == 0, output.err.constData());
    } else {
        // The QFile is local to this branch; leaving the branch closes it and flushes the bytes,
        // which must be on disk before purge() runs.
        QFile folder(path("box"));
        QVERIFY(folder.open(QIODevice::Append));
        // The separator line follows an empty line, and the extra line feed at the end is the
        // empty line after the message. Neither belongs to the text, so the message must read back
        // as exactly the appended bytes.
        QVERIFY(folder.write("\nFrom zoe@example.org Fri Jan 09 09:00:00 2026\n" + appended + '\n')
                > 0);
    }

    const Entries named = purgeAll ? entries : Entries {entries.constLast()};
    QVERIFY(box.purge(named));

    const Output output = run(python, {pythonScript(), QStringLiteral("read"), path("box")});
    QVERIFY2(output.ran && output.exitCode == 0, output.err.constData());
    const QJsonArray messages = QJsonDocument::fromJson(output.out).array();
    // Purging everything leaves only the appended message, one in all; purging the last leaves
    // four samples and the appended one, five in all.
    QList<QByteArray> expected = sampleTexts.mid(0, purgeAll ? 0 : sampleTexts.size() - 1);
    expected.append(appended);
    QCOMPARE(messages.size(), expected.size());
    const QByteArray last = QByteArray::fromBase64(
        messages.last().toObject().value(QLatin1String("text")).toString().toLatin1());
    QCOMPARE(last, appended);

    // A fresh object reads the folder from disk, so the result does not depend on what box
    // remembers after its purge.
    MBox reloaded;
    QVERIFY(reloaded.load(path("box")));
    QCOMPARE(reloaded.entries().size(), expected.size());
    QCOMPARE(reloaded.readRawMessage(reloaded.entries().constLast()), appended);
}

// The tests need only files and child processes, so an application object without a GUI is enough
// and no display is required. The moc file is included below because the Q_OBJECT class is
// declared in a source file.
QTEST_GUILESS_MAIN(tst_Peers)
#include "tst_peers.moc"
