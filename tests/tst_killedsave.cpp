// A save stopped at each of its changes to the files, as a kill at that
// instant leaves it, then another program's delivery, then the next load of
// the folder in another process: the delivered mail is kept whole, the
// save's messages are all there or none, none torn. A child process saves
// and dies at the change (tests/writerecorder.h), Python's mailbox (lock(),
// add(), flush()) or a shell's >> delivers, tst_faults_helper loads, and
// Python's mailbox reads the folder afterwards.

#include "folderbytes.h"
#include "helperprocess.h"
#include "pythonpeer.h"
#include "testfiles.h"
#include "writerecorder.h"
#include "writertext.h"

#include <quillon/mbox.h>

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <sys/stat.h>

namespace {

// 1 MiB of pending messages, many pages of the file. Long lines keep
// Python's reading of them short.
constexpr int saveCount = 16;
constexpr qsizetype saveMessageSize = 64 * 1024;
constexpr qsizetype saveLineSize = 2000;

// Loads the folder, appends the pending messages and saves, in this process.
bool savePending(const QString &folder)
{
    Quillon::MBox box;
    if (!box.load(folder))
        return false;
    for (int i = 0; i < saveCount; ++i) {
        if (!box.appendMessage(makeMessage(pendingText(i, saveMessageSize, saveLineSize)))
                 .isValid())
            return false;
    }
    return box.save();
}

bool loadFolder(const QString &folder)
{
    Quillon::MBox box;
    return box.load(folder);
}

// The number of the change in ops (from 1) after which the save's bytes are
// in the folder: its append, and the sync of the folder's data after it.
int appendOf(const QList<WriteOp> &ops)
{
    for (qsizetype i = 0; i < ops.size(); ++i) {
        if (ops.at(i).kind == WriteOp::Append)
            return int(i + 1);
    }
    return 0;
}

int dataSyncAfterAppend(const QList<WriteOp> &ops)
{
    const int append = appendOf(ops);
    for (qsizetype i = append; append > 0 && i < ops.size(); ++i) {
        if (ops.at(i).kind == WriteOp::SyncData && ops.at(i).inode == ops.at(append - 1).inode)
            return int(i + 1);
    }
    return 0;
}

qint64 sizeOf(const QString &path)
{
    struct stat status
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? qint64(status.st_size) : -1;
}

QByteArray messageText(const QByteArray &kind, int number, qsizetype size)
{
    const QByteArray name = kind + ' ' + QByteArray::number(number);
    QByteArray text = "Subject: " + name + "\nFrom: sender@example.org\n\n";
    const QByteArray line = name + " says something on this line\n";
    while (text.size() < size)
        text += line;
    return text;
}

const QByteArray deliverySeparator = "From delivery@example.org Tue Jan 06 11:00:00 2026\n";

QList<QByteArray> folderTexts()
{
    return {messageText("message", 0, 300), messageText("message", 1, 700),
            messageText("message", 2, 500)};
}

// Python's mailbox in one process for the whole test, so that its start is
// paid once. Each line of its input asks for one thing: "deliver FOLDER
// FILE" adds the file's message under the folder's lock (fcntl and lock
// file), as a mail program delivers; "read FOLDER" prints each message's
// text in file order, base64. "end" follows what it printed.
QString pythonMailboxServer()
{
    return QString::fromLatin1(pythonMailboxFunctions) + QStringLiteral(R"(
for line in sys.stdin:
    command, *arguments = line.rstrip("\n").split("\t")
    deliver(*arguments) if command == "deliver" else read(*arguments)
    print("end", flush=True)
)");
}

class PythonMailbox
{
public:
    bool start(const QString &python)
    {
        process.start(python, {"-c", pythonMailboxServer()});
        return process.waitForStarted(10000);
    }
    ~PythonMailbox()
    {
        process.closeWriteChannel();
        if (!process.waitForFinished(10000))
            process.kill();
        process.waitForFinished(10000);
    }

    bool deliver(const QString &folder, const QString &messageFile)
    {
        bool done = false;
        ask("deliver\t" + QFile::encodeName(folder) + '\t' + QFile::encodeName(messageFile), &done);
        return done;
    }

    // Empty when Python cannot read the folder.
    QList<QByteArray> texts(const QString &folder)
    {
        bool done = false;
        QList<QByteArray> texts;
        for (const QByteArray &line : ask("read\t" + QFile::encodeName(folder), &done))
            texts.append(QByteArray::fromBase64(line));
        return done ? texts : QList<QByteArray>();
    }

private:
    QList<QByteArray> ask(const QByteArray &request, bool *done)
    {
        QList<QByteArray> lines;
        process.write(request + '\n');
        for (;;) {
            while (!process.canReadLine()) {
                if (!process.waitForReadyRead(60000))
                    return lines;
            }
            const QByteArray line = process.readLine().chopped(1);
            if (line == "end") {
                *done = true;
                return lines;
            }
            lines.append(line);
        }
    }

    QProcess process;
};

// A shell appender, no lock: a line feed first when the folder is not empty.
const char shellDelivery[] = R"([ -s "$1" ] && printf '\n' >> "$1"; cat "$2" >> "$1")";

// The texts a folder should hold by their subjects: each of `always` once,
// and of `together` each once or none of them.
struct Expected
{
    QMap<QByteArray, QByteArray> always;
    QMap<QByteArray, QByteArray> together;
};

// Checks with Python's mailbox that the folder holds every text of
// `always` once and whole, all of `together` once or none, and nothing else.
// A message may end in one more empty line than its text.
void verifyFolder(PythonMailbox &python, const QString &folder, const Expected &expected)
{
    QMap<QByteArray, int> found;
    QList<QByteArray> foreign;
    const QList<QByteArray> texts = python.texts(folder);
    QVERIFY(!texts.isEmpty());
    for (const QByteArray &text : texts) {
        const QByteArray subject = subjectOf(text);
        const QByteArray want = expected.always.value(subject, expected.together.value(subject));
        if (isWholeCopy(text, want, LastLineFeed::Optional))
            ++found[subject];
        else
            foreign.append(text.left(60));
    }
    QStringList wrong;
    for (auto it = expected.always.cbegin(); it != expected.always.cend(); ++it) {
        if (found.value(it.key()) != 1)
            wrong.append(QStringLiteral("%1 found %2 times")
                             .arg(QString::fromLatin1(it.key()))
                             .arg(found.value(it.key())));
    }
    const QByteArray firstKey
        = expected.together.isEmpty() ? QByteArray() : expected.together.firstKey();
    const int first = found.value(firstKey);
    for (auto it = expected.together.cbegin(); it != expected.together.cend(); ++it) {
        if (found.value(it.key()) != first || first > 1)
            wrong.append(QStringLiteral("%1 found %2 times, %3 %4 times")
                             .arg(QString::fromLatin1(it.key()))
                             .arg(found.value(it.key()))
                             .arg(QString::fromLatin1(firstKey))
                             .arg(first));
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(u"; ")));
    QVERIFY2(
        foreign.isEmpty(),
        qPrintable(QStringLiteral("torn or unknown: ") + QString::fromLatin1(foreign.join("|"))));
}

enum class Kill {
    Early, // at each change up to the end of the save's write, and inside each write
    Late, // at each change after its write, before the save returns
};

enum class Delivery { Python, Shell };

// How a folder left by a save cut short no longer shows what the save wrote.
enum class Damage {
    CutBelowTheSave, // another program cut the file below where the save began
    JunkAfterThePart, // bytes that begin no message follow the save's part
    JournalCutShort, // the journal lost the hash of the save's last piece
    JournalHashChanged, // a hash in the journal no longer matches its record
};

// What the next load must leave: the save's part taken out, what others
// appended after it kept, moved down over it. At the start of the file no
// line feed comes before the first separator line.
QByteArray withoutSavedPart(const QByteArray &original, const QByteArray &delivered)
{
    return original
        + (original.isEmpty() && delivered.startsWith('\n') ? delivered.mid(1) : delivered);
}

} // namespace

Q_DECLARE_METATYPE(Kill)
Q_DECLARE_METATYPE(Delivery)
Q_DECLARE_METATYPE(Damage)

class tst_KilledSave : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void deliveryAfterAKilledSave_data();
    void deliveryAfterAKilledSave();
    void killedMoveIsFinishedByTheNextLoad();
    void wholeSaveBeforeOtherBytes();
    void unprovableSaveIsLeftAlone_data();
    void unprovableSaveIsLeftAlone();

private:
    QString path(const QString &name) const { return dir->filePath(name); }
    QString journal() const { return path("box") + QStringLiteral(".quillon-journal"); }
    QByteArray finishedSave(const QByteArray &original, QList<WriteOp> *ops = nullptr);
    QByteArray deliver(Delivery delivery, const QByteArray &message);
    bool interruptSave(const QByteArray &original, const QByteArray &finished);

    std::unique_ptr<QTemporaryDir> dir;
    PythonMailbox python;
};

void tst_KilledSave::initTestCase()
{
    QVERIFY2(QFileInfo(helperPath()).isExecutable(), qPrintable(helperPath()));
    const QString python3 = pythonPath();
    if (python3.isEmpty())
        QSKIP("python3 with its mailbox module is not installed");
    QVERIFY(python.start(python3));
}

void tst_KilledSave::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

// Saves to the original folder in this process, its changes recorded: the
// folder it leaves.
QByteArray tst_KilledSave::finishedSave(const QByteArray &original, QList<WriteOp> *ops)
{
    QFile::remove(journal());
    if (!writeBytes(path("box"), original))
        return {};
    bool saved = false;
    const QList<WriteOp> recorded = recordedOps([&] { return savePending(path("box")); }, &saved);
    if (ops)
        *ops = recorded;
    return saved && !QFile::exists(journal()) ? fileBytes(path("box")) : QByteArray();
}

// Delivers the message, its separator line first; returns the bytes the delivery added.
QByteArray tst_KilledSave::deliver(Delivery delivery, const QByteArray &message)
{
    const qint64 before = sizeOf(path("box"));
    const QString file = path("message");
    if (!writeBytes(file, message))
        return {};
    if (delivery == Delivery::Python) {
        if (!python.deliver(path("box"), file))
            return {};
    } else {
        QProcess shell;
        shell.start("sh", {"-c", shellDelivery, "sh", path("box"), file});
        if (!shell.waitForFinished(60000) || shell.exitCode() != 0)
            return {};
    }
    return fileBytes(path("box")).mid(before);
}

// Leaves path("box") as a save to the original folder stopped in its write
// left it: about half of its bytes in the file, up to a page boundary, and
// its journal beside it.
bool tst_KilledSave::interruptSave(const QByteArray &original, const QByteArray &finished)
{
    QList<WriteOp> ops;
    if (finishedSave(original, &ops) != finished || appendOf(ops) == 0)
        return false;
    QFile::remove(journal());
    if (!writeBytes(path("box"), original))
        return false;
    const StopPoint inside = stopInside(ops.at(appendOf(ops) - 1), appendOf(ops));
    if (inside.partialBytes <= 0
        || runStopped(inside, [&] { return savePending(path("box")); }) != ChildEnd::Stopped)
        return false;
    const QByteArray killed = fileBytes(path("box"));
    return QFile::exists(journal()) && killed.size() > original.size() && killed != finished
        && finished.startsWith(killed);
}

void tst_KilledSave::deliveryAfterAKilledSave_data()
{
    QTest::addColumn<Kill>("kill");
    QTest::addColumn<Delivery>("delivery");
    QTest::addColumn<bool>("emptyBefore");

    for (const bool empty : {false, true}) {
        const char *folder = empty ? "empty folder" : "folder of messages";
        QTest::addRow("kill early, Python's mailbox, %s", folder)
            << Kill::Early << Delivery::Python << empty;
        QTest::addRow("kill early, a shell's >>, %s", folder)
            << Kill::Early << Delivery::Shell << empty;
        QTest::addRow("kill late, Python's mailbox, %s", folder)
            << Kill::Late << Delivery::Python << empty;
        QTest::addRow("kill late, a shell's >>, %s", folder)
            << Kill::Late << Delivery::Shell << empty;
    }
}

// A save stopped after each of its changes, and inside each write, up to
// the end of its write (early) or after it (late), then one delivery: the
// next load keeps
// the delivered message whole, byte for byte where it was written, moved
// down over the part of the save that was written before it when the save
// was cut short, and holds all of the save's messages or none.
void tst_KilledSave::deliveryAfterAKilledSave()
{
    QFETCH(Kill, kill);
    QFETCH(Delivery, delivery);
    QFETCH(bool, emptyBefore);
    const QByteArray original = emptyBefore ? QByteArray() : folderOf(folderTexts());
    QList<WriteOp> ops;
    const QByteArray finished = finishedSave(original, &ops);
    QVERIFY(!finished.isEmpty());
    const int writeEnd = appendOf(ops);
    QVERIFY(writeEnd > 0);
    QList<StopPoint> points = stopPointsOf(ops);
    points.removeIf([&](const StopPoint &point) {
        return kill == Kill::Early ? point.ops > writeEnd : point.ops <= writeEnd;
    });
    Expected expected;
    for (const QByteArray &text : folderTexts()) {
        if (!emptyBefore)
            expected.always.insert(subjectOf(text), text);
    }
    for (const QByteArray &text : python.texts(path("box"))) {
        if (subjectOf(text).startsWith("pending "))
            expected.together.insert(subjectOf(text), text);
    }
    QCOMPARE(expected.together.size(), saveCount);

    int none = 0;
    int partial = 0;
    int complete = 0;
    for (qsizetype run = 0; run < points.size(); ++run) {
        QFile::remove(journal());
        QVERIFY(writeBytes(path("box"), original));
        QCOMPARE(runStopped(points.at(run), [&] { return savePending(path("box")); }),
                 ChildEnd::Stopped);
        const QByteArray killed = fileBytes(path("box"));
        QVERIFY2(killed.startsWith(original) && finished.startsWith(killed),
                 "a killed save wrote bytes a finished one does not");
        const bool cutShort = killed != original && killed != finished;
        // The journal is on disk before the first byte is written.
        QVERIFY(!cutShort || QFile::exists(journal()));

        const QByteArray text = messageText("delivered", int(run), 3000);
        const QByteArray delivered = deliver(delivery, deliverySeparator + text);
        QVERIFY(!delivered.isEmpty());
        const QByteArray beforeLoad = fileBytes(path("box"));

        const HelperRun load = runHelper({"load", path("box")});
        QVERIFY(load.finished);
        QCOMPARE(load.results.value("loaded"), 1);
        QVERIFY(!QFile::exists(journal()));
        const QByteArray after = fileBytes(path("box"));
        const QByteArray want = cutShort ? withoutSavedPart(original, delivered) : beforeLoad;
        QVERIFY2(after == want,
                 qPrintable(QStringLiteral("stopped at change %1 of %2, at %3 of %4 bytes, "
                                           "delivered %5, left %6, expected %7")
                                .arg(points.at(run).ops)
                                .arg(ops.size())
                                .arg(killed.size())
                                .arg(finished.size())
                                .arg(delivered.size())
                                .arg(after.size())
                                .arg(want.size())));
        Expected now = expected;
        now.always.insert(subjectOf(text), text);
        verifyFolder(python, path("box"), now);
        if (QTest::currentTestFailed())
            return;
        if (killed == finished)
            ++complete;
        else if (cutShort)
            ++partial;
        else
            ++none;
    }
    qInfo("a save of %lld changes, its write the %d-th; of %lld stops: none written %d, cut "
          "short %d, all written %d",
          qint64(ops.size()), writeEnd, qint64(points.size()), none, partial, complete);
}

// The part of a save cut short, then a delivery longer than that part: the
// load that moves the delivery down over the part is stopped after each of
// its changes and inside each write, and the load after it, in another
// process, finishes the move. The folder is then the original and the
// delivery, byte for byte.
void tst_KilledSave::killedMoveIsFinishedByTheNextLoad()
{
    const QByteArray original = folderOf(folderTexts());
    const QByteArray finished = finishedSave(original);
    QVERIFY(!finished.isEmpty());
    QVERIFY(interruptSave(original, finished));
    const qint64 savedPart = sizeOf(path("box")) - original.size();

    // Deliveries of 1.5 MiB in all, more than the whole save: while they
    // move, their sources and targets overlap.
    Expected expected;
    for (const QByteArray &text : folderTexts())
        expected.always.insert(subjectOf(text), text);
    QByteArray delivered;
    for (int number = 0; number < 48; ++number) {
        const QByteArray text = messageText("delivered", number, 32 * 1024);
        expected.always.insert(subjectOf(text), text);
        delivered += (number > 0 ? "\n" : "") + deliverySeparator + text;
    }
    QVERIFY(!deliver(Delivery::Shell, delivered).isEmpty());
    const QByteArray interrupted = fileBytes(path("box"));
    const QByteArray interruptedJournal = fileBytes(journal());
    const QByteArray want = original + interrupted.mid(original.size() + savedPart);

    // Writing the bytes back keeps the folder's inode, which the journal names.
    const auto restore = [&] {
        return writeBytes(path("box"), interrupted) && writeBytes(journal(), interruptedJournal);
    };
    QVERIFY(restore());
    bool loaded = false;
    const QList<WriteOp> ops = recordedOps([&] { return loadFolder(path("box")); }, &loaded);
    QVERIFY(loaded);
    QVERIFY(fileBytes(path("box")) == want);
    const QList<StopPoint> points = stopPointsOf(ops);

    int untouched = 0;
    int finishedByTheNextLoad = 0;
    int finishedFirst = 0;
    for (const StopPoint &point : points) {
        QVERIFY(restore());
        QCOMPARE(runStopped(point, [&] { return loadFolder(path("box")); }), ChildEnd::Stopped);
        const QByteArray killed = fileBytes(path("box"));
        const bool journalLeft = QFile::exists(journal());
        const HelperRun load = runHelper({"load", path("box")});
        QVERIFY(load.finished);
        QCOMPARE(load.results.value("loaded"), 1);
        QVERIFY(!QFile::exists(journal()));
        QVERIFY2(fileBytes(path("box")) == want,
                 qPrintable(QStringLiteral("a load stopped at change %1 of %2 left %3 bytes")
                                .arg(point.ops)
                                .arg(ops.size())
                                .arg(killed.size())));
        if (killed == interrupted)
            ++untouched;
        else if (journalLeft)
            ++finishedByTheNextLoad;
        else
            ++finishedFirst;
    }
    verifyFolder(python, path("box"), expected);
    qInfo("%lld bytes of the save written; a load of %lld changes; of %lld stops: before "
          "moving %d, finished by the next load %d, finished before the stop %d",
          savedPart, qint64(ops.size()), qint64(points.size()), untouched, finishedByTheNextLoad,
          finishedFirst);
}

// A save stopped once all of its bytes were written and synced, before its
// journal was removed, then bytes that begin no message: the save is proven
// whole, so the next load changes nothing, says nothing, and removes the
// journal.
void tst_KilledSave::wholeSaveBeforeOtherBytes()
{
    const QByteArray original = folderOf(folderTexts());
    QList<WriteOp> ops;
    const QByteArray finished = finishedSave(original, &ops);
    QVERIFY(!finished.isEmpty());
    QVERIFY(dataSyncAfterAppend(ops) > 0);
    QVERIFY(writeBytes(path("box"), original));
    QCOMPARE(runStopped({dataSyncAfterAppend(ops)}, [&] { return savePending(path("box")); }),
             ChildEnd::Stopped);
    QVERIFY2(QFile::exists(journal()) && fileBytes(path("box")) == finished,
             "the stop did not come between the save's write and its journal's removal");
    QFile folder(path("box"));
    QVERIFY(folder.open(QIODevice::Append));
    QVERIFY(folder.write("this line begins no message\n") > 0);
    folder.close();
    const QByteArray before = fileBytes(path("box"));

    const HelperRun load = runHelper({"load", path("box")});
    QVERIFY(load.finished);
    QCOMPARE(load.results.value("loaded"), 1);
    QVERIFY2(load.warnings.isEmpty(), qPrintable(load.warnings.join(u"|")));
    QVERIFY(!QFile::exists(journal()));
    QVERIFY(fileBytes(path("box")) == before);
}

void tst_KilledSave::unprovableSaveIsLeftAlone_data()
{
    QTest::addColumn<Damage>("damage");
    QTest::newRow("the file cut below the save") << Damage::CutBelowTheSave;
    QTest::newRow("bytes of no message after the save's part") << Damage::JunkAfterThePart;
    QTest::newRow("the journal cut short") << Damage::JournalCutShort;
    QTest::newRow("a hash of the journal changed") << Damage::JournalHashChanged;
}

// A folder whose save was cut short, changed so that it no longer shows what
// the save wrote (the journal holds the hashes of the save's pieces last):
// the next load takes nothing out, says so in a warning, and leaves the
// journal, which mbox-tool check reports. The folder is not refused: a
// read-only mailbox loads it as it is, and a later save works.
void tst_KilledSave::unprovableSaveIsLeftAlone()
{
    QFETCH(Damage, damage);
    const QByteArray original = folderOf(folderTexts());
    const QByteArray finished = finishedSave(original);
    QVERIFY(!finished.isEmpty());
    QVERIFY(interruptSave(original, finished));
    QFile journalFile(journal());
    switch (damage) {
    case Damage::CutBelowTheSave:
        QVERIFY(QFile::resize(path("box"), original.size() - 100));
        break;
    case Damage::JunkAfterThePart: {
        QFile folder(path("box"));
        QVERIFY(folder.open(QIODevice::Append));
        QVERIFY(folder.write("this line begins no message\n") > 0);
        break;
    }
    case Damage::JournalCutShort:
        QVERIFY(QFile::resize(journal(), QFileInfo(journal()).size() - 8));
        break;
    case Damage::JournalHashChanged: {
        QVERIFY(journalFile.open(QIODevice::ReadWrite));
        QVERIFY(journalFile.seek(journalFile.size() - 1));
        char last = 0;
        QVERIFY(journalFile.getChar(&last));
        QVERIFY(journalFile.seek(journalFile.size() - 1));
        QVERIFY(journalFile.putChar(char(last ^ 0x5A)));
        journalFile.close();
        break;
    }
    }
    const QByteArray damaged = fileBytes(path("box"));
    const QByteArray damagedJournal = fileBytes(journal());

    const HelperRun load = runHelper({"load", path("box")});
    QVERIFY(load.finished);
    QCOMPARE(load.results.value("loaded"), 1);
    QCOMPARE(load.results.value("error", -1), 0);
    QVERIFY2(!load.warnings.isEmpty()
                 && load.warnings.first().contains(QLatin1String("left as it is")),
             qPrintable(load.warnings.join(u"|")));
    QVERIFY(fileBytes(path("box")) == damaged);
    QCOMPARE(fileBytes(journal()), damagedJournal);

    {
        Quillon::MBox readOnly;
        readOnly.setReadOnly(true);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("left as it is")));
        QVERIFY(readOnly.load(path("box")));
    }
    QProcess tool;
    tool.start(QStringLiteral(MBOX_TOOL_PATH), {QStringLiteral("check"), path("box")});
    QVERIFY(tool.waitForFinished(60000));
    QCOMPARE(tool.exitCode(), 1);
    QVERIFY(tool.readAllStandardOutput().contains("the journal of an unfinished purge or save"));

    const HelperRun later = runHelper({"load", path("box"), "later", "2000"});
    QVERIFY(later.finished);
    QCOMPARE(later.results.value("saved"), 1);
    QVERIFY(!QFile::exists(journal()));
    QVERIFY(fileBytes(path("box")).startsWith(damaged));
    const QByteArray laterText = writerText("later", 0, 2000);
    const QList<QByteArray> texts = python.texts(path("box"));
    QCOMPARE(std::count_if(texts.cbegin(), texts.cend(),
                           [&](const QByteArray &text) {
                               return text.startsWith(laterText)
                                   && text.size() - laterText.size() <= 1;
                           }),
             1);
}

QTEST_GUILESS_MAIN(tst_KilledSave)
#include "tst_killedsave.moc"
