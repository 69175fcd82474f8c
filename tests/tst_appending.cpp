/*
 * Appends messages to an MBox, saves it and compares the folder's bytes with the expected
 * separator lines, texts and closing line feeds. appendMessage() keeps a message pending and
 * returns the entry for its place; save() then writes what is pending to the folder itself or,
 * with the folder's content before it, to a new file. The folder is "box" in a fresh directory
 * from init(), and load() accepts it before it exists. Several tests load the result into a second
 * MBox, so that the answer comes from the disk and not from what the first one remembers. The
 * later tests make a save fail and check that files and pending messages come through unchanged.
 */
#include "logcapture.h"
#include "testfiles.h"

#include <quillon/mbox.h>

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace Quillon;

namespace {

// The separator line expected for textA, made from that text's sender and date; 46 bytes with its
// line feed, as is sepB.
const QByteArray sepA = "From ann@example.org Mon Jan 05 10:00:00 2026\n";
// 63 bytes, ending in a line feed, so one more is enough to close it with an empty line.
const QByteArray textA = "From: ann@example.org\nDate: Mon, 05 Jan 2026 10:00:00 +0000\n\nA\n";
const QByteArray sepB = "From bob@example.org Tue Jan 06 11:30:00 2026\n";
// 67 bytes without a final line feed, the case in which the folder has to supply two.
const QByteArray textB = "From: bob@example.org\nDate: Tue, 06 Jan 2026 11:30:00 +0000\n\nno end";

// Runs a block with the current directory changed, restoring it afterwards.
class CurrentDirectoryGuard
{
public:
    explicit CurrentDirectoryGuard(const QString &path) { QDir::setCurrent(path); }
    ~CurrentDirectoryGuard() { QDir::setCurrent(saved); }

private:
    // Initialized before the constructor's body runs, so it holds the directory from before the
    // change.
    QString saved = QDir::currentPath();
};

// Limits the size of files this process may write, as a full disk or quota would.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        // The default action of SIGXFSZ ends the process. With the signal ignored, a write beyond
        // the limit fails with EFBIG instead, which the code under test can report.
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        // Only the soft limit is lowered. An unprivileged process could not raise the hard limit
        // again, and the destructor could not undo it.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        // The limit goes back before the signal handler does, so at no moment is the low limit in
        // force together with a handler that may end the process.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
    }

private:
    rlimit saved {};
    void (*previousHandler)(int) = nullptr;
};

} // namespace

class tst_Appending : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row, so no row sees
    // the files of another.
    void init();
    void appendToEmptyFile();
    void appendToNonEmptyFile();
    void twoAppendsInARow();
    void lineFeedBeforeFirstFollowsTheFileAtTheSave_data();
    void lineFeedBeforeFirstFollowsTheFileAtTheSave();
    void appendedEntriesNameWhereTheSaveLeavesThem_data();
    void appendedEntriesNameWhereTheSaveLeavesThem();
    void quotedLinesAreCounted();
    void bodyReadsBackAsAppended_data();
    void bodyReadsBackAsAppended();
    void emptyMessageIsIgnored_data();
    void emptyMessageIsIgnored();
    void pendingMessagesReadTheSameBeforeAndAfterSave();
    void pendingReadPastTheBuffer();
    void loadAfterSaveSizes();
    void saveToOwnFileByAnyName_data();
    void saveToOwnFileByAnyName();
    void saveToAnotherFile();
    void saveToAnotherFileAsUrl();
    void saveToAnExistingFileFails();
    void saveWithNothingPending();
    void readOnlyMailboxKeepsMessagesPending();
    void neverLoadedMailboxCannotSave();
    void saveReleasesTheCallersLock();
    void failedWriteLeavesNothingBehind_data();
    void failedWriteLeavesNothingBehind();
    void saveRefusesALinkAtTheTarget_data();
    void saveRefusesALinkAtTheTarget();
    void copyOfAFolderThatIsNoRegularFileFails();

private:
    std::unique_ptr<QTemporaryDir> dir;
    QString path(const QString &name) const { return dir->filePath(name); }
};

void tst_Appending::init()
{
    // The assignment also destroys the directory of the test before, and its files with it.
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void tst_Appending::appendToEmptyFile()
{
    MBox box;
    QVERIFY(box.load(path("box")));
    const MBoxEntry entry = box.appendMessage(makeMessage(textA));
    QCOMPARE(entry.messageOffset(), quint64(0));
    QCOMPARE(entry.separatorSize(), quint64(sepA.size()));
    QCOMPARE(entry.messageSize(), quint64(textA.size()));
    QVERIFY(box.save());
    // An empty folder gets no line feed in front of the first separator: 46 + 63 + 1 = 110 bytes.
    QCOMPARE(fileBytes(path("box")), sepA + textA + "\n");
}

void tst_Appending::appendToNonEmptyFile()
{
    // 46 + 5 = 51 bytes, already ending in an empty line. The new separator is still expected at
    // 52, after one more line feed.
    const QByteArray existing = sepB + "old\n\n";
    QVERIFY(writeBytes(path("box"), existing));
    MBox box;
    QVERIFY(box.load(path("box")));
    const MBoxEntry entry = box.appendMessage(makeMessage(textA));
    // One line feed before the first separator, whatever the file ends with.
    QCOMPARE(entry.messageOffset(), quint64(existing.size() + 1));
    QVERIFY(box.save());
    QCOMPARE(fileBytes(path("box")), existing + "\n" + sepA + textA + "\n");
    // The file now holds three line feeds after "old", but the one set before the next separator
    // is not part of the old message's text.
    QCOMPARE(box.readRawMessage(box.entries().first()), QByteArray("old\n\n"));
}

void tst_Appending::twoAppendsInARow()
{
    MBox box;
    QVERIFY(box.load(path("box")));
    // The offsets work out as 0 for the first, 0 + 46 + 67 + 2 = 115 for the second and 115 + 46 +
    // 63 + 1 = 225 for the third.
    const MBoxEntry first = box.appendMessage(makeMessage(textB));
    const MBoxEntry second = box.appendMessage(makeMessage(textA));
    // A text without a final line feed is closed by two.
    QCOMPARE(second.messageOffset(),
             first.messageOffset() + first.separatorSize() + first.messageSize() + 2);
    const MBoxEntry third = box.appendMessage(makeMessage(textB));
    QCOMPARE(third.messageOffset(),
             second.messageOffset() + second.separatorSize() + second.messageSize() + 1);
    // Pending messages are listed in the order of their appending, before any save.
    QCOMPARE(box.entries(), (QList<MBoxEntry> {first, second, third}));
    QVERIFY(box.save());
    QCOMPARE(fileBytes(path("box")),
             sepB + textB + "\n\n" + sepA + textA + "\n" + sepB + textB + "\n\n");
}

void tst_Appending::lineFeedBeforeFirstFollowsTheFileAtTheSave_data()
{
    QTest::addColumn<QByteArray>("atLoad");
    QTest::addColumn<QByteArray>("atSave"); // what another program left before the save
    QTest::addColumn<QByteArray>("expected");
    // The append counted on 51 bytes and a line feed before the separator. Kept at the save, that
    // line feed would put an empty line at the start of the file.
    QTest::newRow("emptied since the append")
        << QByteArray(sepB + "old\n\n") << QByteArray() << QByteArray(sepA + textA + "\n");
    // The reverse case: at the append the folder was empty and no line feed was needed, but now
    // the separator would run on from "theirs" without two.
    QTest::newRow("written to since the append, no final line feed")
        << QByteArray() << QByteArray(sepB + "theirs")
        << QByteArray(sepB + "theirs\n\n" + sepA + textA + "\n");
    QTest::newRow("no final line feed at the load and at the save")
        << QByteArray(sepB + "old") << QByteArray(sepB + "old")
        << QByteArray(sepB + "old\n\n" + sepA + textA + "\n");
}

// The line feeds that set the first pending message apart are chosen again
// against the file as the save finds it: another program may have emptied
// it, or written into it, since the message was appended. A last line
// without a line feed gets two, so that an empty line comes before the
// separator line.
void tst_Appending::lineFeedBeforeFirstFollowsTheFileAtTheSave()
{
    QFETCH(QByteArray, atLoad);
    QFETCH(QByteArray, atSave);
    QFETCH(QByteArray, expected);
    QVERIFY(writeBytes(path("box"), atLoad));
    MBox box;
    QVERIFY(box.load(path("box")));
    QVERIFY(box.appendMessage(makeMessage(textA)).isValid());
    // Stands in for the other program. The box holds no lock here and is not told of the change.
    QVERIFY(writeBytes(path("box"), atSave));
    QVERIFY(box.save());
    QCOMPARE(fileBytes(path("box")), expected);
    // The box's own entry has to move with the text. In the second row it was appended at 0 and is
    // saved at 46 + 6 + 2 = 54.
    QCOMPARE(box.readRawMessage(box.entries().constLast()), textA);
    MBox reloaded;
    QVERIFY(reloaded.load(path("box")));
    // Without its separator set apart by an empty line, the new message could be taken for part of
    // the one before, and the count would be too low.
    QCOMPARE(reloaded.entries().size(), atSave.isEmpty() ? 1 : 2);
    QCOMPARE(reloaded.readRawMessage(reloaded.entries().constLast()), textA);
}

void tst_Appending::appendedEntriesNameWhereTheSaveLeavesThem_data()
{
    QTest::addColumn<QByteArray>("atLoad");
    QTest::addColumn<int>("perSave");
    QTest::addColumn<bool>("callerLocks");
    QTest::addColumn<bool>("readBetween"); // reads every saved message after each save
    QTest::newRow("empty folder, one a save") << QByteArray() << 1 << false << false;
    QTest::newRow("empty folder, one a save, read between") << QByteArray() << 1 << false << true;
    QTest::newRow("empty folder, three a save") << QByteArray() << 3 << false << false;
    QTest::newRow("empty folder, under the caller's lock") << QByteArray() << 1 << true << true;
    QTest::newRow("folder with a message") << QByteArray(sepB + "old\n\n") << 1 << false << false;
    // These 49 bytes need two line feeds, so the first append already has to name offset 51 for
    // the reload to find its message there.
    QTest::newRow("folder without a final line feed")
        << QByteArray(sepB + "old") << 2 << false << true;
}

// Forty messages saved in rounds: the entry that each append returned names
// where the save put its message, whether or not the file was read between
// the saves: it reads the message back, and a new load finds each message
// at its entry's place.
void tst_Appending::appendedEntriesNameWhereTheSaveLeavesThem()
{
    QFETCH(QByteArray, atLoad);
    QFETCH(int, perSave);
    QFETCH(bool, callerLocks);
    QFETCH(bool, readBetween);
    QVERIFY(writeBytes(path("box"), atLoad));
    MBox box;
    QVERIFY(box.load(path("box")));
    // Only the first save runs under this lock, because a save gives the caller's lock back. The
    // later rounds have to manage without it.
    if (callerLocks)
        QVERIFY(box.lock());
    QList<QPair<MBoxEntry, QByteArray>> appended;
    for (int number = 0; number < 40; ++number) {
        // Every third text, beginning with number 0, lacks its final line feed, so messages closed
        // by one and by two line feeds alternate and an error of one byte in an offset would add
        // up over the rounds.
        const QByteArray text = "From: n" + QByteArray::number(number)
            + "@example.org\nDate: Mon, 05 Jan 2026 10:00:00 +0000\n\nmessage "
            + QByteArray::number(number) + (number % 3 == 0 ? "" : "\n");
        const MBoxEntry entry = box.appendMessage(makeMessage(text));
        QVERIFY(entry.isValid());
        appended.append({entry, text});
        // With three a save, the last round here ends at number 38, and number 39 is left pending
        // for the save after the loop. With one or two a save, that last save has nothing to
        // write.
        if ((number + 1) % perSave != 0)
            continue;
        QVERIFY2(box.save(), qPrintable(box.errorString()));
        if (!readBetween)
            continue;
        // Once saved, a text reads back as the file holds it: with the line
        // feeds that end it there, which a new load gives too.
        for (const auto &[saved, savedText] : std::as_const(appended))
            QVERIFY2(box.readRawMessage(saved).startsWith(savedText), savedText.constData());
    }
    QVERIFY(box.save());
    box.unlock();
    MBox reloaded;
    QVERIFY(reloaded.load(path("box")));
    const QList<MBoxEntry> entries = reloaded.entries();
    QCOMPARE(entries.size(), appended.size() + (atLoad.isEmpty() ? 0 : 1));
    for (qsizetype i = 0; i < appended.size(); ++i) {
        // Counts from the end, which steps over the message that was in the folder at the load, if
        // there was one.
        const MBoxEntry &found = entries.at(entries.size() - appended.size() + i);
        QCOMPARE(found.messageOffset(), appended.at(i).first.messageOffset());
        // Both sides read the same saved bytes, so they must agree exactly, closing line feeds
        // included. The comparison with the appended text below can only be of its start.
        QCOMPARE(reloaded.readRawMessage(found), box.readRawMessage(appended.at(i).first));
        QVERIFY(reloaded.readRawMessage(found).startsWith(appended.at(i).second));
    }
}

void tst_Appending::quotedLinesAreCounted()
{
    MBox box;
    QVERIFY(box.load(path("box")));
    const QByteArray text = "Subject: q\n\nFrom here\n>From there\n";
    const MBoxEntry entry = box.appendMessage(makeMessage(text));
    // The size is that of the stored form: 34 bytes of text and one '>' for each of the two From
    // lines, 36 in all. Reading takes the two off again, before the save as well as after it.
    QCOMPARE(entry.messageSize(), quint64(text.size() + 2));
    QCOMPARE(box.readRawMessage(entry), text);
    QVERIFY(box.save());
    // Only the end is compared, since this text has no sender or date from which the test could
    // spell out the separator line.
    QVERIFY(fileBytes(path("box")).endsWith("\n>From here\n>>From there\n\n"));
    QCOMPARE(box.readRawMessage(entry), text);
}

// Quoting and its undoing must be each other's inverse, or a saved message
// reads back with a '>' of the folder's own left in its text.
void tst_Appending::bodyReadsBackAsAppended_data()
{
    QTest::addColumn<QByteArray>("body");
    // The '>' belongs to a line of its own. It must not be taken for a quote of the From line
    // after it, neither when quoting nor when reading back.
    QTest::newRow("From after a line of '>' alone") << QByteArray(">\nFrom kept\n");
    QTest::newRow("quoted From after a line of '>' alone") << QByteArray(">>\n>From kept\n");
    QTest::newRow("From after two lines of '>' alone") << QByteArray(">\n>\nFrom kept\n");
    // "From " takes up the very last five bytes, so a search that stops one byte early would leave
    // this line unquoted.
    QTest::newRow("From ending the text") << QByteArray("a\n>From ");
}

void tst_Appending::bodyReadsBackAsAppended()
{
    QFETCH(QByteArray, body);
    const QByteArray text = "Subject: q\n\n" + body;
    {
        // The block ends this box before the reload, so the text read back can come only from the
        // file.
        MBox box;
        QVERIFY(box.load(path("box")));
        box.appendMessage(makeMessage(text));
        QVERIFY(box.save());
    }
    MBox reloaded;
    QVERIFY(reloaded.load(path("box")));
    QCOMPARE(reloaded.entries().size(), 1);
    const QByteArray back = reloaded.readRawMessage(reloaded.entries().first());
    // The folder's closing line feeds may follow the text, so only its start is compared.
    QVERIFY2(back.startsWith(text), back.constData());
}

void tst_Appending::emptyMessageIsIgnored_data()
{
    QTest::addColumn<bool>("null");
    QTest::newRow("empty message") << false;
    QTest::newRow("null pointer") << true;
}

void tst_Appending::emptyMessageIsIgnored()
{
    QFETCH(bool, null);
    MBox box;
    QVERIFY(box.load(path("box")));
    LogCapture log;
    // A null pointer and a message without content take the same path: an invalid entry, one log
    // line and nothing pending.
    const MBoxEntry entry
        = box.appendMessage(null ? Vellum::Message::Ptr() : std::make_shared<Vellum::Message>());

    QVERIFY(!entry.isValid());
    QCOMPARE(box.error(), MBox::EmptyMessageError);
    QVERIFY(box.entries().isEmpty());
    QCOMPARE(log.messages,
             QStringList(
                 QStringLiteral("Message added to folder ` \"%1\" ' contains no data. Ignoring it.")
                     .arg(path("box"))));
    // The refused message does not make the next save fail. The size is 0 for an absent file too,
    // so the check after this holds whether or not the folder was created.
    QVERIFY(box.save());
    QCOMPARE(QFileInfo(path("box")).size(), 0);
}

void tst_Appending::pendingMessagesReadTheSameBeforeAndAfterSave()
{
    QVERIFY(writeBytes(path("box"), sepB + "old\n\n"));
    MBox box;
    QVERIFY(box.load(path("box")));
    const QByteArray plain = "Subject: a\n\nbody\n";
    const MBoxEntry first = box.appendMessage(makeMessage(plain));
    QCOMPARE(box.readRawMessage(first), plain);
    // A second append makes the pending data grow, and the entry handed out before must still find
    // its own text in it.
    const MBoxEntry second = box.appendMessage(makeMessage(textB));
    QCOMPARE(box.readRawMessage(first), plain);
    // A text without a final line feed is stored terminated and reads back so.
    QCOMPARE(box.readRawMessage(second), textB + "\n");
    // The headers come with the separator line in front and stop before the empty line that ends
    // them.
    QCOMPARE(box.readMessageHeaders(second),
             sepB + "From: bob@example.org\nDate: Tue, 06 Jan 2026 11:30:00 +0000\n");
    QVERIFY(box.save());
    QCOMPARE(box.readRawMessage(first), plain);
    QCOMPARE(box.readRawMessage(second), textB + "\n");

    MBox reloaded;
    QVERIFY(reloaded.load(path("box")));
    // The first entry is made from an offset alone and still has to equal the loaded one, so it is
    // the places that are compared here; sizes may differ after a load.
    QCOMPARE(reloaded.entries(), (QList<MBoxEntry> {MBoxEntry(0), first, second}));
    // The old last message now has the separating line feed as well.
    QCOMPARE(reloaded.readRawMessage(MBoxEntry(0)), QByteArray("old\n\n"));
}

void tst_Appending::pendingReadPastTheBuffer()
{
    MBox box;
    QVERIFY(box.load(path("box")));
    const MBoxEntry entry = box.appendMessage(makeMessage(textA));
    // One byte past the pending data: 0 + 46 + 63 + 1 = 110. Reading at 110 or at 111 must give
    // nothing instead of running off the end.
    const quint64 bufferEnd
        = entry.messageOffset() + entry.separatorSize() + entry.messageSize() + 1;
    QVERIFY(box.readRawMessage(MBoxEntry(bufferEnd)).isEmpty());
    QVERIFY(box.readRawMessage(MBoxEntry(bufferEnd + 1)).isEmpty());
    QVERIFY(box.readMessageHeaders(MBoxEntry(bufferEnd + 1)).isEmpty());
    // Reads that find nothing must not leave the folder locked either.
    QVERIFY(!box.locked());
}

void tst_Appending::loadAfterSaveSizes()
{
    MBox box;
    QVERIFY(box.load(path("box")));
    const MBoxEntry withLineFeed = box.appendMessage(makeMessage(textA));
    const MBoxEntry withoutLineFeed = box.appendMessage(makeMessage(textB));
    QVERIFY(box.save());

    MBox reloaded;
    QVERIFY(reloaded.load(path("box")));
    const QList<MBoxEntry> entries = reloaded.entries();
    QCOMPARE(entries.size(), 2);
    // The load leaves both closing line feeds out of the size, and one of them is textA's own: 62
    // bytes against 63 at the append. For textB both were added by the folder, so its 67 stay 67.
    QCOMPARE(entries.at(0).messageSize(), withLineFeed.messageSize() - 1);
    QCOMPARE(entries.at(1).messageSize(), withoutLineFeed.messageSize());
    QCOMPARE(entries.at(1).separatorSize(), withoutLineFeed.separatorSize());
}

// Qt Test fills the table before init() makes a row's directory, so the rows cannot name that
// directory themselves and carry a placeholder.
void tst_Appending::saveToOwnFileByAnyName_data()
{
    QTest::addColumn<QString>("loadName");
    QTest::addColumn<QString>("saveName");

    // %1 stands for the test's directory, which is also the current one.
    QTest::newRow("empty name") << "box"
                                << "";
    QTest::newRow("same relative name") << "box"
                                        << "box";
    QTest::newRow("relative with dot") << "box"
                                       << "./box";
    QTest::newRow("absolute after relative") << "box"
                                             << "%1/box";
    QTest::newRow("relative after absolute") << "%1/box"
                                             << "box";
    QTest::newRow("file url") << "box"
                              << "file://%1/box";
    QTest::newRow("unclean path") << "%1/box"
                                  << "%1/sub/../box";
}

void tst_Appending::saveToOwnFileByAnyName()
{
    QFETCH(QString, loadName);
    QFETCH(QString, saveName);
    // Makes the relative names in the table lead to the test's directory.
    CurrentDirectoryGuard guard(dir->path());
    // The path "sub/../box" can be resolved by the file system only if "sub" exists.
    QVERIFY(QDir(dir->path()).mkdir("sub"));
    const QString absolute = path("box");
    const auto expand = [&](QString name) {
        return name.replace(QLatin1String("%1"), dir->path());
    };

    MBox box;
    QVERIFY(box.load(expand(loadName)));
    box.appendMessage(makeMessage(textA));
    // arg() prints a warning for a string without a placeholder, so it is called only for names
    // that have one.
    QVERIFY(
        box.save(saveName.contains(QLatin1String("%1")) ? saveName.arg(dir->path()) : saveName));
    QCOMPARE(fileBytes(absolute), sepA + textA + "\n");
    // If a name were not recognized as the folder's own, the save would be treated as one to
    // another file, which fails where a file exists.
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files), QStringList("box"));
    // Saved, so nothing is pending any more: a second save writes nothing.
    QVERIFY(box.save());
    QCOMPARE(fileBytes(absolute), sepA + textA + "\n");
}

void tst_Appending::saveToAnotherFile()
{
    const QByteArray existing = sepB + "old\n\n";
    QVERIFY(writeBytes(path("box"), existing));
    // Group read without read for others is an unusual mode for a new file, so a copy that did not
    // take over the folder's permissions would most likely show.
    QFile::setPermissions(
        path("box"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    MBox box;
    QVERIFY(box.load(path("box")));
    box.appendMessage(makeMessage(textA));
    QVERIFY(box.save(path("copy")));
    QCOMPARE(fileBytes(path("copy")), existing + "\n" + sepA + textA + "\n");
    // Saving elsewhere leaves the folder itself as it was, and the message is not used up by it.
    QCOMPARE(fileBytes(path("box")), existing);
    QCOMPARE(QFile::permissions(path("copy")), QFile::permissions(path("box")));
    // Still pending for the own file.
    QVERIFY(box.save());
    QCOMPARE(fileBytes(path("box")), existing + "\n" + sepA + textA + "\n");
}

void tst_Appending::saveToAnotherFileAsUrl()
{
    MBox box;
    QVERIFY(box.load(path("box")));
    box.appendMessage(makeMessage(textA));
    QVERIFY(box.save(QUrl::fromLocalFile(path("copy")).toString()));
    QCOMPARE(fileBytes(path("copy")), sepA + textA + "\n");
}

void tst_Appending::saveToAnExistingFileFails()
{
    // A save under another name creates its file and never replaces one, even if what is there is
    // no mailbox.
    QVERIFY(writeBytes(path("other"), "keep me"));
    MBox box;
    QVERIFY(box.load(path("box")));
    box.appendMessage(makeMessage(textA));
    QVERIFY(!box.save(path("other")));
    QCOMPARE(fileBytes(path("other")), QByteArray("keep me"));
}

void tst_Appending::saveWithNothingPending()
{
    QVERIFY(writeBytes(path("box"), sepB + "old\n\n"));
    MBox box;
    QVERIFY(box.load(path("box")));
    // With nothing pending, a save to the own file succeeds and leaves no lock, while one to
    // another name still has to copy the whole folder.
    QVERIFY(box.save());
    QVERIFY(!box.locked());
    QVERIFY(box.save(path("copy")));
    QCOMPARE(fileBytes(path("copy")), fileBytes(path("box")));
}

void tst_Appending::readOnlyMailboxKeepsMessagesPending()
{
    MBox box;
    QVERIFY(box.load(path("box")));
    // Read-only bars writing to the folder itself. Appending and saving a copy still work, and
    // neither the refused save nor the copy drops the pending message.
    box.setReadOnly(true);
    const MBoxEntry entry = box.appendMessage(makeMessage(textA));
    QVERIFY(entry.isValid());
    QVERIFY(!box.save());
    QCOMPARE(QFileInfo(path("box")).size(), 0);
    QVERIFY(box.save(path("copy")));
    QCOMPARE(fileBytes(path("copy")), sepA + textA + "\n");
    box.setReadOnly(false);
    QVERIFY(box.save());
    QCOMPARE(fileBytes(path("box")), sepA + textA + "\n");
}

void tst_Appending::neverLoadedMailboxCannotSave()
{
    MBox box;
    // Appending works in memory and needs no file, but without a load there is no folder for the
    // save to write to.
    QVERIFY(box.appendMessage(makeMessage(textA)).isValid());
    QVERIFY(!box.save());
}

void tst_Appending::saveReleasesTheCallersLock()
{
    MBox box;
    QVERIFY(box.load(path("box")));
    box.appendMessage(makeMessage(textA));
    QVERIFY(box.lock());
    QVERIFY(box.save());
    // A caller that wants to go on under the lock after a save has to take it again.
    QVERIFY(!box.locked());
}

void tst_Appending::failedWriteLeavesNothingBehind_data()
{
    QTest::addColumn<int>("room");
    QTest::addColumn<int>("bodySize"); // of the second message
    // The folder has 51 bytes, so the limit is 61 and the write stops within the first new
    // separator line.
    QTest::newRow("ten bytes of room, small messages") << 10 << 100;
    QTest::newRow("ten bytes of room, 256 KiB") << 10 << 256 * 1024;
    // The limit is 51 + 4096 = 4147 bytes. The first message with its line feeds takes 111 and
    // fits; the second one runs into the limit, so a whole message has to be taken back too.
    QTest::newRow("a page of room, 256 KiB") << 4096 << 256 * 1024;
}

// Both saves run out of file space part way: the folder and the copy keep
// exactly their bytes, and the messages stay pending for a later save.
void tst_Appending::failedWriteLeavesNothingBehind()
{
    QFETCH(int, room);
    QFETCH(int, bodySize);
    const QByteArray existing = sepB + "old\n\n";
    QVERIFY(writeBytes(path("box"), existing));
    MBox box;
    QVERIFY(box.load(path("box")));
    const MBoxEntry first = box.appendMessage(makeMessage(textA));
    const QByteArray big = "Subject: big\n\n" + QByteArray(bodySize, 'x') + "\n";
    const MBoxEntry second = box.appendMessage(makeMessage(big));
    {
        // The limit holds for the whole process, so it covers just the two saves and is lifted
        // before the files are examined.
        FileSizeLimit limit(rlim_t(existing.size() + room));
        // Taken from strerror() so that the comparison holds in whatever language the system words
        // its errors.
        const QString tooLarge = QString::fromLocal8Bit(std::strerror(EFBIG));
        QVERIFY(!box.save());
        QVERIFY2(box.errorString().contains(tooLarge), qPrintable(box.errorString()));
        // The folder's 51 bytes fit into the copy, which then fails at the pending messages. The
        // unfinished copy must be removed.
        QVERIFY(!box.save(path("copy")));
        QVERIFY2(box.errorString().contains(tooLarge), qPrintable(box.errorString()));
    }
    QCOMPARE(fileBytes(path("box")), existing);
    QVERIFY(!QFileInfo::exists(path("copy")));
    QCOMPARE(box.readRawMessage(second), big);

    // The same box, with no new load or append, must be able to save both messages once there is
    // room.
    QVERIFY(box.save());
    MBox reloaded;
    QVERIFY(reloaded.load(path("box")));
    QCOMPARE(reloaded.entries(), (QList<MBoxEntry> {MBoxEntry(0), first, second}));
    QCOMPARE(reloaded.readRawMessage(first), textA);
    QCOMPARE(reloaded.readRawMessage(second), big);
}

void tst_Appending::saveRefusesALinkAtTheTarget_data()
{
    QTest::addColumn<QString>("linkTarget");
    QTest::addColumn<bool>("pending");
    QTest::newRow("link to another file") << "victim" << true;
    // Without pending messages the save is a plain copy, which must refuse the link just the same.
    QTest::newRow("link to another file, nothing pending") << "victim" << false;
    // Opening a dangling link for creation would normally create the file it names, so a check for
    // an existing target file alone would not catch this row.
    QTest::newRow("link to a missing file") << "missing" << true;
}

// A save under another name creates the file and never follows a link there:
// the file the link names is neither written, nor created, nor changed in mode.
void tst_Appending::saveRefusesALinkAtTheTarget()
{
    QFETCH(QString, linkTarget);
    QFETCH(bool, pending);
    QVERIFY(writeBytes(path("box"), sepB + "old\n\n"));
    QVERIFY(writeBytes(path("victim"), "keep me"));
    // The mode differs from that of the folder, so a save that passed the folder's permissions on
    // through the link would be noticed.
    QVERIFY(QFile::setPermissions(path("victim"), QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    const QFileDevice::Permissions victimMode = QFile::permissions(path("victim"));
    QVERIFY(QFile::link(path(linkTarget), path("copy")));

    MBox box;
    QVERIFY(box.load(path("box")));
    if (pending)
        box.appendMessage(makeMessage(textA));
    LogCapture log;
    QVERIFY(!box.save(path("copy")));
    QCOMPARE(box.error(), MBox::TargetExistsError);
    QCOMPARE(log.messages.size(), 1);
    QVERIFY2(
        log.messages.first().startsWith(QStringLiteral("Cannot create \"%1\"").arg(path("copy"))),
        qPrintable(log.messages.first()));

    // The link itself stays too: it is neither replaced by the copy nor removed when the save
    // fails.
    QCOMPARE(QFileInfo(path("copy")).symLinkTarget(), path(linkTarget));
    QCOMPARE(fileBytes(path("victim")), QByteArray("keep me"));
    QCOMPARE(QFile::permissions(path("victim")), victimMode);
    QVERIFY(!QFileInfo::exists(path("missing")));
}

// Copying reads the folder as it is now: one replaced by a FIFO since the
// load is refused at once, and no copy is left.
void tst_Appending::copyOfAFolderThatIsNoRegularFileFails()
{
    QVERIFY(writeBytes(path("box"), sepB + "old\n\n"));
    MBox box;
    QVERIFY(box.load(path("box")));
    box.appendMessage(makeMessage(textA));
    // mkfifo() fails on a name that is taken, so the folder has to go first.
    QVERIFY(QFile::remove(path("box")));
    QCOMPARE(::mkfifo(QFile::encodeName(path("box")).constData(), 0600), 0);

    LogCapture log;
    // A plain open of a FIFO for reading waits until someone opens it for writing. Nobody does
    // here, so a save that opened it that way would hang the test.
    QVERIFY(!box.save(path("copy")));
    QCOMPARE(box.error(), MBox::NotRegularFileError);
    QCOMPARE(log.messages,
             QStringList(
                 QStringLiteral("Cannot copy \"%1\" : it is not a regular file").arg(path("box"))));
    QVERIFY(!QFileInfo::exists(path("copy")));
}

// Runs the tests without a GUI application, so no display is needed. The moc file is included
// below because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_Appending)
#include "tst_appending.moc"
