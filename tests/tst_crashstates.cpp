// A purge, a save and the recovery after them, stopped at each change they
// make to a file (as a kill at that instant leaves it), and the states a
// power loss may leave of those changes (tests/pagecache.h): after the next
// load, the folder is byte for byte as before the operation or as after it:
// every kept message there once and whole, and the purged or saved ones all
// there or none. A byte search tells what a folder that is neither lost.

#include "folderbytes.h"
#include "pagecache.h"
#include "testfiles.h"
#include "writerecorder.h"
#include "writertext.h"

#include <quillon/mbox.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace Quillon;

namespace {

// What the folder may hold once the next load has run: as before the
// operation, or as it finished; and what it held before it.
struct Scenario
{
    QByteArray original;
    QByteArray before; // after recovery, when the operation is undone
    QByteArray after; // after recovery, when the operation is done
    // Messages whole in the file at every moment, before any recovery, at
    // their old place or their new one: of a purge, those no longer than the
    // room freed before them.
    struct PlacedMessage
    {
        QByteArray stored;
        qsizetype oldOffset = 0;
        qsizetype newOffset = 0;
    };
    QList<PlacedMessage> alwaysWhole;
    // Of a purge: the messages it keeps and those it takes out.
    QList<QByteArray> kept;
    QList<QByteArray> purged;
    std::function<bool(const QString &folder)> operation;
    // Where a journal write fails as on a full disk.
    std::function<bool(const QString &, quint64, quint64)> diskFullFor;
};

// Stored messages of the sizes given, each named by its number.
QList<QByteArray> storedMessages(int count, qsizetype (*sizeOf)(int))
{
    QList<QByteArray> stored;
    for (int i = 0; i < count; ++i)
        stored.append(separator(i) + messageText(i, sizeOf(i)) + '\n');
    return stored;
}

// A purge of the messages with the given numbers.
Scenario purgeOf(const QList<QByteArray> &stored, const QList<int> &named)
{
    Scenario scenario;
    qsizetype freed = 0;
    for (qsizetype i = 0; i < stored.size(); ++i) {
        scenario.original += stored.at(i);
        if (named.contains(int(i))) {
            freed += stored.at(i).size();
            scenario.purged.append(stored.at(i));
        } else {
            scenario.after += stored.at(i);
            scenario.kept.append(stored.at(i));
        }
        if (!named.contains(int(i)) && stored.at(i).size() <= freed)
            scenario.alwaysWhole.append({stored.at(i),
                                         scenario.original.size() - stored.at(i).size(),
                                         scenario.after.size() - stored.at(i).size()});
    }
    scenario.before = scenario.original;
    scenario.operation = [named](const QString &folder) {
        MBox box;
        if (!box.load(folder))
            return false;
        QList<MBoxEntry> entries;
        for (int number : named)
            entries.append(box.entries().value(number));
        return box.purge(entries);
    };
    return scenario;
}

bool saveMessages(const QString &folder, int count, qsizetype size)
{
    MBox box;
    if (!box.load(folder))
        return false;
    for (int i = 0; i < count; ++i) {
        if (!box.appendMessage(makeMessage(writerText("saved", i, size))).isValid())
            return false;
    }
    return box.save();
}

bool loadFolder(const QString &folder)
{
    MBox box;
    return box.load(folder);
}

// The purge shapes: the first message, every tenth, a first message of a
// few dozen bytes among small ones (a gap of less than a page), each of
// which moves one window copied into the journal first; the first message
// before more than a window's worth of others, two windows copied; a first
// message larger than the smallest gap moved in place, which moves three
// windows, or in a long stretch many; and the first message where the journal's disk has no room
// for a window's copy, which moves a window of the gap at a time in place.
Scenario purgeShape(const QByteArray &shape)
{
    if (shape == "first" || shape == "journal full") {
        Scenario first
            = purgeOf(storedMessages(shape == "first" ? 12 : 6,
                                     [](int i) { return qsizetype(6000 + (i * 37 % 11) * 700); }),
                      {0});
        // A journal write longer than any record is a window's copy.
        if (shape == "journal full")
            first.diskFullFor = [](const QString &path, quint64, quint64 size) {
                return path.endsWith(QLatin1String(".quillon-journal")) && size > 32 * 1024;
            };
        return first;
    }
    if (shape == "every tenth")
        return purgeOf(
            storedMessages(30, [](int i) { return qsizetype(2000 + (i * 37 % 11) * 400); }),
            {0, 10, 20});
    if (shape == "two windows")
        return purgeOf(storedMessages(80,
                                      [](int i) {
                                          return qsizetype(8000 + (i * 37 % 11) * 2000
                                                           + (i > 0 ? 100 * 1024 : 0));
                                      }),
                       {0});
    if (shape == "small gap")
        return purgeOf(
            storedMessages(400,
                           [](int i) { return qsizetype(i == 0 ? 40 : 200 + (i * 37 % 11) * 20); }),
            {0});
    // A long stretch holds whole windows after its first: 6 MiB moved.
    return purgeOf(storedMessages(shape == "long stretch" ? 64 : 24,
                                  [](int i) {
                                      return qsizetype(i == 0 ? 1100 * 1024
                                                              : 80 * 1024 + (i * 37 % 11) * 4096);
                                  }),
                   {0});
}

// Whether the folder is byte for byte as before the operation or as after it.
bool isBeforeOrAfter(const QByteArray &folder, const Scenario &run, const QByteArray &appended = {})
{
    return folder == run.before + appended || folder == run.after + appended;
}

// What is wrong with a folder that is neither, with what a byte search finds
// of a purge's messages: kept ones lost or there twice, purged ones there in part.
QString wrongIn(const QByteArray &folder, const Scenario &run, const QByteArray &appended = {})
{
    int lost = 0;
    int twice = 0;
    for (const QByteArray &stored : run.kept) {
        const qsizetype count = folder.count(stored);
        lost += count == 0 ? 1 : 0;
        twice += count > 1 ? 1 : 0;
    }
    int purgedThere = 0;
    for (const QByteArray &stored : run.purged)
        purgedThere += folder.contains(stored) ? 1 : 0;
    return QStringLiteral("%1 bytes, neither the %2 before nor the %3 after; of the kept "
                          "messages %4 lost or torn, %5 twice; %6 of %7 purged ones there")
        .arg(folder.size())
        .arg(run.before.size() + appended.size())
        .arg(run.after.size() + appended.size())
        .arg(lost)
        .arg(twice)
        .arg(purgedThere)
        .arg(run.purged.size());
}

// The operations whose recovery is stopped and power-failed in turn: a purge,
// one that meets a full disk at its journal, and a save.
void addRecoveredScenarios()
{
    QTest::addColumn<QByteArray>("name");

    QTest::newRow("purge of the first message") << QByteArray("purge first");
    QTest::newRow("purge with the journal's disk full") << QByteArray("purge journal full");
    QTest::newRow("save to a folder of messages") << QByteArray("save");
}

} // namespace

class tst_CrashStates : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void killAtEveryChange_data();
    void killAtEveryChange();
    void recoveryKilledAtEveryChange_data();
    void recoveryKilledAtEveryChange();
    void powerLossStates_data();
    void powerLossStates();
    void powerLossDuringRecovery_data();
    void powerLossDuringRecovery();

private:
    QString path(const QString &name) const { return dir->filePath(name); }
    QString folder() const { return path(QStringLiteral("box")); }
    QString journal() const { return folder() + QStringLiteral(".quillon-journal"); }
    bool restore(const QByteArray &bytes) const;
    QList<WriteOp> recordedRun(Scenario &run);
    Scenario scenario(const QByteArray &name) const;

    std::unique_ptr<QTemporaryDir> dir;
};

void tst_CrashStates::init()
{
    // The states are files of the model's making, many thousands of them, and
    // their syncs prove nothing: a file system in memory takes them at no cost.
    const QString memory = QStringLiteral("/dev/shm");
    dir = QFileInfo(memory).isWritable()
        ? std::make_unique<QTemporaryDir>(memory + QStringLiteral("/tst_crashstates-XXXXXX"))
        : std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

// The folder as it was, written over the file that holds it (which keeps its
// inode), without a journal.
bool tst_CrashStates::restore(const QByteArray &bytes) const
{
    QFile::remove(journal());
    QFile file(folder());
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

// The operation run to its end from the original folder, its changes
// recorded; what it leaves is the folder after it, where the scenario does
// not say.
QList<WriteOp> tst_CrashStates::recordedRun(Scenario &run)
{
    if (!restore(run.original))
        return {};
    bool done = false;
    const QList<WriteOp> ops
        = recordedOps([&] { return run.operation(folder()); }, &done,
                      [&](WriteRecorder &recorder) { recorder.diskFullFor = run.diskFullFor; });
    if (run.after.isEmpty())
        run.after = fileBytes(folder());
    if (!done || fileBytes(folder()) != run.after || QFile::exists(journal()))
        return {};
    return ops;
}

Scenario tst_CrashStates::scenario(const QByteArray &name) const
{
    if (name.startsWith("purge "))
        return purgeShape(name.mid(6));
    Scenario save;
    if (name == "save")
        save.original = folderOf({messageText(0, 300), messageText(1, 700), messageText(2, 500)});
    save.before = save.original;
    save.operation = [](const QString &folder) {
        return saveMessages(folder, 12, 5000);
    };
    return save;
}

void tst_CrashStates::killAtEveryChange_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("growth"); // another program appends once the journal is on disk

    QTest::newRow("purge of the first message") << QByteArray("purge first") << false;
    QTest::newRow("purge of every tenth message") << QByteArray("purge every tenth") << false;
    QTest::newRow("purge with a small gap") << QByteArray("purge small gap") << false;
    // The two windows of 8 MiB are slow to load at every stop: their kill
    // states are among the crash states (all of it survives).
    QTest::newRow("purge with a gap moved in place") << QByteArray("purge large gap") << false;
    QTest::newRow("purge with the journal's disk full")
        << QByteArray("purge journal full") << false;
    QTest::newRow("purge moving what another program appended")
        << QByteArray("purge first") << true;
    QTest::newRow("save to a folder of messages") << QByteArray("save") << false;
    QTest::newRow("save to an empty folder") << QByteArray("save to empty") << false;
}

// The operation stopped after each of its changes, and inside each write
// at a page boundary: the next load leaves the folder byte for byte as
// before or as finished (with what another program appended meanwhile), and
// its journal gone. Before that load, each message of a purge that fits the
// room freed before it is in the file whole, at its old place or its new one.
void tst_CrashStates::killAtEveryChange()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, growth);
    Scenario run = scenario(name);
    const QByteArray grown = "\nFrom appender@example.org Mon Jan 05 12:00:00 2026\n"
        + writerText("appended", 0, 5000);
    // The change after which another program appends: the journal's directory synced.
    int growthAfter = 0;
    const auto appendGrowth = [&] {
        QFile file(folder());
        return file.open(QIODevice::Append) && file.write(grown) == grown.size();
    };
    QVERIFY(restore(run.original));
    const QList<WriteOp> ops
        = recordedOps([&] { return run.operation(folder()); }, nullptr,
                      [&](WriteRecorder &recorder) {
                          recorder.diskFullFor = run.diskFullFor;
                          recorder.afterOp = [&](int number) {
                              if (growth && growthAfter == 0
                                  && recorder.ops.constLast().kind == WriteOp::SyncDirectory) {
                                  growthAfter = number;
                                  appendGrowth();
                              }
                          };
                      });
    if (run.after.isEmpty())
        run.after = fileBytes(folder());
    QCOMPARE(fileBytes(folder()), run.after + (growth ? grown : QByteArray()));
    QVERIFY(!ops.isEmpty());
    QVERIFY(!growth || growthAfter > 0);
    QVERIFY(!QFile::exists(journal()));

    const QList<StopPoint> points = stopPointsOf(ops);
    int undone = 0;
    int done = 0;
    for (const StopPoint &point : points) {
        QVERIFY(restore(run.original));
        const ChildEnd end = runStopped(
            point, [&] { return run.operation(folder()); },
            [&](WriteRecorder &recorder) {
                recorder.diskFullFor = run.diskFullFor;
                recorder.afterOp = [&](int number) {
                    if (growth && number == growthAfter)
                        appendGrowth();
                };
            });
        QCOMPARE(end, ChildEnd::Stopped);
        const QByteArray appended = growth && point.ops > growthAfter ? grown : QByteArray();
        const QByteArray killed = fileBytes(folder());
        for (const Scenario::PlacedMessage &message : std::as_const(run.alwaysWhole)) {
            const QByteArrayView at(killed);
            QVERIFY2(
                at.sliced(qMin(message.oldOffset, at.size())).startsWith(message.stored)
                    || at.sliced(qMin(message.newOffset, at.size())).startsWith(message.stored),
                message.stored.left(40).constData());
        }
        QVERIFY(loadFolder(folder()));
        QVERIFY2(!QFile::exists(journal()), qPrintable(QString::number(point.ops)));
        const QByteArray after = fileBytes(folder());
        QVERIFY2(isBeforeOrAfter(after, run, appended),
                 qPrintable(QStringLiteral("stopped at change %1 of %2 (%3 bytes of it): %4")
                                .arg(point.ops)
                                .arg(ops.size())
                                .arg(point.partialBytes)
                                .arg(wrongIn(after, run, appended))));
        ++(after == run.before + appended ? undone : done);
    }
    qInfo("%lld changes, %lld stop points: undone %d, done %d", qint64(ops.size()),
          qint64(points.size()), undone, done);
}

void tst_CrashStates::recoveryKilledAtEveryChange_data()
{
    addRecoveredScenarios();
}

// The operation stopped after each of its changes, then the load that
// finishes it stopped after each of its own: the load after that leaves the
// folder as before or as finished.
void tst_CrashStates::recoveryKilledAtEveryChange()
{
    QFETCH(QByteArray, name);
    Scenario run = scenario(name);
    const QList<WriteOp> ops = recordedRun(run);
    QVERIFY(!ops.isEmpty());
    const RecorderSetup diskFull = [&](WriteRecorder &recorder) {
        recorder.diskFullFor = run.diskFullFor;
    };
    int recoveries = 0;
    int recoveryStops = 0;
    for (int stop = 1; stop <= ops.size(); ++stop) {
        QVERIFY(restore(run.original));
        QCOMPARE(runStopped(
                     {stop}, [&] { return run.operation(folder()); }, diskFull),
                 ChildEnd::Stopped);
        if (!QFile::exists(journal()))
            continue;
        const QByteArray killed = fileBytes(folder());
        const QByteArray killedJournal = fileBytes(journal());
        const QList<WriteOp> recovery = recordedOps([&] { return loadFolder(folder()); });
        ++recoveries;
        for (int recoveryStop = 1; recoveryStop <= recovery.size(); ++recoveryStop) {
            QVERIFY(restore(killed) && writeBytes(journal(), killedJournal));
            QCOMPARE(runStopped({recoveryStop}, [&] { return loadFolder(folder()); }),
                     ChildEnd::Stopped);
            QVERIFY(loadFolder(folder()));
            QVERIFY(!QFile::exists(journal()));
            const QByteArray after = fileBytes(folder());
            QVERIFY2(isBeforeOrAfter(after, run),
                     qPrintable(QStringLiteral("stopped at change %1, its recovery at %2 of %3: %4")
                                    .arg(stop)
                                    .arg(recoveryStop)
                                    .arg(recovery.size())
                                    .arg(wrongIn(after, run))));
            ++recoveryStops;
        }
    }
    QVERIFY(recoveries > 0);
    qInfo("%lld changes; %d left a journal, their recoveries stopped at %d changes",
          qint64(ops.size()), recoveries, recoveryStops);
}

void tst_CrashStates::powerLossStates_data()
{
    QTest::addColumn<QByteArray>("name");
    // Of a file with more unsynced pages than that, the pages dropped alone
    // are as many, spread over it; 0: every page.
    QTest::addColumn<int>("pagesAlone");

    QTest::newRow("purge of the first message") << QByteArray("purge first") << 0;
    QTest::newRow("purge of every tenth message") << QByteArray("purge every tenth") << 0;
    QTest::newRow("purge with a small gap") << QByteArray("purge small gap") << 0;
    QTest::newRow("purge of two windows") << QByteArray("purge two windows") << 4;
    QTest::newRow("purge of a long stretch moved in place")
        << QByteArray("purge long stretch") << 16;
    QTest::newRow("purge with the journal's disk full") << QByteArray("purge journal full") << 0;
    QTest::newRow("save to a folder of messages") << QByteArray("save") << 0;
}

// At each change of the operation, the states a power loss may leave
// (tests/pagecache.h), each then loaded: none may lose or tear a message,
// or hold the purged or saved ones in part.
void tst_CrashStates::powerLossStates()
{
    QFETCH(QByteArray, name);
    QFETCH(int, pagesAlone);
    Scenario run = scenario(name);
    QVERIFY(restore(run.original));
    const QList<DurableFile> durable {durableFile(folder())};
    const QList<WriteOp> ops = recordedRun(run);
    QVERIFY(!ops.isEmpty());

    QSet<QByteArray> tried;
    int losing = 0;
    int journalLeft = 0;
    int refused = 0;
    QString firstLoss;
    for (qsizetype crash = 0; crash <= ops.size(); ++crash) {
        const PageCacheModel disk(durable, ops, crash);
        disk.visitStates(
            6, quint32(crash),
            [&](const CrashFiles &state, const QByteArray &digest) {
                if (tried.contains(digest) || !putInPlace(state, disk.paths()))
                    return;
                tried.insert(digest);
                const bool loaded = loadFolder(folder());
                refused += loaded ? 0 : 1;
                journalLeft += QFile::exists(journal()) ? 1 : 0;
                const QByteArray after = fileBytes(folder());
                if (!isBeforeOrAfter(after, run) && losing++ == 0)
                    firstLoss = QStringLiteral("first at change %1 of %2: %3")
                                    .arg(crash)
                                    .arg(ops.size())
                                    .arg(wrongIn(after, run));
            },
            pagesAlone);
    }
    qInfo("%lld changes, %lld crash states: %d lose or tear mail, %d leave the journal, the load "
          "refuses %d; %s",
          qint64(ops.size()), qint64(tried.size()), losing, journalLeft, refused,
          qPrintable(firstLoss));
    QCOMPARE(losing, 0);
}

void tst_CrashStates::powerLossDuringRecovery_data()
{
    addRecoveredScenarios();
}

// The operation stopped after each of its changes, what it left taken as
// durable, then at each change of the load that finishes it, the states a
// power loss may leave of that load's changes, each loaded again: none may
// lose or tear a message.
void tst_CrashStates::powerLossDuringRecovery()
{
    QFETCH(QByteArray, name);
    Scenario run = scenario(name);
    const QList<WriteOp> ops = recordedRun(run);
    QVERIFY(!ops.isEmpty());
    const RecorderSetup diskFull = [&](WriteRecorder &recorder) {
        recorder.diskFullFor = run.diskFullFor;
    };
    QSet<QByteArray> tried;
    int losing = 0;
    QString firstLoss;
    for (int stop = 1; stop <= ops.size(); ++stop) {
        QVERIFY(restore(run.original));
        QCOMPARE(runStopped(
                     {stop}, [&] { return run.operation(folder()); }, diskFull),
                 ChildEnd::Stopped);
        if (!QFile::exists(journal()))
            continue;
        const QList<DurableFile> killed {durableFile(folder()), durableFile(journal())};
        const QList<WriteOp> recovery = recordedOps([&] { return loadFolder(folder()); });
        for (qsizetype crash = 0; crash <= recovery.size(); ++crash) {
            const PageCacheModel disk(killed, recovery, crash);
            disk.visitStates(4, quint32(stop * 1000 + crash),
                             [&](const CrashFiles &state, const QByteArray &digest) {
                                 if (tried.contains(digest) || !putInPlace(state, disk.paths()))
                                     return;
                                 tried.insert(digest);
                                 loadFolder(folder());
                                 const QByteArray after = fileBytes(folder());
                                 if (!isBeforeOrAfter(after, run) && losing++ == 0)
                                     firstLoss
                                         = QStringLiteral("first at change %1, its recovery's "
                                                          "%2 of %3: %4")
                                               .arg(stop)
                                               .arg(crash)
                                               .arg(recovery.size())
                                               .arg(wrongIn(after, run));
                             });
        }
    }
    qInfo("%lld changes, %lld crash states of their recoveries: %d lose or tear mail; %s",
          qint64(ops.size()), qint64(tried.size()), losing, qPrintable(firstLoss));
    QCOMPARE(losing, 0);
}

QTEST_GUILESS_MAIN(tst_CrashStates)
#include "tst_crashstates.moc"
