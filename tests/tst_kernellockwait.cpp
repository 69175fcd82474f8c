#include "kernellock_p.h"
#include "logcapture.h"
#include "recordlockprobe.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using Quillon::KernelLock;

namespace {

// python3 -c busyPeer FILE lockf|ofd HOLD: takes the lock on FILE, says so
// with the number of times it has taken it, holds it HOLD seconds and gives
// it back, again and again at once, until it is killed. "lockf" takes the
// record lock of Python's mailbox and other mail programs, "ofd" the lock of
// an open file description, as another process of this library does.
const char busyPeer[] = R"(import fcntl, struct, sys, time
folder = open(sys.argv[1], 'rb+')
hold = float(sys.argv[3])
def lock(kind):
    if sys.argv[2] == 'lockf':
        fcntl.lockf(folder, fcntl.LOCK_EX if kind == fcntl.F_WRLCK else fcntl.LOCK_UN)
    else:
        fcntl.fcntl(folder, fcntl.F_OFD_SETLKW, struct.pack('hhqqi', kind, 0, 0, 0, 0))
rounds = 0
while True:
    lock(fcntl.F_WRLCK)
    rounds += 1
    print(rounds, flush=True)
    time.sleep(hold)
    lock(fcntl.F_UNLCK)
)";

// python3 -c steadyHolder FILE: takes the record lock, says "locked" and
// keeps it until it is killed.
const char steadyHolder[] = R"(import fcntl, sys, time
folder = open(sys.argv[1], 'rb+')
fcntl.lockf(folder, fcntl.LOCK_EX)
print('locked', flush=True)
time.sleep(600)
)";

QString python()
{
    return QStandardPaths::findExecutable(QStringLiteral("python3"));
}

qsizetype entriesIn(const QString &directory)
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size();
}

// The last round a busy peer has told of, kept in latest between calls.
int latestRound(QProcess &peer, int &latest)
{
    while (peer.canReadLine())
        latest = peer.readLine().trimmed().toInt();
    return latest;
}

struct ProcessKiller
{
    void operator()(QProcess *process) const
    {
        process->kill();
        process->waitForFinished(10000);
        delete process;
    }
};
using Peer = std::unique_ptr<QProcess, ProcessKiller>;

Peer startPeer(const QStringList &arguments)
{
    Peer peer(new QProcess);
    peer->start(python(), arguments);
    return peer;
}

} // namespace

class tst_KernelLockWait : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void takenBetweenTheRoundsOfABusyPeer_data();
    void takenBetweenTheRoundsOfABusyPeer();
    void waitGivenUpLeavesNothingBehind_data();
    void waitGivenUpLeavesNothingBehind();

private:
    std::unique_ptr<QTemporaryDir> dir;
    QString path;
};

void tst_KernelLockWait::init()
{
    if (python().isEmpty())
        QSKIP("python3 is not installed");
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    path = dir->filePath(QStringLiteral("box"));
    QVERIFY(writeBytes(path, "From a@example.org Mon Jan 05 10:00:00 2026\n\nbody\n\n"));
}

void tst_KernelLockWait::takenBetweenTheRoundsOfABusyPeer_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("holdSeconds");
    QTest::newRow("record locks, held 2 ms") << "lockf"
                                             << "0.002";
    QTest::newRow("record locks, held 20 ms") << "lockf"
                                              << "0.02";
    QTest::newRow("locks of a description, held 2 ms") << "ofd"
                                                       << "0.002";
}

// A peer that gives the lock back and takes it again at once, as a writer
// that saves message after message does, leaves it free only for moments.
// Each take here still gets it within the bound, and while it is held the
// peer waits; once it is given back, the peer goes on.
void tst_KernelLockWait::takenBetweenTheRoundsOfABusyPeer()
{
    QFETCH(QString, kind);
    QFETCH(QString, holdSeconds);
    constexpr int takes = 10;
    const Peer peer = startPeer({"-c", busyPeer, path, kind, holdSeconds});
    int latest = 0;
    QTRY_VERIFY_WITH_TIMEOUT(latestRound(*peer, latest) > 0, 30000);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    for (int take = 0; take < takes; ++take) {
        int round = 0;
        {
            LogCapture log;
            const KernelLock lock(file.handle());
            QVERIFY2(lock.isLocked(), qPrintable(log.messages.join(u'\n')));
            // Every round told of so far began before the lock was taken here.
            peer->waitForReadyRead(0);
            round = latestRound(*peer, latest);
            QVERIFY(!peer->waitForReadyRead(100));
            QCOMPARE(latestRound(*peer, latest), round);
        }
        QTRY_VERIFY_WITH_TIMEOUT(latestRound(*peer, latest) > round, 10000);
    }
    QCOMPARE(peer->state(), QProcess::Running);
}

void tst_KernelLockWait::waitGivenUpLeavesNothingBehind_data()
{
    QTest::addColumn<bool>("holderInThisProcess");
    QTest::newRow("held by another process") << false;
    QTest::newRow("held through another description in this process") << true;
}

// A take that gives up at the bound leaves no thread waiting and no lock
// taken later in its stead: once the holder lets go, the lock is free.
void tst_KernelLockWait::waitGivenUpLeavesNothingBehind()
{
    QFETCH(bool, holderInThisProcess);
    QFile holderFile(path);
    QVERIFY(holderFile.open(QIODevice::ReadWrite));
    std::unique_ptr<KernelLock> held;
    Peer holder;
    if (holderInThisProcess) {
        held = std::make_unique<KernelLock>(holderFile.handle());
        QVERIFY(held->isLocked());
    } else {
        holder = startPeer({"-c", steadyHolder, path});
        QTRY_VERIFY_WITH_TIMEOUT(holder->canReadLine(), 30000);
        QCOMPARE(holder->readLine(), QByteArray("locked\n"));
    }

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    const qsizetype threads = entriesIn(QStringLiteral("/proc/self/task"));
    const qsizetype descriptors = entriesIn(QStringLiteral("/proc/self/fd"));
    {
        LogCapture log;
        const KernelLock refused(file.handle());
        QVERIFY(!refused.isLocked());
        QCOMPARE(log.messages.size(), 1);
        QVERIFY2(log.messages.constFirst().startsWith(
                     QStringLiteral("Gave up waiting for the kernel's write lock on \"") + path),
                 qPrintable(log.messages.constFirst()));
    }
    QCOMPARE(entriesIn(QStringLiteral("/proc/self/task")), threads);
    QCOMPARE(entriesIn(QStringLiteral("/proc/self/fd")), descriptors);

    held.reset();
    holder.reset();
    QCOMPARE(otherProcessTries(path), QByteArray("locked"));
    const KernelLock again(file.handle());
    QVERIFY(again.isLocked());
}

QTEST_GUILESS_MAIN(tst_KernelLockWait)
#include "tst_kernellockwait.moc"
