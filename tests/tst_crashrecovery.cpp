#include "folderbytes.h"
#include "folderchecks.h"
#include "helperprocess.h"
#include "logcapture.h"
#include "otherprogram.h"
#include "testfiles.h"
#include "writerecorder.h"
#include "writertext.h"

#include <quillon/mbox.h>

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace Quillon;

class tst_CrashRecovery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void killedSaveLeavesNoneOrAll();
    void killedPurgeIsFinishedByTheNextLoad_data();
    void killedPurgeIsFinishedByTheNextLoad();
    void unfinishedPurgeAndOtherFiles();
    void saveIsOnDiskBeforeSuccess_data();
    void saveIsOnDiskBeforeSuccess();

private:
    QString path(const QString &name) const { return dir->filePath(name); }
    QByteArray bigFolder(QList<QByteArray> *texts) const;
    bool interruptPurge(const QByteArray &original);

    std::unique_ptr<QTemporaryDir> dir;
};

void tst_CrashRecovery::initTestCase()
{
    QVERIFY2(QFileInfo(helperPath()).isExecutable(), qPrintable(helperPath()));
}

void tst_CrashRecovery::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

// Kills a save of 24 MiB of pending messages at random points within the time
// a save takes. Every earlier message stays whole; the new ones are written
// in order and only the last one written may be cut short.
// A save of 24 MiB killed at any moment leaves, once the next load in
// another process has read its journal, none of its messages or all of
// them: never a torn one.
void tst_CrashRecovery::killedSaveLeavesNoneOrAll()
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
void tst_CrashRecovery::killedPurgeIsFinishedByTheNextLoad_data()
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
void tst_CrashRecovery::killedPurgeIsFinishedByTheNextLoad()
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
bool tst_CrashRecovery::interruptPurge(const QByteArray &original)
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

QByteArray tst_CrashRecovery::bigFolder(QList<QByteArray> *texts) const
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
void tst_CrashRecovery::unfinishedPurgeAndOtherFiles()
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

void tst_CrashRecovery::saveIsOnDiskBeforeSuccess_data()
{
    QTest::addColumn<bool>("syncFails");
    QTest::newRow("sync works") << false;
    QTest::newRow("sync fails") << true;
}

// A save reports success only after the folder's data went to the disk,
// all of it: the last sync comes after the last byte. A failed sync fails
// the save, which then takes its bytes back and keeps the messages pending.
void tst_CrashRecovery::saveIsOnDiskBeforeSuccess()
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

QTEST_GUILESS_MAIN(tst_CrashRecovery)
#include "tst_crashrecovery.moc"
