#include "logcapture.h"
#include "testfiles.h"

#include <quillon/mbox.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <thread>
#include <unistd.h>

using namespace Quillon;

namespace {

using Entries = QList<MBoxEntry>;

bool appendBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::Append) && file.write(bytes) == bytes.size();
}

// Another program's rewrite: a new file moved over the old name.
bool replaceFile(const QString &path, const QByteArray &bytes)
{
    const QString temporary = path + QStringLiteral(".new");
    return writeBytes(temporary, bytes)
        && std::rename(qPrintable(temporary), qPrintable(path)) == 0;
}

QByteArray separator(int number)
{
    return "From sender" + QByteArray::number(number)
        + "@example.org Mon Jan 05 10:" + QByteArray::number(10 + number % 50) + ":00 2026\n";
}

// A message whose every line names it: "Subject: message N" first, then N's body.
QByteArray messageText(int number, qsizetype size)
{
    const QByteArray id = QByteArray::number(number);
    QByteArray text = "Subject: message " + id + "\nFrom: sender" + id + "@example.org\n\n";
    const QByteArray line = "message " + id + " says something on this line\n";
    while (text.size() < size)
        text += line;
    return text;
}

// The folder as this library writes it: separator line, text, one empty line.
QByteArray folderOf(const QList<QByteArray> &texts, int firstNumber = 0)
{
    QByteArray folder;
    for (qsizetype i = 0; i < texts.size(); ++i)
        folder += separator(firstNumber + int(i)) + texts.at(i) + '\n';
    return folder;
}

QList<QByteArray> readAll(MBox &box)
{
    QList<QByteArray> texts;
    const Entries entries = box.entries();
    for (const MBoxEntry &entry : entries)
        texts.append(box.readRawMessage(entry));
    return texts;
}

QString helperPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/tst_faults_helper");
}

// The "result KEY VALUE" lines of the helper's output.
QMap<QByteArray, qint64> helperResults(const QByteArray &output)
{
    QMap<QByteArray, qint64> results;
    for (const QByteArray &line : output.split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() == 3 && words.at(0) == "result")
            results.insert(words.at(1), words.at(2).toLongLong());
    }
    return results;
}

// Runs the helper to its end.
QMap<QByteArray, qint64> runHelper(const QStringList &arguments, QProcess::ExitStatus *status)
{
    QProcess helper;
    helper.setProcessChannelMode(QProcess::SeparateChannels);
    helper.setReadChannel(QProcess::StandardOutput);
    helper.start(helperPath(), arguments);
    if (!helper.waitForFinished(60000))
        return {};
    *status = helper.exitStatus();
    return helperResults(helper.readAllStandardOutput());
}

// Starts the helper, waits for it to begin its operation, lets it work for
// delayUs microseconds and kills it. Returns whether the kill came before
// the operation had ended.
bool runHelperAndKill(const QStringList &arguments, qint64 delayUs, bool *started)
{
    QProcess helper;
    helper.setReadChannel(QProcess::StandardOutput);
    helper.start(helperPath(), arguments);
    *started = helper.waitForStarted(10000);
    if (!*started)
        return false;
    while (!helper.canReadLine() && helper.waitForReadyRead(30000)) { }
    *started = helper.readLine() == "ready\n";
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
    helper.kill();
    helper.waitForFinished(30000);
    return helper.exitStatus() == QProcess::CrashExit;
}

// Where the tail of a killed save may differ from the finished one: only in
// being cut short. Checks that the folder is a prefix of the finished folder,
// that every message but the last reads as in the finished folder, and that
// the last one is the finished one's text cut short, or that text followed
// by the start of a separator line cut before its time.
void verifyTornTail(const QByteArray &killed, const QString &killedPath,
                    const QString &finishedPath, qsizetype originalSize, bool *torn)
{
    const QByteArray finished = fileBytes(finishedPath);
    QVERIFY(killed.size() >= originalSize);
    QVERIFY2(finished.startsWith(killed), "a killed save wrote bytes a finished one does not");

    MBox killedBox;
    MBox finishedBox;
    QVERIFY(killedBox.load(killedPath));
    QVERIFY(finishedBox.load(finishedPath));
    const Entries killedEntries = killedBox.entries();
    const Entries finishedEntries = finishedBox.entries();
    QVERIFY(!killedEntries.isEmpty());
    QVERIFY(killedEntries.size() <= finishedEntries.size());
    for (qsizetype i = 0; i < killedEntries.size(); ++i) {
        QCOMPARE(killedEntries.at(i).messageOffset(), finishedEntries.at(i).messageOffset());
        const QByteArray text = killedBox.readRawMessage(killedEntries.at(i));
        const QByteArray whole = finishedBox.readRawMessage(finishedEntries.at(i));
        if (i + 1 < killedEntries.size()) {
            QCOMPARE(text, whole);
            continue;
        }
        *torn = text != whole;
        const quint64 textStart
            = killedEntries.at(i).messageOffset() + killedEntries.at(i).separatorSize();
        QVERIFY(quint64(killed.size()) >= textStart);
        QVERIFY2(text.startsWith(whole) || whole.startsWith(text), text.right(80).constData());
        QVERIFY(!text.startsWith(whole) || text.size() == whole.size()
                || text.mid(whole.size()).startsWith("\nFrom "));
    }
}

// Scripts named like the lock programs, first on PATH for as long as it lives.
class StandInLockPrograms
{
public:
    explicit StandInLockPrograms(const QString &directory)
        : binDirectory(directory + QStringLiteral("/bin")), savedPath(qgetenv("PATH"))
    {
        ready = QDir().mkpath(binDirectory)
            && qputenv("PATH", QFile::encodeName(binDirectory) + ':' + savedPath);
    }
    ~StandInLockPrograms() { qputenv("PATH", savedPath); }
    Q_DISABLE_COPY(StandInLockPrograms)

    bool install(const QString &name, const QByteArray &body)
    {
        const QString path = binDirectory + QLatin1Char('/') + name;
        return writeBytes(path, "#!/bin/sh\n" + body)
            && QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }

    bool ready = false;

private:
    const QString binDirectory;
    const QByteArray savedPath;
};

QByteArray shellQuoted(const QString &path)
{
    return '\'' + QFile::encodeName(path) + '\'';
}

bool logContains(const LogCapture &log, const QString &text)
{
    return std::any_of(log.messages.cbegin(), log.messages.cend(),
                       [&](const QString &message) { return message.contains(text); });
}

// How another process changes the folder between the load and the next operation.
enum class Change {
    CutBeforeEntry, // the file ends where the entry began
    CutInSeparator, // the file ends inside the entry's separator line
    CutInText, // the file ends inside the entry's text
    CutAfterEntry, // the file ends after the entry, before the ones after it
    Emptied,
    GrownByProgram, // another program appended a message
    GrownByMailbox, // another mailbox of this library appended and saved a message
    ReplacedShifted, // rewritten with a message more at the front
    ReplacedShorterFirst, // rewritten, the first message shorter, the others longer
};

} // namespace

Q_DECLARE_METATYPE(Change)

class tst_Faults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void killedSaveLeavesAtMostATornTail();
    void killedPurgeIsFinishedByTheNextLoad_data();
    void killedPurgeIsFinishedByTheNextLoad();
    void unfinishedPurgeAndOtherFiles();

    void readAfterTheFileChanged_data();
    void readAfterTheFileChanged();
    void saveAfterTheFileChanged_data();
    void saveAfterTheFileChanged();
    void purgeAfterTheFileChanged_data();
    void purgeAfterTheFileChanged();

    void purgeWhileAnotherProgramCutsTheFile();
    void purgeWithEntriesAnotherPurgeMadeStale_data();
    void purgeWithEntriesAnotherPurgeMadeStale();
    void saveWithoutFileSpace_data();
    void saveWithoutFileSpace();
    void folderInUnwritableDirectory_data();
    void folderInUnwritableDirectory();
    void lockProgramThatHangs_data();
    void lockProgramThatHangs();
    void lockProgramThatCrashes_data();
    void lockProgramThatCrashes();
    void lockFileOfADeadProcess();

private:
    QString path(const QString &name) const { return dir->filePath(name); }
    QList<QByteArray> smallTexts() const;
    QByteArray bigFolder(QList<QByteArray> *texts) const;
    bool interruptPurge(const QByteArray &original);
    bool applyChange(Change change, const Entries &entries, int entryIndex);

    std::unique_ptr<QTemporaryDir> dir;
};

void tst_Faults::initTestCase()
{
    QVERIFY2(QFileInfo(helperPath()).isExecutable(), qPrintable(helperPath()));
}

void tst_Faults::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

// Four messages of different sizes, so that shifted offsets land inside messages.
QList<QByteArray> tst_Faults::smallTexts() const
{
    return {messageText(0, 300), messageText(1, 700), messageText(2, 500), messageText(3, 900)};
}

// Kills a save of 24 MiB of pending messages at random points within the time
// a save takes. Every earlier message stays whole; the new ones are written
// in order and only the last one written may be cut short.
void tst_Faults::killedSaveLeavesAtMostATornTail()
{
    constexpr int runs = 12;
    const QString count = QStringLiteral("32");
    const QString size = QString::number(768 * 1024);
    const QByteArray original = folderOf(smallTexts());
    QVERIFY(writeBytes(path("finished"), original));

    QProcess::ExitStatus status = QProcess::CrashExit;
    const auto calibration = runHelper({"save", path("finished"), count, size}, &status);
    QCOMPARE(status, QProcess::NormalExit);
    QCOMPARE(calibration.value("saved"), 1);
    const qint64 saveUs = qMax<qint64>(calibration.value("microseconds"), 1000);

    int killedBeforeWriting = 0;
    int killedWithTornTail = 0;
    int killedBetweenMessages = 0;
    int finishedFirst = 0;
    for (int run = 0; run < runs; ++run) {
        QVERIFY(writeBytes(path("box"), original));
        const qint64 delayUs = qint64(QRandomGenerator::global()->bounded(quint64(saveUs)));
        bool started = false;
        const bool killed = runHelperAndKill({"save", path("box"), count, size}, delayUs, &started);
        QVERIFY(started);
        const QByteArray killedBytes = fileBytes(path("box"));
        bool torn = false;
        verifyTornTail(killedBytes, path("box"), path("finished"), original.size(), &torn);
        if (QTest::currentTestFailed())
            return;
        if (!killed)
            ++finishedFirst;
        else if (killedBytes.size() == original.size())
            ++killedBeforeWriting;
        else if (torn)
            ++killedWithTornTail;
        else
            ++killedBetweenMessages;
    }
    qInfo("save takes %lld us; of %d runs: killed before writing %d, with a torn last message "
          "%d, between messages %d, finished before the kill %d",
          saveUs, runs, killedBeforeWriting, killedWithTornTail, killedBetweenMessages,
          finishedFirst);
}

// Kills a purge of the first message of a 32 MiB folder, which moves every
// other message, at random points. Every message but the one being moved at
// the kill is still found whole, at its old or its new place.
void tst_Faults::killedPurgeIsFinishedByTheNextLoad_data()
{
    QTest::addColumn<qsizetype>("firstSize");
    QTest::addColumn<int>("every");

    // Units of a page; the big messages are longer than the room freed.
    QTest::newRow("the first of large messages") << qsizetype(512 * 1024) << 0;
    // Room of a few hundred bytes: units as small as that room.
    QTest::newRow("a small first message") << qsizetype(300) << 0;
    // Many runs, each moving by more than the one before.
    QTest::newRow("every fourth message") << qsizetype(256 * 1024) << 4;
}

// A purge killed at any moment is finished exactly by the next load, in
// another process, from its journal: the folder is then byte for byte either
// as the purge meant to leave it or as it was. Before that load, every
// remaining message no longer than the room freed before it is in the file
// whole, found by a plain byte search.
void tst_Faults::killedPurgeIsFinishedByTheNextLoad()
{
    QFETCH(qsizetype, firstSize);
    QFETCH(int, every);
    constexpr int runs = 12;
    QList<QByteArray> texts {messageText(0, firstSize)};
    for (int i = 1; i < 32; ++i)
        texts.append(messageText(i, 256 * 1024 + (i * 37 % 11) * 64 * 1024));
    const QByteArray original = folderOf(texts);
    QByteArray expected;
    qsizetype keptCount = 0;
    QList<QByteArray> keptWhole;
    quint64 freed = 0;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        const QByteArray stored = separator(int(i)) + texts.at(i) + '\n';
        const bool named = i == 0 || (every > 0 && i % every == 0);
        if (named)
            freed += quint64(stored.size());
        else
            expected += stored;
        keptCount += named ? 0 : 1;
        if (!named && quint64(stored.size()) <= freed)
            keptWhole.append(stored);
    }

    QVERIFY(writeBytes(path("box"), original));
    const QStringList arguments {"purge", path("box"), QString::number(every)};
    QProcess::ExitStatus status = QProcess::CrashExit;
    const auto calibration = runHelper(arguments, &status);
    QCOMPARE(status, QProcess::NormalExit);
    QCOMPARE(calibration.value("purged"), 1);
    QCOMPARE(fileBytes(path("box")), expected);
    const qint64 purgeUs = qMax<qint64>(calibration.value("microseconds"), 1000);

    const QString journal = path("box") + QStringLiteral(".quillon-journal");
    int finishedByTheLoad = 0;
    int leftAsItWas = 0;
    int finishedFirst = 0;
    for (int run = 0; run < runs; ++run) {
        QVERIFY(writeBytes(path("box"), original));
        const qint64 delayUs = qint64(QRandomGenerator::global()->bounded(quint64(purgeUs)));
        bool started = false;
        runHelperAndKill(arguments, delayUs, &started);
        QVERIFY(started);
        const QByteArray killed = fileBytes(path("box"));
        for (const QByteArray &stored : std::as_const(keptWhole))
            QVERIFY2(killed.contains(stored), stored.left(40).constData());
        const bool interrupted = QFile::exists(journal);

        MBox box;
        QVERIFY(box.load(path("box")));
        QVERIFY(!QFile::exists(journal));
        const QByteArray after = fileBytes(path("box"));
        QVERIFY2(after == expected || after == original, "the folder is neither before nor after");
        QCOMPARE(box.entries().size(), after == expected ? keptCount : texts.size());
        if (after == original)
            ++leftAsItWas;
        else if (interrupted)
            ++finishedByTheLoad;
        else
            ++finishedFirst;
    }
    qInfo("purge takes %lld us; of %d runs: finished by the next load %d, left as it was %d, "
          "finished before the kill %d",
          purgeUs, runs, finishedByTheLoad, leftAsItWas, finishedFirst);
}

// Leaves path("box") as a purge of its first message killed midway left it,
// journal and all; false when no kill in many came in time.
bool tst_Faults::interruptPurge(const QByteArray &original)
{
    const QString journal = path("box") + QStringLiteral(".quillon-journal");
    const QStringList arguments {"purge", path("box")};
    for (int attempt = 0; attempt < 40; ++attempt) {
        // A journal of an earlier attempt would be applied to the folder written anew.
        QFile::remove(journal);
        if (!writeBytes(path("box"), original))
            return false;
        bool started = false;
        runHelperAndKill(arguments, 2000 + attempt * 500, &started);
        if (started && QFile::exists(journal) && fileBytes(path("box")) != original)
            return true;
    }
    return false;
}

QByteArray tst_Faults::bigFolder(QList<QByteArray> *texts) const
{
    for (int i = 0; i < 24; ++i)
        texts->append(messageText(i, 1024 * 1024 + i * 4096));
    return folderOf(*texts);
}

// A journal names the file it belongs to. Left beside a file that took the
// folder's place, it is not applied, the load says so, and mbox-tool check
// reports it; a read-only mailbox cannot finish a purge and refuses to load
// the half-written folder; the next load that may write finishes it.
void tst_Faults::unfinishedPurgeAndOtherFiles()
{
    QList<QByteArray> texts;
    const QByteArray original = bigFolder(&texts);
    QVERIFY(interruptPurge(original));
    const QString journal = path("box") + QStringLiteral(".quillon-journal");
    const QByteArray halfDone = fileBytes(path("box"));

    {
        MBox readOnly;
        readOnly.setReadOnly(true);
        LogCapture log;
        QVERIFY(!readOnly.load(path("box")));
        QVERIFY(logContains(log, QStringLiteral("which a read-only mailbox cannot finish")));
        QCOMPARE(fileBytes(path("box")), halfDone);
        QVERIFY(QFile::exists(journal));
    }

    // Another file moved over the folder's name: the journal is not its own.
    QVERIFY(replaceFile(path("box"), halfDone));
    {
        MBox box;
        LogCapture log;
        QVERIFY(box.load(path("box")));
        QVERIFY(logContains(log, QStringLiteral("belongs to another file")));
        QCOMPARE(fileBytes(path("box")), halfDone);
        QVERIFY(QFile::exists(journal));
    }
    QProcess tool;
    tool.start(QStringLiteral(MBOX_TOOL_PATH), {QStringLiteral("check"), path("box")});
    QVERIFY(tool.waitForFinished(60000));
    QCOMPARE(tool.exitCode(), 1);
    QVERIFY(tool.readAllStandardOutput().contains(
        "the journal of an unfinished purge or save is left beside the folder, not applied"));

    // The folder's own journal again: the next load finishes the purge.
    QVERIFY(interruptPurge(original));
    MBox box;
    QVERIFY(box.load(path("box")));
    QVERIFY(!QFile::exists(journal));
    QCOMPARE(fileBytes(path("box")), original.mid(separator(0).size() + texts.at(0).size() + 1));
}

bool tst_Faults::applyChange(Change change, const Entries &entries, int entryIndex)
{
    const QString box = path("box");
    const quint64 offset = entries.at(entryIndex).messageOffset();
    const quint64 textStart = offset + entries.at(entryIndex).separatorSize();
    QFile file(box);
    switch (change) {
    case Change::CutBeforeEntry:
        return file.resize(qint64(offset));
    case Change::CutInSeparator:
        return file.resize(qint64(offset + 10));
    case Change::CutInText:
        return file.resize(qint64(textStart + 20));
    case Change::CutAfterEntry:
        return file.resize(qint64(entries.at(entryIndex + 1).messageOffset()));
    case Change::Emptied:
        return file.resize(0);
    case Change::GrownByProgram:
        return appendBytes(box, '\n' + separator(8) + messageText(8, 400) + '\n');
    case Change::GrownByMailbox: {
        MBox other;
        return other.load(box) && other.appendMessage(makeMessage(messageText(8, 400))).isValid()
            && other.save();
    }
    case Change::ReplacedShifted:
        return replaceFile(box, folderOf({messageText(9, 350)}, 9) + folderOf(smallTexts()));
    case Change::ReplacedShorterFirst:
        return replaceFile(box,
                           folderOf({messageText(0, 100), messageText(1, 150), messageText(2, 1400),
                                     messageText(3, 900)}));
    }
    return false;
}

void tst_Faults::readAfterTheFileChanged_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<int>("entryIndex");
    QTest::addColumn<bool>("readsNothing");

    QTest::newRow("cut before the entry") << Change::CutBeforeEntry << 2 << true;
    QTest::newRow("cut before an earlier entry") << Change::CutBeforeEntry << 1 << true;
    QTest::newRow("cut in its separator line") << Change::CutInSeparator << 2 << true;
    QTest::newRow("emptied") << Change::Emptied << 0 << true;
    QTest::newRow("replaced, messages shifted") << Change::ReplacedShifted << 1 << true;
    QTest::newRow("cut in its text") << Change::CutInText << 2 << false;
    QTest::newRow("grown") << Change::GrownByProgram << 3 << false;
}

// Reading an entry whose message is no longer where the load found it gives
// an empty result and says so; a message cut short reads as far as it goes.
void tst_Faults::readAfterTheFileChanged()
{
    QFETCH(Change, change);
    QFETCH(int, entryIndex);
    QFETCH(bool, readsNothing);
    QVERIFY(writeBytes(path("box"), folderOf(smallTexts())));
    MBox box;
    QVERIFY(box.load(path("box")));
    Entries entries = box.entries();
    QCOMPARE(entries.size(), 4);

    // The entry read is the one after the cut, for the row that cuts before an earlier one.
    QVERIFY(applyChange(change, entries, entryIndex));
    const MBoxEntry entry
        = entries.at(change == Change::CutBeforeEntry && entryIndex == 1 ? 3 : entryIndex);
    const QByteArray now = fileBytes(path("box"));

    LogCapture log;
    const QByteArray text = box.readRawMessage(entry);
    QVERIFY(!box.locked());
    if (readsNothing) {
        QVERIFY(text.isEmpty());
        QVERIFY(!box.readMessage(entry));
        QCOMPARE(
            log.messages.value(0),
            QStringLiteral("[MBox::readEntry] Invalid entry at: %1").arg(entry.messageOffset()));
        return;
    }
    QVERIFY(log.messages.isEmpty());
    const QByteArray stored = now.mid(qsizetype(entry.messageOffset() + entry.separatorSize()));
    QVERIFY2(stored.startsWith(text) && !text.isEmpty(), text.constData());
    if (change == Change::GrownByProgram)
        QCOMPARE(text, smallTexts().at(entryIndex) + '\n');
}

void tst_Faults::saveAfterTheFileChanged_data()
{
    QTest::addColumn<Change>("change");
    QTest::newRow("cut") << Change::CutBeforeEntry;
    QTest::newRow("emptied") << Change::Emptied;
    QTest::newRow("grown by another program") << Change::GrownByProgram;
    QTest::newRow("grown by another mailbox") << Change::GrownByMailbox;
    QTest::newRow("replaced, messages shifted") << Change::ReplacedShifted;
}

// A save writes at the file's real end, so nothing another process left in
// the file is overwritten; the mailbox's list then names the saved message
// where it was written, and a purge of it removes nothing else.
void tst_Faults::saveAfterTheFileChanged()
{
    QFETCH(Change, change);
    QVERIFY(writeBytes(path("box"), folderOf(smallTexts())));
    MBox box;
    QVERIFY(box.load(path("box")));
    const QByteArray ours = messageText(7, 600);
    QVERIFY(box.appendMessage(makeMessage(ours)).isValid());

    QVERIFY(applyChange(change, box.entries(), 2));
    const QByteArray changed = fileBytes(path("box"));
    QVERIFY(box.save());
    const QByteArray saved = fileBytes(path("box"));
    QVERIFY2(saved.startsWith(changed), "the save overwrote what another process wrote");
    QVERIFY(saved.endsWith(ours + '\n'));

    MBox reloaded;
    QVERIFY(reloaded.load(path("box")));
    QCOMPARE(reloaded.readRawMessage(reloaded.entries().constLast()), ours);

    // The list names the saved message where it was written, not where the file ended at the load.
    QCOMPARE(box.readRawMessage(box.entries().constLast()), ours);

    // Purged or refused, what the other process left stays.
    box.purge({box.entries().constLast()});
    QVERIFY2(fileBytes(path("box")).startsWith(changed),
             "purging our message removed another process's bytes");
}

void tst_Faults::purgeAfterTheFileChanged_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<int>("entryIndex");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<bool>("separatorMissing");

    QTest::newRow("cut before the named entry") << Change::CutBeforeEntry << 2 << true << true;
    QTest::newRow("cut in its separator line") << Change::CutInSeparator << 2 << true << true;
    QTest::newRow("emptied") << Change::Emptied << 0 << true << true;
    QTest::newRow("replaced, messages shifted") << Change::ReplacedShifted << 1 << true << true;
    QTest::newRow("cut after the named entry") << Change::CutAfterEntry << 1 << true << false;
    QTest::newRow("replaced, separator still at the offset")
        << Change::ReplacedShorterFirst << 0 << true << false;
    QTest::newRow("grown by another program") << Change::GrownByProgram << 0 << false << false;
    QTest::newRow("grown by another mailbox") << Change::GrownByMailbox << 3 << false << false;
}

// A purge with entries of a file that has changed since the load either
// refuses, changing nothing and saying why, or, for a file that only grew,
// removes the named message and no other: every other message of the file as
// it is now stays whole, the appended ones too.
void tst_Faults::purgeAfterTheFileChanged()
{
    QFETCH(Change, change);
    QFETCH(int, entryIndex);
    QFETCH(bool, refused);
    QFETCH(bool, separatorMissing);
    QVERIFY(writeBytes(path("box"), folderOf(smallTexts())));
    MBox box;
    QVERIFY(box.load(path("box")));
    const Entries entries = box.entries();
    const MBoxEntry named = entries.at(entryIndex);
    QVERIFY(applyChange(change, entries, entryIndex));
    const QByteArray changed = fileBytes(path("box"));

    QList<QByteArray> present;
    {
        MBox now;
        if (now.load(path("box"))) {
            for (const MBoxEntry &entry : now.entries()) {
                if (entry.messageOffset() != named.messageOffset())
                    present.append(now.readRawMessage(entry));
            }
        }
    }

    LogCapture log;
    const bool purged = box.purge({named});
    QVERIFY(!box.locked());
    if (refused) {
        QVERIFY(!purged);
        QCOMPARE(fileBytes(path("box")), changed);
        QCOMPARE(box.entries(), entries);
        if (separatorMissing)
            QCOMPARE(log.messages.value(0),
                     QStringLiteral("Found invalid separator at: %1").arg(named.messageOffset()));
        else
            QVERIFY(logContains(log, QStringLiteral("was changed by another program"))
                    || logContains(log, QStringLiteral("Found invalid separator at:")));
        return;
    }
    QVERIFY(purged);

    MBox reloaded;
    QVERIFY(reloaded.load(path("box")));
    const QList<QByteArray> after = readAll(reloaded);
    QCOMPARE(after.size(), present.size());
    for (const QByteArray &text : std::as_const(present)) {
        const bool whole = std::any_of(after.cbegin(), after.cend(),
                                       [&](const QByteArray &read) { return read.contains(text); });
        QVERIFY2(whole, text.left(40).constData());
    }
    // The list names the messages of this mailbox, at their new places.
    const Entries listed = box.entries();
    QCOMPARE(listed.size(), entries.size() - 1);
    for (const MBoxEntry &entry : listed)
        QVERIFY(reloaded.entries().contains(entry));
}

enum class StaleBy { OtherPurge, RewrittenInPlace, ReplacedByRename };

// Another program that ignores every lock cuts the folder in half while a
// purge moves it. The purge cannot fault on the vanished bytes: it ends,
// false or true, and the folder loads afterwards, the journal not applied
// to a file it no longer fits.
void tst_Faults::purgeWhileAnotherProgramCutsTheFile()
{
    QList<QByteArray> texts;
    for (int i = 0; i < 32; ++i)
        texts.append(messageText(i, 1024 * 1024));
    const QByteArray original = folderOf(texts);
    for (int run = 0; run < 8; ++run) {
        QVERIFY(writeBytes(path("box"), original));
        QProcess helper;
        helper.setReadChannel(QProcess::StandardOutput);
        helper.start(helperPath(), {"purge", path("box")});
        QVERIFY(helper.waitForStarted(10000));
        while (!helper.canReadLine() && helper.waitForReadyRead(30000)) { }
        QCOMPARE(helper.readLine(), QByteArray("ready\n"));
        std::this_thread::sleep_for(
            std::chrono::microseconds(QRandomGenerator::global()->bounded(20000)));
        QVERIFY(QFile::resize(path("box"), original.size() / 2));
        QVERIFY(helper.waitForFinished(30000));
        QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
        QCOMPARE(helper.exitCode(), 0);
        MBox box;
        QVERIFY(box.load(path("box")));
        QVERIFY(!box.entries().isEmpty());
        QFile::remove(path("box") + QStringLiteral(".quillon-journal"));
    }
}

void tst_Faults::purgeWithEntriesAnotherPurgeMadeStale_data()
{
    QTest::addColumn<int>("staleBy");
    QTest::newRow("another mailbox purged the first message") << int(StaleBy::OtherPurge);
    QTest::newRow("rewritten in place, the same size, another order")
        << int(StaleBy::RewrittenInPlace);
    QTest::newRow("replaced by a renamed copy in another order") << int(StaleBy::ReplacedByRename);
}

// A mailbox loads a folder of messages of one size; then another purges its
// first message, or rewrites it in another order. The entries now name other
// messages, each still at a separator line: the purge must refuse rather
// than remove the wrong one.
void tst_Faults::purgeWithEntriesAnotherPurgeMadeStale()
{
    QFETCH(int, staleBy);
    QList<QByteArray> texts;
    for (int i = 0; i < 6; ++i)
        texts.append(messageText(i, 300));
    QVERIFY(writeBytes(path("box"), folderOf(texts)));
    MBox stale;
    MBox other;
    QVERIFY(stale.load(path("box")));
    QVERIFY(other.load(path("box")));
    const Entries entries = stale.entries();
    QList<QByteArray> reordered = texts;
    std::swap(reordered[0], reordered[2]);
    switch (StaleBy(staleBy)) {
    case StaleBy::OtherPurge:
        QVERIFY(other.purge({other.entries().constFirst()}));
        break;
    case StaleBy::RewrittenInPlace:
        QVERIFY(writeBytes(path("box"), folderOf(reordered)));
        break;
    case StaleBy::ReplacedByRename:
        QVERIFY(replaceFile(path("box"), folderOf(reordered)));
        break;
    }
    const QByteArray changed = fileBytes(path("box"));

    LogCapture log;
    QVERIFY(!stale.purge({entries.at(2)}));
    QCOMPARE(fileBytes(path("box")), changed);
    QCOMPARE(stale.entries(), entries);
    QVERIFY(logContains(log, QStringLiteral("was changed by another program")));

    // Loaded again, it names the message it means.
    QVERIFY(stale.load(path("box")));
    const QByteArray meant = stale.readRawMessage(stale.entries().at(1));
    QVERIFY(stale.purge({stale.entries().at(1)}));
    MBox reloaded;
    QVERIFY(reloaded.load(path("box")));
    QCOMPARE(reloaded.entries().size(), stale.entries().size());
    for (const MBoxEntry &entry : reloaded.entries())
        QVERIFY(reloaded.readRawMessage(entry) != meant);
}

void tst_Faults::saveWithoutFileSpace_data()
{
    QTest::addColumn<bool>("signalIgnored");
    QTest::newRow("write fails") << true;
    QTest::newRow("SIGXFSZ kills the writer") << false;
}

// A save that runs out of file space in the middle of 8 MiB of pending
// messages: with the signal ignored it fails, cuts the file back and keeps
// the messages pending; killed by the signal it leaves at most a torn tail.
void tst_Faults::saveWithoutFileSpace()
{
    QFETCH(bool, signalIgnored);
    const QString count = QStringLiteral("8");
    const QString size = QString::number(1024 * 1024);
    const QByteArray original = folderOf(smallTexts());
    QVERIFY(writeBytes(path("finished"), original));
    QVERIFY(writeBytes(path("box"), original));
    QProcess::ExitStatus status = QProcess::CrashExit;
    runHelper({"save", path("finished"), count, size}, &status);
    QCOMPARE(status, QProcess::NormalExit);

    const QString limit = QString::number(original.size() + 3 * 1024 * 1024 + 100);
    const auto results = runHelper(
        {"save-limited", path("box"), count, size, limit, signalIgnored ? "ignore" : "default"},
        &status);
    if (!signalIgnored) {
        QCOMPARE(status, QProcess::CrashExit);
        bool torn = false;
        verifyTornTail(fileBytes(path("box")), path("box"), path("finished"), original.size(),
                       &torn);
        return;
    }
    QCOMPARE(status, QProcess::NormalExit);
    QCOMPARE(results.value("saved", -1), 0);
    QCOMPARE(results.value("sizeAfterFailure"), original.size());
    QCOMPARE(results.value("savedAgain"), 1);
    QCOMPARE(fileBytes(path("box")), fileBytes(path("finished")));
}

void tst_Faults::folderInUnwritableDirectory_data()
{
    QTest::addColumn<int>("lockType");
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("loads");
    QTest::newRow("no locking") << int(MBox::NoLocking) << QString() << true;
    QTest::newRow("lockfile") << int(MBox::LockfileProgram) << "lockfile" << false;
    QTest::newRow("mutt_dotlock") << int(MBox::DotlockProgram) << "mutt_dotlock" << false;
}

// The folder file may be written, its directory not. Without locking the
// folder works in place, and only a copy beside it fails; a lock program
// cannot make its lock there, so the folder cannot be loaded and turns
// read-only, and nothing is written.
void tst_Faults::folderInUnwritableDirectory()
{
    QFETCH(int, lockType);
    QFETCH(QString, program);
    QFETCH(bool, loads);
    if (!program.isEmpty() && QStandardPaths::findExecutable(program).isEmpty())
        QSKIP(qPrintable(program + QLatin1String(" is not installed")));

    // The helper runs as "nobody" when the test runs as root.
    const QString locked = path("locked");
    QVERIFY(QDir().mkdir(locked));
    const QString folder = locked + QStringLiteral("/box");
    const QByteArray original = folderOf(smallTexts());
    QVERIFY(writeBytes(folder, original));
    constexpr auto everyone = QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::ExeOther;
    QVERIFY(QFile::setPermissions(dir->path(), everyone));
    QVERIFY(QFile::setPermissions(folder,
                                  everyone | QFileDevice::WriteGroup | QFileDevice::WriteOther));
    QVERIFY(QFile::setPermissions(locked, everyone & ~QFileDevice::WriteOwner));

    QProcess::ExitStatus status = QProcess::CrashExit;
    const auto results = runHelper(
        {"unwritable-dir", folder, QString::number(lockType), locked + QStringLiteral("/copy")},
        &status);
    QVERIFY(QFile::setPermissions(locked, everyone));
    QCOMPARE(status, QProcess::NormalExit);
    QCOMPARE(results.value("loaded", -1), int(loads));
    QCOMPARE(results.value("readOnly", -1), int(!loads));
    QCOMPARE(results.value("entries", -1), loads ? 4 : 0);
    QCOMPARE(results.value("read", -1), int(loads));
    QCOMPARE(results.value("savedCopy", -1), 0);
    QVERIFY(!QFile::exists(locked + QStringLiteral("/copy")));
    QCOMPARE(results.value("saved", -1), int(loads));
    QCOMPARE(results.value("purged", -1), int(loads));

    MBox box;
    QVERIFY(box.load(folder));
    if (!loads) {
        QCOMPARE(fileBytes(folder), original);
        return;
    }
    // The first message purged, the new one saved after the others.
    QList<QByteArray> expected = smallTexts().mid(1);
    expected.last() += '\n';
    QCOMPARE(readAll(box).mid(0, 3), expected);
    QCOMPARE(box.entries().size(), 4);
}

void tst_Faults::lockProgramThatHangs_data()
{
    QTest::addColumn<int>("exitCode");
    QTest::newRow("gives up in the end") << 1;
    QTest::newRow("locks in the end") << 0;
}

// The library has no time limit of its own on a lock program: lock() waits
// for the program's end, however long it takes, and then goes by its exit
// code. (The real lockfile ends by itself, after its five retries.)
void tst_Faults::lockProgramThatHangs()
{
    QFETCH(int, exitCode);
    StandInLockPrograms programs(dir->path());
    QVERIFY(programs.ready);
    const QString finished = path("finished");
    QVERIFY(programs.install(QStringLiteral("lockfile"),
                             "sleep 1\n"
                             "[ " + QByteArray::number(exitCode)
                                 + " -eq 0 ] && : > \"$3\"\n"
                                   ": > "
                                 + shellQuoted(finished) + "\nexit " + QByteArray::number(exitCode)
                                 + "\n"));
    QVERIFY(writeBytes(path("box"), folderOf(smallTexts())));
    MBox box;
    QVERIFY(box.load(path("box")));
    QVERIFY(box.setLockType(MBox::LockfileProgram));

    LogCapture log;
    const bool locked = box.lock();
    QVERIFY2(QFile::exists(finished), "lock() returned before the lock program ended");
    QCOMPARE(locked, exitCode == 0);
    QCOMPARE(box.locked(), exitCode == 0);
    QCOMPARE(box.isReadOnly(), exitCode != 0);
    QCOMPARE(logContains(log, QStringLiteral("Failed ( 1 ) switching to read only mode")),
             exitCode != 0);
    if (locked) {
        QCOMPARE(box.readRawMessage(box.entries().first()), smallTexts().first());
        QVERIFY(box.unlock());
        QVERIFY(!QFile::exists(path("box.lock")));
    }
}

void tst_Faults::lockProgramThatCrashes_data()
{
    QTest::addColumn<int>("lockType");
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("crashesOnUnlock");
    QTest::newRow("lockfile") << int(MBox::LockfileProgram) << "lockfile" << false;
    QTest::newRow("mutt_dotlock") << int(MBox::DotlockProgram) << "mutt_dotlock" << false;
    QTest::newRow("mutt_dotlock -u") << int(MBox::DotlockProgram) << "mutt_dotlock" << true;
}

// A lock program killed by a signal has no exit code (QProcess says -1): the
// lock was not taken and the mailbox turns read-only; an unlock program that
// crashes leaves the mailbox locked with its file closed.
void tst_Faults::lockProgramThatCrashes()
{
    QFETCH(int, lockType);
    QFETCH(QString, program);
    QFETCH(bool, crashesOnUnlock);
    StandInLockPrograms programs(dir->path());
    QVERIFY(programs.ready);
    const QByteArray crash = "kill -SEGV $$\n";
    QVERIFY(programs.install(program,
                             crashesOnUnlock ? "[ \"$1\" = -u ] && " + crash + "exit 0\n" : crash));
    QVERIFY(writeBytes(path("box"), folderOf(smallTexts())));
    MBox box;
    QVERIFY(box.load(path("box")));
    QVERIFY(box.setLockType(MBox::LockType(lockType)));

    LogCapture log;
    if (crashesOnUnlock) {
        QVERIFY(box.lock());
        QVERIFY(!box.unlock());
        QVERIFY(box.locked());
        QVERIFY(!box.isReadOnly());
        return;
    }
    QVERIFY(!box.lock());
    QVERIFY(!box.locked());
    QVERIFY(box.isReadOnly());
    QVERIFY2(logContains(log, QStringLiteral("Failed ( -1 ) switching to read only mode")),
             qPrintable(log.messages.join(QLatin1Char('\n'))));
    QVERIFY(box.readRawMessage(box.entries().first()).isEmpty());
}

// A lock file left by a process that died holding it is older than the 20 s
// after which lockfile takes it by force; the mailbox locks again (after
// lockfile's pause of some 16 s that follows a forced lock).
void tst_Faults::lockFileOfADeadProcess()
{
    const QString lockfile = QStandardPaths::findExecutable(QStringLiteral("lockfile"));
    if (lockfile.isEmpty())
        QSKIP("lockfile is not installed");
    QVERIFY(writeBytes(path("box"), folderOf(smallTexts())));
    QCOMPARE(QProcess::execute(lockfile, {path("box.lock")}), 0);
    QFile stale(path("box.lock"));
    QVERIFY(stale.open(QIODevice::ReadOnly));
    QVERIFY(stale.setFileTime(QDateTime::currentDateTime().addSecs(-60),
                              QFileDevice::FileModificationTime));
    stale.close();

    MBox box;
    QVERIFY(box.setLockType(MBox::LockfileProgram));
    QVERIFY(box.load(path("box")));
    QVERIFY(!box.isReadOnly());
    QCOMPARE(box.entries().size(), 4);
    QVERIFY(!QFile::exists(path("box.lock")));
    QVERIFY(box.lock());
    QVERIFY(QFile::exists(path("box.lock")));
    QCOMPARE(box.readRawMessage(box.entries().at(1)), smallTexts().at(1));
    QVERIFY(box.unlock());
}

QTEST_GUILESS_MAIN(tst_Faults)
#include "tst_faults.moc"
