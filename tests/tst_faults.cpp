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

#include <atomic>
#include <cerrno>
#include <chrono>
#include <sys/stat.h>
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

// Which of the texts appear whole somewhere in what was read. Each text
// begins with its own subject line, which is where a copy of it must begin.
QList<bool> foundWhole(const QList<QByteArray> &texts, const QList<QByteArray> &read)
{
    QList<bool> found(texts.size(), false);
    for (const QByteArray &candidate : read) {
        for (qsizetype at = candidate.indexOf("Subject: message "); at >= 0;
             at = candidate.indexOf("Subject: message ", at + 1)) {
            const qsizetype end = candidate.indexOf('\n', at);
            bool ok = false;
            const int number = candidate.mid(at + 17, end - at - 17).toInt(&ok);
            if (ok && number >= 0 && number < texts.size()
                && QByteArrayView(candidate).sliced(at).startsWith(texts.at(number)))
                found[number] = true;
        }
    }
    return found;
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

// The library's debug messages among the helper's output, its "log TEXT" lines.
QStringList helperLog(const QByteArray &output)
{
    QStringList log;
    for (const QByteArray &line : output.split('\n')) {
        if (line.startsWith("log "))
            log.append(QString::fromUtf8(line.mid(4)));
    }
    return log;
}

// Runs the helper to its end.
QMap<QByteArray, qint64> runHelper(const QStringList &arguments, QProcess::ExitStatus *status,
                                   QStringList *log = nullptr)
{
    QProcess helper;
    helper.setProcessChannelMode(QProcess::SeparateChannels);
    helper.setReadChannel(QProcess::StandardOutput);
    helper.start(helperPath(), arguments);
    if (!helper.waitForFinished(60000))
        return {};
    *status = helper.exitStatus();
    const QByteArray output = helper.readAllStandardOutput();
    if (log)
        *log = helperLog(output);
    return helperResults(output);
}

// A file of head, a hole of holeSize zero bytes and tail, which takes almost
// no room on disk. Empty on success, else what went wrong.
QString writeSparseFile(const QString &path, const QByteArray &head, qint64 holeSize,
                        const QByteArray &tail)
{
    QFile file(path);
    const qint64 holeEnd = head.size() + holeSize;
    if (!file.open(QIODevice::WriteOnly) || file.write(head) != head.size() || !file.resize(holeEnd)
        || !file.seek(holeEnd) || file.write(tail) != tail.size() || !file.flush())
        return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return QString();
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

// AddressSanitizer reserves terabytes of address space for its shadow memory
// and ends the process when an allocation fails: a limit on the address space
// cannot be tried under it.
#if defined(__SANITIZE_ADDRESS__)
#define QUILLON_UNDER_ADDRESS_SANITIZER
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLON_UNDER_ADDRESS_SANITIZER
#endif
#endif

class tst_Faults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void killedSaveLeavesAtMostATornTail();
    void killedPurgeTearsAtMostTheMovedMessage();

    void readAfterTheFileChanged_data();
    void readAfterTheFileChanged();
    void saveAfterTheFileChanged_data();
    void saveAfterTheFileChanged();
    void purgeAfterTheFileChanged_data();
    void purgeAfterTheFileChanged();

    void saveWithoutFileSpace_data();
    void saveWithoutFileSpace();
    void folderInUnwritableDirectory_data();
    void folderInUnwritableDirectory();
    void lockProgramThatHangs_data();
    void lockProgramThatHangs();
    void lockProgramThatCrashes_data();
    void lockProgramThatCrashes();
    void lockFileOfADeadProcess();

    void loadUnderAnAddressSpaceLimit_data();
    void loadUnderAnAddressSpaceLimit();
    void readUnderAnAddressSpaceLimit_data();
    void readUnderAnAddressSpaceLimit();
    void copyWhileItsNameIsSwappedForALink();

private:
    QString path(const QString &name) const { return dir->filePath(name); }
    QList<QByteArray> smallTexts() const;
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
void tst_Faults::killedPurgeTearsAtMostTheMovedMessage()
{
    constexpr int runs = 12;
    QList<QByteArray> texts;
    for (int i = 0; i < 32; ++i)
        texts.append(messageText(i, 512 * 1024 + (i * 37 % 11) * 96 * 1024));
    const QByteArray original = folderOf(texts);
    QVERIFY(writeBytes(path("box"), original));

    QProcess::ExitStatus status = QProcess::CrashExit;
    const auto calibration = runHelper({"purge", path("box")}, &status);
    QCOMPARE(status, QProcess::NormalExit);
    QCOMPARE(calibration.value("purged"), 1);
    QCOMPARE(fileBytes(path("box")), original.mid(separator(0).size() + texts.at(0).size() + 1));
    const qint64 purgeUs = qMax<qint64>(calibration.value("microseconds"), 1000);

    int killedWithOneLost = 0;
    int killedWithNoneLost = 0;
    int finishedFirst = 0;
    for (int run = 0; run < runs; ++run) {
        QVERIFY(writeBytes(path("box"), original));
        const qint64 delayUs = qint64(QRandomGenerator::global()->bounded(quint64(purgeUs)));
        bool started = false;
        const bool killed = runHelperAndKill({"purge", path("box")}, delayUs, &started);
        QVERIFY(started);

        MBox box;
        QVERIFY(box.load(path("box")));
        const QList<bool> found = foundWhole(texts, readAll(box));
        const qsizetype lost = found.mid(1).count(false);
        QVERIFY2(lost <= 1, qPrintable(QStringLiteral("%1 messages lost").arg(lost)));
        if (!killed)
            ++finishedFirst;
        else if (lost == 1)
            ++killedWithOneLost;
        else
            ++killedWithNoneLost;
    }
    qInfo("purge takes %lld us; of %d runs: killed with one message torn %d, killed with none "
          "torn %d, finished before the kill %d",
          purgeUs, runs, killedWithOneLost, killedWithNoneLost, finishedFirst);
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

    QTest::newRow("cut before the named entry") << Change::CutBeforeEntry << 2 << true;
    QTest::newRow("cut in its separator line") << Change::CutInSeparator << 2 << true;
    QTest::newRow("emptied") << Change::Emptied << 0 << true;
    QTest::newRow("replaced, messages shifted") << Change::ReplacedShifted << 1 << true;
    QTest::newRow("cut after the named entry") << Change::CutAfterEntry << 1 << false;
    QTest::newRow("grown") << Change::GrownByProgram << 0 << false;
    QTest::newRow("replaced, separator still at the offset")
        << Change::ReplacedShorterFirst << 0 << false;
}

// A purge with entries of a file that has changed since the load either
// refuses, changing nothing and saying why, or removes the named message and
// no other: every other message of the file as it is now stays whole.
void tst_Faults::purgeAfterTheFileChanged()
{
    QFETCH(Change, change);
    QFETCH(int, entryIndex);
    QFETCH(bool, refused);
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
        QCOMPARE(log.messages.value(0),
                 QStringLiteral("Found invalid separator at: %1").arg(named.messageOffset()));
        return;
    }
    QVERIFY(purged || fileBytes(path("box")) == changed);

    MBox reloaded;
    QVERIFY(reloaded.load(path("box")) || present.isEmpty());
    const QList<QByteArray> after = readAll(reloaded);
    for (const QByteArray &text : std::as_const(present)) {
        const bool whole = std::any_of(after.cbegin(), after.cend(),
                                       [&](const QByteArray &read) { return read.contains(text); });
        QVERIFY2(whole, text.left(40).constData());
    }
    // The list names messages that are there, and nothing past the file's end.
    const quint64 size = quint64(QFileInfo(path("box")).size());
    const Entries listed = box.entries();
    const bool allInside = std::all_of(listed.cbegin(), listed.cend(), [&](const MBoxEntry &e) {
        return e.messageOffset() < size;
    });
    QVERIFY(allInside);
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

namespace {

// A hole of 1.5 GiB and 512 MiB of address space to spare: a line or a
// message of the hole's size cannot be held.
constexpr qint64 holeSize = qint64(3) << 29;
constexpr qint64 spareAddressSpace = qint64(1) << 29;

} // namespace

void tst_Faults::loadUnderAnAddressSpaceLimit_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<qint64>("separatorSize"); // of the one entry; -1 for no entry

    // One line of 1.5 GiB, mostly zero bytes.
    const QByteArray text = "Subject: a\n\nbody\n";
    QTest::newRow("separator line without a line feed")
        << QByteArray("From x 10:00:00 ") << QByteArray() << true << qint64(0);
    QTest::newRow("separator line with its time after the gigabytes")
        << QByteArray("From x ") << " 10:00:00\n" + text << true << 7 + holeSize + 10;
    QTest::newRow("From line without a time")
        << QByteArray("From x ") << "\n" + text << false << qint64(-1);
}

// A line of gigabytes costs the loader no more than any other: it is judged
// as it passes, with the verdict of the whole line.
void tst_Faults::loadUnderAnAddressSpaceLimit()
{
#ifdef QUILLON_UNDER_ADDRESS_SANITIZER
    QSKIP("AddressSanitizer cannot run under an address-space limit");
#endif
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, tail);
    QFETCH(bool, loaded);
    QFETCH(qint64, separatorSize);
    const QString problem = writeSparseFile(path("box"), head, holeSize, tail);
    if (!problem.isEmpty())
        QSKIP(qPrintable(problem));
    const qint64 size = head.size() + holeSize + tail.size();

    QProcess::ExitStatus status = QProcess::CrashExit;
    const auto results
        = runHelper({"load-limited", path("box"), QString::number(spareAddressSpace)}, &status);
    QCOMPARE(status, QProcess::NormalExit);
    QCOMPARE(results.value("loaded", -1), int(loaded));
    QCOMPARE(results.value("entries", -1), separatorSize < 0 ? 0 : 1);
    if (separatorSize < 0)
        return;
    // One separator line and what follows it: a single entry from offset 0.
    QCOMPARE(results.value("offset0", -1), 0);
    QCOMPARE(results.value("separatorSize0", -1), separatorSize);
    QCOMPARE(results.value("messageSize0", -1), size - separatorSize - 2);
}

void tst_Faults::readUnderAnAddressSpaceLimit_data()
{
    QTest::addColumn<qint64>("bodySize");
    QTest::addColumn<bool>("rawFits");
    QTest::addColumn<QStringList>("failures"); // the debug messages of the failed reads

    QTest::newRow("message of 1.5 GiB")
        << holeSize << false
        << QStringList {"Not enough memory to read the message at offset %1 of ",
                        "Not enough memory for the header block at offset %1 of "};
    QTest::newRow("message of 300 MiB, twice that for parsing")
        << (qint64(300) << 20) << true
        << QStringList {"Not enough memory to parse the message at offset %1 of "};
}

// With 512 MiB of address space to spare, a message too large to be held fails its
// reads with an empty result and a debug message, and the process goes on:
// the messages around it read as before.
void tst_Faults::readUnderAnAddressSpaceLimit()
{
#ifdef QUILLON_UNDER_ADDRESS_SANITIZER
    QSKIP("AddressSanitizer cannot run under an address-space limit");
#endif
    QFETCH(qint64, bodySize);
    QFETCH(bool, rawFits);
    QFETCH(QStringList, failures);
    // The body is one line of zero bytes; the header line ends with CR LF, so
    // that parsing needs a converted copy of the whole message.
    const QByteArray head = folderOf({messageText(0, 300)}) + separator(1) + "Subject: big\r\n";
    const QByteArray tail = "\n\n" + folderOf({messageText(2, 300)}, 2);
    const QString problem = writeSparseFile(path("box"), head, bodySize, tail);
    if (!problem.isEmpty())
        QSKIP(qPrintable(problem));
    const qint64 bigOffset = folderOf({messageText(0, 300)}).size();

    QProcess::ExitStatus status = QProcess::CrashExit;
    QStringList log;
    const auto results = runHelper(
        {"read-limited", path("box"), QString::number(spareAddressSpace)}, &status, &log);
    QCOMPARE(status, QProcess::NormalExit);
    for (const QString &failure : std::as_const(failures)) {
        const QString message = failure.arg(bigOffset);
        QVERIFY2(
            std::any_of(log.cbegin(), log.cend(),
                        [&](const QString &line) { return line.startsWith(message); }),
            qPrintable(message + QLatin1String(" not among:\n") + log.join(QLatin1Char('\n'))));
    }

    QCOMPARE(results.value("parsed1", -1), 0);
    const qint64 bigText = QByteArray("Subject: big\r\n").size() + bodySize + 1;
    QCOMPARE(results.value("raw1"), rawFits ? bigText : -1);
    // Its header block runs through the zero bytes to the empty line after them.
    QCOMPARE(results.value("headers1"), rawFits ? separator(1).size() + bigText : -1);

    for (const char *index : {"0", "2"}) {
        const QByteArray number(index);
        QCOMPARE(results.value("raw" + number), messageText(number.toInt(), 300).size());
        QCOMPARE(results.value("parsed" + number), 1);
        QVERIFY(results.value("headers" + number) > 0);
    }
}

// Another user of a shared directory waits for the copy to appear under its
// name and swaps it at once for a link to a file of the victim's. The save
// works on the file it created, so the victim's file never changes; a save
// that saw its name taken reports failure.
void tst_Faults::copyWhileItsNameIsSwappedForALink()
{
    constexpr int saves = 300;
    QVERIFY(writeBytes(path("box"), folderOf(smallTexts())));
    const QByteArray victimBytes = "the victim's own file\n";
    QVERIFY(writeBytes(path("victim"), victimBytes));
    QVERIFY(
        QFile::setPermissions(path("victim"), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QFileDevice::Permissions victimMode = QFile::permissions(path("victim"));
    const QByteArray copy = QFile::encodeName(path("copy"));
    const QByteArray link = QFile::encodeName(path("link"));
    const QByteArray victim = QFile::encodeName(path("victim"));

    std::atomic<bool> stop {false};
    std::atomic<int> swaps {0};
    std::thread swapper([&] {
        while (!stop) {
            struct stat info
            {
            };
            if (::lstat(copy.constData(), &info) != 0 || !S_ISREG(info.st_mode))
                continue;
            if ((::symlink(victim.constData(), link.constData()) == 0 || errno == EEXIST)
                && std::rename(link.constData(), copy.constData()) == 0)
                ++swaps;
        }
    });

    MBox box;
    QVERIFY(box.load(path("box")));
    QVERIFY(box.appendMessage(makeMessage(messageText(7, 5000))).isValid());
    int saved = 0;
    for (int i = 0; i < saves; ++i) {
        ::unlink(copy.constData());
        saved += box.save(path("copy"));
    }
    stop = true;
    swapper.join();

    QCOMPARE(fileBytes(path("victim")), victimBytes);
    QCOMPARE(QFile::permissions(path("victim")), victimMode);
    qInfo("of %d saves %d succeeded; the name was swapped %d times", saves, saved, swaps.load());
    QVERIFY(swaps > 0);
}

QTEST_GUILESS_MAIN(tst_Faults)
#include "tst_faults.moc"
