#include "folderbytes.h"
#include "helperprocess.h"
#include "logcapture.h"
#include "pythonpeer.h"
#include "testfiles.h"
#include "writerecorder.h"
#include "writertext.h"

#include <quillon/mbox.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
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
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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

QList<QByteArray> readAll(MBox &box)
{
    QList<QByteArray> texts;
    const Entries entries = box.entries();
    for (const MBoxEntry &entry : entries)
        texts.append(box.readRawMessage(entry));
    return texts;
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

// Checks with Python's mailbox that the folder holds every expected text
// once and whole, and nothing else. A message may end in one more empty line
// than its text, which another writer's blank line before its separator adds.
void verifyEachOnceAndWhole(const QString &folder, const ExpectedTexts &expected)
{
    const PythonReading reading = readWithPython(folder, expected, LastLineFeed::Required);
    QVERIFY(reading.read);
    QStringList lost;
    QStringList repeated;
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        if (reading.whole.value(it.key()) == 0)
            lost.append(QString::fromLatin1(it.key()));
        else if (reading.whole.value(it.key()) > 1)
            repeated.append(QString::fromLatin1(it.key()));
    }
    QVERIFY2(lost.isEmpty(), qPrintable(QStringLiteral("lost: ") + lost.join(u", ")));
    QVERIFY2(repeated.isEmpty(), qPrintable(QStringLiteral("twice: ") + repeated.join(u", ")));
    QVERIFY2(reading.foreign.isEmpty(),
             qPrintable(QStringLiteral("torn or unknown: ")
                        + QString::fromLatin1(reading.foreign.join("|"))));
}

// A small file system of its own, full before long, mounted for the guard's life.
class SmallFileSystem
{
public:
    SmallFileSystem(const QString &mountPoint, qint64 bytes)
        : mountPoint(QFile::encodeName(mountPoint))
    {
        const QByteArray options = "size=" + QByteArray::number(bytes);
        mounted
            = mount("tmpfs", this->mountPoint.constData(), "tmpfs", 0, options.constData()) == 0;
        if (!mounted)
            error = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~SmallFileSystem()
    {
        if (mounted)
            umount2(mountPoint.constData(), MNT_DETACH);
    }
    Q_DISABLE_COPY_MOVE(SmallFileSystem)

    // Fills the file system with a file of its own until freeBytes are left.
    bool fillLeaving(qint64 freeBytesLeft) const
    {
        const QString filler = QFile::decodeName(mountPoint) + QStringLiteral("/filler");
        return writeBytes(filler, QByteArray(freeBytes() - freeBytesLeft, 'x'))
            && freeBytes() == freeBytesLeft;
    }
    bool removeFiller() const
    {
        return QFile::remove(QFile::decodeName(mountPoint) + QStringLiteral("/filler"));
    }

    qint64 freeBytes() const
    {
        struct statvfs status
        {
        };
        if (statvfs(mountPoint.constData(), &status) != 0)
            return -1;
        return qint64(status.f_bavail) * qint64(status.f_frsize);
    }

    bool mounted = false;
    QString error;

private:
    const QByteArray mountPoint;
};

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

// Who else writes the folder while a mailbox saves to it.
enum class Peer {
    Library, // this library in another process
    PythonLocking, // Python's mailbox with lock()
    ShellAppender, // a shell loop of cat >> folder, which takes no lock
};

} // namespace

Q_DECLARE_METATYPE(Change)
Q_DECLARE_METATYPE(Peer)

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

    void killedSaveLeavesNoneOrAll();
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
    void writeToAFolderReplacedWhileLocked_data();
    void writeToAFolderReplacedWhileLocked();
    void purgeWithEntriesAnotherPurgeMadeStale_data();
    void purgeWithEntriesAnotherPurgeMadeStale();
    void concurrentWritersLoseNothing_data();
    void concurrentWritersLoseNothing();
    void kernelLockWaitIsBounded_data();
    void kernelLockWaitIsBounded();
    void saveIsOnDiskBeforeSuccess_data();
    void saveIsOnDiskBeforeSuccess();
    void loadWhileAnotherProgramAppends();
    void saveWithoutFileSpace_data();
    void saveWithoutFileSpace();
    void saveOnAFullDisk_data();
    void saveOnAFullDisk();
    void purgeOnAFullDisk_data();
    void purgeOnAFullDisk();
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
// A save of 24 MiB killed at any moment leaves, once the next load in
// another process has read its journal, none of its messages or all of
// them: never a torn one.
void tst_Faults::killedSaveLeavesNoneOrAll()
{
    constexpr int runs = 12;
    const QString count = QStringLiteral("32");
    const QString size = QString::number(768 * 1024);
    const QByteArray original = folderOf(smallTexts());
    QVERIFY(writeBytes(path("finished"), original));

    const HelperRun calibration = runHelper({"save", path("finished"), count, size});
    QVERIFY(calibration.finished);
    QCOMPARE(calibration.results.value("saved"), 1);
    const QByteArray finished = fileBytes(path("finished"));
    const qint64 saveUs = qMax<qint64>(calibration.results.value("microseconds"), 1000);

    const QString journal = path("box") + QStringLiteral(".quillon-journal");
    int tornAndTakenBack = 0;
    int none = 0;
    int all = 0;
    for (int run = 0; run < runs; ++run) {
        QVERIFY(writeBytes(path("box"), original));
        const qint64 delayUs = qint64(QRandomGenerator::global()->bounded(quint64(saveUs)));
        QVERIFY(runHelperAndKill({"save", path("box"), count, size}, delayUs).ready);
        const QByteArray killed = fileBytes(path("box"));
        QVERIFY2(finished.startsWith(killed), "a killed save wrote bytes a finished one does not");

        MBox box;
        QVERIFY(box.load(path("box")));
        QVERIFY(!QFile::exists(journal));
        const QByteArray after = fileBytes(path("box"));
        QVERIFY2(after == original || after == finished, "a torn save is left in the folder");
        QCOMPARE(box.entries().size(), smallTexts().size() + (after == finished ? 32 : 0));
        if (after == finished)
            ++all;
        else if (killed != original)
            ++tornAndTakenBack;
        else
            ++none;
    }
    qInfo("save takes %lld us; of %d runs: all saved %d, a torn part taken back %d, none "
          "written %d",
          saveUs, runs, all, tornAndTakenBack, none);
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
    const HelperRun calibration = runHelper(arguments);
    QVERIFY(calibration.finished);
    QCOMPARE(calibration.results.value("purged"), 1);
    QCOMPARE(fileBytes(path("box")), expected);
    const qint64 purgeUs = qMax<qint64>(calibration.results.value("microseconds"), 1000);

    const QString journal = path("box") + QStringLiteral(".quillon-journal");
    int finishedByTheLoad = 0;
    int leftAsItWas = 0;
    int finishedFirst = 0;
    for (int run = 0; run < runs; ++run) {
        QVERIFY(writeBytes(path("box"), original));
        const qint64 delayUs = qint64(QRandomGenerator::global()->bounded(quint64(purgeUs)));
        QVERIFY(runHelperAndKill(arguments, delayUs).ready);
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

// Leaves path("box") as a purge of its first message stopped midway left
// it, journal and all: in a child process that dies once the purge has
// written its first bytes into the folder.
bool tst_Faults::interruptPurge(const QByteArray &original)
{
    const QString journal = path("box") + QStringLiteral(".quillon-journal");
    const auto purgeFirst = [this] {
        MBox box;
        return box.load(path("box")) && box.purge({box.entries().value(0)});
    };
    // A journal of an earlier run would be applied to the folder written anew.
    QFile::remove(journal);
    if (!writeBytes(path("box"), original))
        return false;
    const quint64 folderInode = inodeAt(path("box"));
    const QList<WriteOp> ops = recordedOps(purgeFirst);
    const auto firstMove = std::find_if(ops.cbegin(), ops.cend(), [&](const WriteOp &op) {
        return op.kind == WriteOp::Write && op.inode == folderInode;
    });
    QFile::remove(journal);
    if (firstMove == ops.cend() || !writeBytes(path("box"), original))
        return false;
    const int stop = int(firstMove - ops.cbegin()) + 1;
    return runStopped({stop}, purgeFirst) == ChildEnd::Stopped && QFile::exists(journal)
        && fileBytes(path("box")) != original;
}

QByteArray tst_Faults::bigFolder(QList<QByteArray> *texts) const
{
    for (int i = 0; i < 24; ++i)
        texts->append(messageText(i, 1024 * 1024 + i * 4096));
    return folderOf(*texts);
}

// A journal names the file it belongs to. Left beside a file that took the
// folder's place, it is not applied, the load says so, and mbox-tool check
// reports it, and a read-only mailbox reads the file as it is; a read-only
// mailbox cannot finish its own folder's purge: it reads the half-written
// folder as it is, says so and leaves it; the next load that may write
// finishes it.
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
        QVERIFY(readOnly.load(path("box")));
        QVERIFY(!readOnly.entries().isEmpty());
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
        // Nor does it keep a read-only mailbox from reading the file.
        MBox readOnly;
        readOnly.setReadOnly(true);
        QVERIFY(readOnly.load(path("box")));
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
        QCOMPARE(box.error(), MBox::InvalidEntryError);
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
    QTest::newRow("cut after the named entry") << Change::CutAfterEntry << 1 << true;
    QTest::newRow("replaced, separator still at the offset")
        << Change::ReplacedShorterFirst << 0 << true;
    QTest::newRow("grown by another program") << Change::GrownByProgram << 0 << false;
    QTest::newRow("grown by another mailbox") << Change::GrownByMailbox << 3 << false;
}

// A purge with entries of a file that has changed since the load either
// refuses, changing nothing and saying that the folder changed, or, for a file that only grew,
// removes the named message and no other: every other message of the file as
// it is now stays whole, the appended ones too.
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
        QCOMPARE(box.entries(), entries);
        // The entries are stale whether or not a separator line is left at
        // the named one's offset: only a new load helps.
        QCOMPARE(box.error(), MBox::FolderChangedError);
        QVERIFY(logContains(log, QStringLiteral("was changed by another program")));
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
// to a file it no longer fits. A purge that failed leaves its mailbox
// without entries and refusing to lock until the folder is loaded again:
// the old entries name places that no longer hold their messages.
void tst_Faults::purgeWhileAnotherProgramCutsTheFile()
{
    QList<QByteArray> texts;
    for (int i = 0; i < 32; ++i)
        texts.append(messageText(i, 1024 * 1024));
    const QByteArray original = folderOf(texts);
    for (int run = 0; run < 8; ++run) {
        QVERIFY(writeBytes(path("box"), original));
        QProcess helper;
        QVERIFY(startHelper(helper, {"purge", path("box")}));
        std::this_thread::sleep_for(
            std::chrono::microseconds(QRandomGenerator::global()->bounded(20000)));
        QVERIFY(QFile::resize(path("box"), original.size() / 2));
        QVERIFY(helper.waitForFinished(30000));
        QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
        QCOMPARE(helper.exitCode(), 0);
        const QByteArray report = helper.readAllStandardOutput();
        if (report.contains("result purged 0\n") && report.contains("result locks 1\n")) {
            // The cut came before the purge began to move: it refused, the
            // mailbox kept its entries, and the file is as the cut left it.
            QVERIFY2(report.contains("result entries 32\n"), report.constData());
            QCOMPARE(fileBytes(path("box")), original.left(original.size() / 2));
        } else if (report.contains("result purged 0\n")) {
            QVERIFY2(report.contains("result error " + QByteArray::number(MBox::NoFolderError)),
                     report.constData());
            QVERIFY2(report.contains("result entries 0\n"), report.constData());
        }
        MBox box;
        QVERIFY(box.load(path("box")));
        QVERIFY(!box.entries().isEmpty());
        QFile::remove(path("box") + QStringLiteral(".quillon-journal"));
    }
}

enum class Replacement { Removed, RenamedOver, PurgedByPython };

void tst_Faults::writeToAFolderReplacedWhileLocked_data()
{
    QTest::addColumn<bool>("saving"); // else purging
    QTest::addColumn<Replacement>("replacement");
    QTest::newRow("save, folder removed") << true << Replacement::Removed;
    QTest::newRow("save, another file renamed over it") << true << Replacement::RenamedOver;
    QTest::newRow("save, purged by Python's mailbox") << true << Replacement::PurgedByPython;
    QTest::newRow("purge, folder removed") << false << Replacement::Removed;
    QTest::newRow("purge, another file renamed over it") << false << Replacement::RenamedOver;
    QTest::newRow("purge, purged by Python's mailbox") << false << Replacement::PurgedByPython;
}

// The caller holds the lock, so the mailbox keeps its file open; meanwhile
// another program removes the folder, or puts a new file in its place as
// Python's mailbox does when it purges. A write to the file held open would
// land where no reader of the folder looks: the save or purge fails, says
// that the folder changed, leaves what now bears the name as it is and keeps
// the messages pending; loaded again, the mailbox writes to the new folder.
void tst_Faults::writeToAFolderReplacedWhileLocked()
{
    QFETCH(bool, saving);
    QFETCH(Replacement, replacement);
    if (replacement == Replacement::PurgedByPython && pythonPath().isEmpty())
        QSKIP("python3 with its mailbox module is not installed");
    QVERIFY(writeBytes(path("box"), folderOf(smallTexts())));
    MBox box;
    QVERIFY(box.load(path("box")));
    QVERIFY(box.lock());
    const QByteArray text = messageText(9, 500);
    const MBoxEntry pending = box.appendMessage(makeMessage(text));
    switch (replacement) {
    case Replacement::Removed:
        QVERIFY(QFile::remove(path("box")));
        break;
    case Replacement::RenamedOver:
        QVERIFY(replaceFile(path("box"), folderOf(smallTexts().mid(1))));
        break;
    case Replacement::PurgedByPython:
        QCOMPARE(QProcess::execute(pythonPath(),
                                   {"-c",
                                    "import mailbox, sys\n"
                                    "box = mailbox.mbox(sys.argv[1], create=False)\n"
                                    "box.lock(); box.remove(sorted(box.keys())[0])\n"
                                    "box.flush(); box.unlock()\n",
                                    path("box")}),
                 0);
        break;
    }
    const bool exists = QFile::exists(path("box"));
    const QByteArray replaced = fileBytes(path("box"));

    LogCapture log;
    QVERIFY(!(saving ? box.save() : box.purge({box.entries().at(1)})));
    QCOMPARE(box.error(), MBox::FolderChangedError);
    QVERIFY(logContains(log, QStringLiteral("was removed or replaced since it was opened")));
    QCOMPARE(QFile::exists(path("box")), exists);
    QCOMPARE(fileBytes(path("box")), replaced);
    if (saving)
        QCOMPARE(box.readRawMessage(pending), text);
    QVERIFY(box.unlock());

    QVERIFY(box.load(path("box")));
    const qsizetype count = box.entries().size();
    QVERIFY(box.appendMessage(makeMessage(text)).isValid());
    QVERIFY(box.save());
    MBox reloaded;
    QVERIFY(reloaded.load(path("box")));
    QCOMPARE(reloaded.entries().size(), count + 1);
    QCOMPARE(reloaded.readRawMessage(reloaded.entries().constLast()), text);
}

void tst_Faults::purgeWithEntriesAnotherPurgeMadeStale_data()
{
    QTest::addColumn<int>("staleBy");
    QTest::addColumn<bool>("equalSizes");
    QTest::newRow("another mailbox purged the first message") << int(StaleBy::OtherPurge) << true;
    QTest::newRow("another mailbox purged the first of messages of other sizes")
        << int(StaleBy::OtherPurge) << false;
    QTest::newRow("rewritten in place, the same size, another order")
        << int(StaleBy::RewrittenInPlace) << true;
    QTest::newRow("replaced by a renamed copy in another order")
        << int(StaleBy::ReplacedByRename) << true;
    QTest::newRow("replaced by a renamed copy, messages of other sizes")
        << int(StaleBy::ReplacedByRename) << false;
}

// A mailbox loads a folder; then another purges its first message, or
// rewrites it in another order. With messages of one size the entries now
// name other messages, each still at a separator line; with messages of
// other sizes they name no separator line at all. Either way the purge must
// refuse rather than remove the wrong one, and say that the folder changed.
void tst_Faults::purgeWithEntriesAnotherPurgeMadeStale()
{
    QFETCH(int, staleBy);
    QFETCH(bool, equalSizes);
    QList<QByteArray> texts;
    for (int i = 0; i < 6; ++i)
        texts.append(messageText(i, equalSizes ? 300 : 300 + 97 * i));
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
    QCOMPARE(stale.error(), MBox::FolderChangedError);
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

void tst_Faults::concurrentWritersLoseNothing_data()
{
    QTest::addColumn<Peer>("peer");
    QTest::newRow("this library in another process") << Peer::Library;
    QTest::newRow("Python's mailbox, locking") << Peer::PythonLocking;
    QTest::newRow("a shell appending with >>") << Peer::ShellAppender;
}

// This library saves 150 messages one by one under the default NoLocking
// while another writer adds 150 of its own. Python's mailbox then finds every
// message once and whole, and after each save the mailbox's list named its
// message where it landed.
void tst_Faults::concurrentWritersLoseNothing()
{
    QFETCH(Peer, peer);
    if (pythonPath().isEmpty())
        QSKIP("python3 with its mailbox module is not installed");
    constexpr int count = 150;
    constexpr qsizetype size = 2000;
    QVERIFY(writeBytes(path("box"), folderOf(smallTexts())));
    ExpectedTexts expected;
    expectTexts(expected, smallTexts());
    for (int number = 0; number < count; ++number)
        expected.insert("ours " + QByteArray::number(number), writerText("ours", number, size));

    const QString helper = helperPath();
    const QString countText = QString::number(count);
    const QString sizeText = QString::number(size);
    QProcess other;
    if (peer == Peer::Library) {
        other.start(helper, {"save-each", path("box"), "theirs", countText, sizeText});
        for (int number = 0; number < count; ++number)
            expected.insert("theirs " + QByteArray::number(number),
                            writerText("theirs", number, size));
    } else {
        QStringList files;
        for (int number = 0; number < count; ++number) {
            const QByteArray text = writerText("theirs", number, size);
            expected.insert(subjectOf(text), text);
            const QString file = path(QStringLiteral("message%1").arg(number));
            QVERIFY(
                writeBytes(file,
                           peer == Peer::PythonLocking
                               ? text
                               : "\nFrom theirs@example.org Mon Jan 05 10:00:00 2026\n" + text));
            files.append(file);
        }
        if (peer == Peer::PythonLocking)
            other.start(pythonPath(), QStringList {"-c", pythonWriter(), path("box")} + files);
        else
            other.start("sh",
                        QStringList {"-c", R"(b=$1; shift; for f; do cat "$f" >> "$b"; done)", "sh",
                                     path("box")}
                            + files);
    }
    // A slower starter than this library's helper has begun to write before
    // our saves begin, so that the two run side by side.
    const qint64 sizeBefore = QFileInfo(path("box")).size();
    QElapsedTimer waiting;
    waiting.start();
    while (peer != Peer::Library && QFileInfo(path("box")).size() == sizeBefore
           && waiting.elapsed() < 30000)
        std::this_thread::sleep_for(std::chrono::microseconds(200));

    const HelperRun ours = runHelper({"save-each", path("box"), "ours", countText, sizeText});
    QVERIFY(other.waitForFinished(60000));
    QVERIFY(ours.finished);
    QCOMPARE(ours.results.value("firstError", -1), -1);
    QCOMPARE(ours.results.value("saved"), count);
    QCOMPARE(ours.results.value("misplaced", -1), 0);
    QCOMPARE(other.exitCode(), 0);
    if (peer == Peer::Library) {
        const auto theirs = helperResults(other.readAllStandardOutput());
        QCOMPARE(theirs.value("saved"), count);
        QCOMPARE(theirs.value("misplaced", -1), 0);
    }
    verifyEachOnceAndWhole(path("box"), expected);
}

void tst_Faults::kernelLockWaitIsBounded_data()
{
    QTest::addColumn<int>("lockType");
    QTest::addColumn<QString>("program");
    QTest::addColumn<int>("holdMs");
    QTest::addColumn<bool>("saved");
    QTest::newRow("released after a second") << int(MBox::NoLocking) << QString() << 1000 << true;
    QTest::newRow("held past the wait") << int(MBox::NoLocking) << QString() << 9000 << false;
    QTest::newRow("held past the wait, under lockfile")
        << int(MBox::LockfileProgram) << "lockfile" << 9000 << false;
}

// Another program holds the kernel's lock on the folder (as Python's mailbox
// does during its lock()). A save waits for it a few seconds at most: it
// saves once the lock is released, or gives up, saying so, with the folder
// unchanged and the message still pending.
void tst_Faults::kernelLockWaitIsBounded()
{
    QFETCH(int, lockType);
    QFETCH(QString, program);
    QFETCH(int, holdMs);
    QFETCH(bool, saved);
    if (pythonPath().isEmpty())
        QSKIP("python3 is not installed");
    if (!program.isEmpty() && QStandardPaths::findExecutable(program).isEmpty())
        QSKIP(qPrintable(program + QLatin1String(" is not installed")));
    const QByteArray original = folderOf(smallTexts());
    QVERIFY(writeBytes(path("box"), original));
    MBox box;
    QVERIFY(box.setLockType(MBox::LockType(lockType)));
    QVERIFY(box.load(path("box")));
    const QByteArray text = messageText(7, 600);
    QVERIFY(box.appendMessage(makeMessage(text)).isValid());

    QProcess holder;
    holder.start(pythonPath(),
                 {"-c",
                  "import fcntl, sys, time\n"
                  "folder = open(sys.argv[1], 'rb+')\n"
                  "fcntl.lockf(folder, fcntl.LOCK_EX)\n"
                  "print('locked', flush=True)\n"
                  "time.sleep(float(sys.argv[2]))\n",
                  path("box"), QString::number(holdMs / 1000.0)});
    while (!holder.canReadLine() && holder.waitForReadyRead(10000)) { }
    QCOMPARE(holder.readLine(), QByteArray("locked\n"));

    LogCapture log;
    QElapsedTimer timer;
    timer.start();
    const bool result = box.save();
    const qint64 elapsedMs = timer.elapsed();
    holder.kill();
    holder.waitForFinished(10000);
    QCOMPARE(result, saved);
    QVERIFY(!box.locked());
    if (saved) {
        QVERIFY2(elapsedMs >= holdMs * 3 / 4, "the save did not wait for the lock");
        const QByteArray now = fileBytes(path("box"));
        QVERIFY(now.startsWith(original) && now.endsWith(text + '\n'));
        QCOMPARE(box.readRawMessage(box.entries().constLast()), text);
        return;
    }
    QVERIFY2(elapsedMs >= 3000 && elapsedMs < holdMs - 1000,
             qPrintable(QStringLiteral("gave up after %1 ms").arg(elapsedMs)));
    QCOMPARE(fileBytes(path("box")), original);
    QCOMPARE(box.error(), MBox::KernelLockError);
    QVERIFY2(logContains(log,
                         QStringLiteral("Gave up waiting for the kernel's write lock on \"")
                             + path("box")),
             qPrintable(log.messages.join(u'\n')));
    QCOMPARE(box.readRawMessage(box.entries().constLast()), text);
    QVERIFY(box.save());
    QVERIFY(fileBytes(path("box")).endsWith(text + '\n'));
}

void tst_Faults::saveIsOnDiskBeforeSuccess_data()
{
    QTest::addColumn<bool>("syncFails");
    QTest::newRow("sync works") << false;
    QTest::newRow("sync fails") << true;
}

// A save reports success only after the folder's data went to the disk,
// all of it: the last sync comes after the last byte. A failed sync fails
// the save, which then takes its bytes back and keeps the messages pending.
void tst_Faults::saveIsOnDiskBeforeSuccess()
{
    QFETCH(bool, syncFails);
    const QString count = QStringLiteral("3");
    const QString size = QStringLiteral("5000");
    const QByteArray original = folderOf(smallTexts());
    QVERIFY(writeBytes(path("finished"), original));
    QVERIFY(writeBytes(path("box"), original));
    QVERIFY(runHelper({"save", path("finished"), count, size}).finished);
    const qint64 finishedSize = QFileInfo(path("finished")).size();

    const HelperRun run
        = runHelper({"save-synced", path("box"), count, size, syncFails ? "fails" : "works"});
    QVERIFY(run.finished);
    const QMap<QByteArray, qint64> &results = run.results;
    QCOMPARE(results.value("saved", -1), int(!syncFails));
    QVERIFY(results.value("syncs") >= 1);
    QCOMPARE(results.value("errorNamesEio", -1), int(syncFails));
    if (syncFails) {
        QCOMPARE(results.value("sizeAfter"), original.size());
        QCOMPARE(results.value("savedAgain"), 1);
        QVERIFY(results.value("syncsAgain") >= 1);
        QCOMPARE(results.value("sizeAtLastSyncAgain"), finishedSize);
    } else {
        QCOMPARE(results.value("sizeAtLastSync"), finishedSize);
    }
    QCOMPARE(fileBytes(path("box")), fileBytes(path("finished")));
}

// Another program appends messages while load() scans the folder. Whatever
// the load lists lies in the file as the load measured it: its last entry
// reads back, a message appended afterwards gets an offset past every listed
// one, and saving that message, once the other program is done, loses none
// of the other program's messages.
void tst_Faults::loadWhileAnotherProgramAppends()
{
    if (pythonPath().isEmpty())
        QSKIP("python3 with its mailbox module is not installed");
    QList<QByteArray> texts;
    for (int i = 0; i < 2000; ++i)
        texts.append(messageText(i, 8000));
    QVERIFY(writeBytes(path("box"), folderOf(texts)));
    ExpectedTexts expected;
    expectTexts(expected, texts);

    // One write per message, with append semantics, until told to stop.
    QProcess appender;
    appender.start(pythonPath(),
                   {"-c",
                    "import os, sys\n"
                    "folder = open(sys.argv[1], 'ab', buffering=0)\n"
                    "line = b' says something on this line of its body\\n'\n"
                    "number = 0\n"
                    "while number < 20000 and not os.path.exists(sys.argv[2]):\n"
                    "    name = b'theirs %d' % number\n"
                    "    text = (b'Subject: ' + name + b'\\nFrom: theirs@example.org\\n'\n"
                    "            b'Date: Mon, 05 Jan 2026 10:00:00 +0000\\n\\n')\n"
                    "    while len(text) < 1000:\n"
                    "        text += name + line\n"
                    "    folder.write(b'\\nFrom theirs@example.org Mon Jan 05 10:00:00 2026\\n'"
                    " + text)\n"
                    "    number += 1\n"
                    "print(number, flush=True)\n",
                    path("box"), path("stop")});
    QVERIFY(appender.waitForStarted(10000));
    const qint64 sizeBefore = QFileInfo(path("box")).size();
    QElapsedTimer waiting;
    waiting.start();
    while (QFileInfo(path("box")).size() == sizeBefore && waiting.elapsed() < 30000)
        std::this_thread::sleep_for(std::chrono::microseconds(200));

    const QByteArray ours = messageText(9999, 700);
    std::unique_ptr<MBox> box;
    int grewDuringLoad = 0;
    for (int load = 0; load < 30 && appender.state() == QProcess::Running; ++load) {
        box = std::make_unique<MBox>();
        const qint64 sizeAtStart = QFileInfo(path("box")).size();
        QVERIFY(box->load(path("box")));
        if (QFileInfo(path("box")).size() > sizeAtStart)
            ++grewDuringLoad;
        const MBoxEntry last = box->entries().constLast();
        QVERIFY2(!box->readRawMessage(last).isEmpty(),
                 qPrintable(QStringLiteral("load %1: the last entry reads nothing").arg(load)));
        const MBoxEntry appended = box->appendMessage(makeMessage(ours));
        QVERIFY(appended.messageOffset() > last.messageOffset());
        QCOMPARE(box->readRawMessage(appended), ours);
    }
    QVERIFY(writeBytes(path("stop"), {}));
    QVERIFY(appender.waitForFinished(30000));
    const int appended = appender.readAllStandardOutput().trimmed().toInt();
    qInfo("%d of the loads ran while the folder grew; the other program appended %d messages",
          grewDuringLoad, appended);
    if (grewDuringLoad == 0)
        QSKIP("the other program never wrote while a load ran");

    QVERIFY(box->save());
    expected.insert(subjectOf(ours), ours);
    for (int number = 0; number < appended; ++number) {
        const QByteArray name = "theirs " + QByteArray::number(number);
        QByteArray text = "Subject: " + name
            + "\nFrom: theirs@example.org\nDate: Mon, 05 Jan 2026 10:00:00 +0000\n\n";
        while (text.size() < 1000)
            text += name + " says something on this line of its body\n";
        expected.insert(name, text);
    }
    verifyEachOnceAndWhole(path("box"), expected);
}

void tst_Faults::saveWithoutFileSpace_data()
{
    QTest::addColumn<bool>("signalIgnored");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("room");
    QTest::newRow("ten bytes of room for a small message") << true << 1 << 300 << 10;
    QTest::newRow("room for part of 8 MiB") << true << 8 << 1024 * 1024 << 3 * 1024 * 1024 + 100;
    QTest::newRow("SIGXFSZ kills the writer") << false << 8 << 1024 * 1024 << 3 * 1024 * 1024 + 100;
}

// A save that runs out of file space in the middle of its pending messages:
// with the signal ignored it fails, leaves the file as it was and keeps the
// messages pending; killed by the signal, it is undone by the next load.
void tst_Faults::saveWithoutFileSpace()
{
    QFETCH(bool, signalIgnored);
    QFETCH(int, count);
    QFETCH(int, size);
    QFETCH(int, room);
    const QByteArray original = folderOf(smallTexts());
    QVERIFY(writeBytes(path("finished"), original));
    QVERIFY(writeBytes(path("box"), original));
    QVERIFY(runHelper({"save", path("finished"), QString::number(count), QString::number(size)})
                .finished);

    const QString limit = QString::number(original.size() + room);
    const HelperRun run
        = runHelper({"save-limited", path("box"), QString::number(count), QString::number(size),
                     limit, signalIgnored ? "ignore" : "default"});
    const QMap<QByteArray, qint64> &results = run.results;
    if (!signalIgnored) {
        // Killed midway: the next load takes the torn part back.
        QVERIFY(run.killed);
        MBox box;
        QVERIFY(box.load(path("box")));
        QCOMPARE(fileBytes(path("box")), original);
        return;
    }
    QVERIFY(run.finished);
    QCOMPARE(results.value("saved", -1), 0);
    QCOMPARE(results.value("sizeAfterFailure"), original.size());
    QCOMPARE(results.value("savedAgain"), 1);
    QCOMPARE(fileBytes(path("box")), fileBytes(path("finished")));
}

void tst_Faults::saveOnAFullDisk_data()
{
    QTest::addColumn<int>("messageSize");
    QTest::addColumn<int>("freeBytes");
    QTest::newRow("a 42 KB message, 16 KiB free") << 42 * 1024 << 16 * 1024;
    QTest::newRow("an 8 KB message, 4 KiB free") << 8 * 1024 << 4 * 1024;
    QTest::newRow("a small message, the folder's last page free") << 5000 << 0;
}

// A full disk (ENOSPC) in the middle of a message: the save fails and says
// why, the folder keeps exactly its bytes, the message stays pending and is
// saved whole, once, when there is room again.
void tst_Faults::saveOnAFullDisk()
{
    QFETCH(int, messageSize);
    QFETCH(int, freeBytes);
    if (geteuid() != 0)
        QSKIP("mounting a small file system for the test needs root");
    const QString mountPoint = path("small");
    QVERIFY(QDir().mkdir(mountPoint));
    const SmallFileSystem fileSystem(mountPoint, 256 * 1024);
    if (!fileSystem.mounted)
        QSKIP(qPrintable(QStringLiteral("cannot mount a small tmpfs here: ") + fileSystem.error));
    const QString folder = mountPoint + QStringLiteral("/box");
    const QByteArray original = folderOf(smallTexts());
    QVERIFY(writeBytes(folder, original));
    QVERIFY(fileSystem.fillLeaving(freeBytes));

    MBox box;
    QVERIFY(box.load(folder));
    const QByteArray text = messageText(5, messageSize);
    QVERIFY(box.appendMessage(makeMessage(text)).isValid());
    {
        LogCapture log;
        QVERIFY(!box.save());
        // Where even the journal finds no room, the save stops before the folder is touched.
        QVERIFY2(box.error() == MBox::WriteError || box.error() == MBox::JournalWriteError,
                 qPrintable(box.errorString()));
        QVERIFY2(logContains(log, QString::fromLocal8Bit(std::strerror(ENOSPC))),
                 qPrintable(log.messages.join(u'\n')));
        QVERIFY2(box.errorString().contains(QString::fromLocal8Bit(std::strerror(ENOSPC))),
                 qPrintable(box.errorString()));
    }
    QCOMPARE(fileBytes(folder), original);
    QCOMPARE(box.readRawMessage(box.entries().constLast()), text);

    QVERIFY(fileSystem.removeFiller());
    QVERIFY(box.save());
    ExpectedTexts expected;
    expectTexts(expected, smallTexts() << text);
    if (!pythonPath().isEmpty())
        verifyEachOnceAndWhole(folder, expected);
    MBox reloaded;
    QVERIFY(reloaded.load(folder));
    QCOMPARE(readAll(reloaded), smallTexts().mid(0, 3) << smallTexts().at(3) + '\n' << text);
}

void tst_Faults::purgeOnAFullDisk_data()
{
    QTest::addColumn<int>("freeBytes");
    QTest::addColumn<bool>("purged");
    QTest::newRow("no room for the journal") << 4 * 1024 << false;
    // The plan fits, the room its largest block records may need does not: nothing moves.
    QTest::newRow("room for the plan alone") << 16 * 1024 << false;
    // Moves overwrite the folder's own bytes and need no room of their own.
    QTest::newRow("room for the journal") << 64 * 1024 << true;
}

// A purge on a disk with little room left either does all of its work or,
// refused before the first byte moves, none: never half a purge.
void tst_Faults::purgeOnAFullDisk()
{
    QFETCH(int, freeBytes);
    QFETCH(bool, purged);
    if (geteuid() != 0)
        QSKIP("mounting a small file system for the test needs root");
    const QString mountPoint = path("small");
    QVERIFY(QDir().mkdir(mountPoint));
    const SmallFileSystem fileSystem(mountPoint, 1024 * 1024);
    if (!fileSystem.mounted)
        QSKIP(qPrintable(QStringLiteral("cannot mount a small tmpfs here: ") + fileSystem.error));
    QList<QByteArray> texts;
    for (int i = 0; i < 8; ++i)
        texts.append(messageText(i, 40 * 1024));
    const QString folder = mountPoint + QStringLiteral("/box");
    const QByteArray original = folderOf(texts);
    QVERIFY(writeBytes(folder, original));
    QVERIFY(fileSystem.fillLeaving(freeBytes));

    MBox box;
    QVERIFY(box.load(folder));
    QCOMPARE(box.purge({box.entries().constFirst()}), purged);
    QVERIFY(!QFile::exists(folder + QStringLiteral(".quillon-journal")));
    if (!purged) {
        QCOMPARE(box.error(), MBox::JournalWriteError);
        QVERIFY2(box.errorString().contains(QString::fromLocal8Bit(std::strerror(ENOSPC))),
                 qPrintable(box.errorString()));
        QCOMPARE(fileBytes(folder), original);
        return;
    }
    QCOMPARE(fileBytes(folder), original.mid(separator(0).size() + texts.at(0).size() + 1));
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

    const HelperRun run = runHelper(
        {"unwritable-dir", folder, QString::number(lockType), locked + QStringLiteral("/copy")});
    QVERIFY(QFile::setPermissions(locked, everyone));
    QVERIFY(run.finished);
    const QMap<QByteArray, qint64> &results = run.results;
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
    QCOMPARE(box.error(), exitCode == 0 ? MBox::NoError : MBox::LockError);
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
        QCOMPARE(box.error(), MBox::UnlockError);
        QVERIFY(box.locked());
        QVERIFY(!box.isReadOnly());
        return;
    }
    QVERIFY(!box.lock());
    QCOMPARE(box.error(), MBox::LockError);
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

    const HelperRun run
        = runHelper({"load-limited", path("box"), QString::number(spareAddressSpace)});
    QVERIFY(run.finished);
    const QMap<QByteArray, qint64> &results = run.results;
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

    const HelperRun run
        = runHelper({"read-limited", path("box"), QString::number(spareAddressSpace)});
    QVERIFY(run.finished);
    const QMap<QByteArray, qint64> &results = run.results;
    const QStringList &log = run.log;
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
