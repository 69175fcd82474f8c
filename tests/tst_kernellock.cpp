#include "kernellock_p.h"
#include "logcapture.h"
#include "recordlockprobe.h"
#include "testfiles.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using Quillon::KernelLock;

class tst_KernelLock : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void keepsOtherProcessesOut();
    void survivesClosingAnotherDescriptor();
    void secondHolderInTheProcessGivesUp();
    void descriptorNotOpen();

private:
    QTemporaryDir dir;
    QString path;
};

void tst_KernelLock::init()
{
    if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
        QSKIP("python3 is not installed");
    QVERIFY(dir.isValid());
    path = dir.filePath(QStringLiteral("box"));
    QVERIFY(writeBytes(path, "From a@example.org Mon Jan 05 10:00:00 2026\n\nbody\n\n"));
}

// The lock conflicts with the record locks of other programs while the guard lives, and only then.
void tst_KernelLock::keepsOtherProcessesOut()
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    {
        const KernelLock lock(file.handle());
        QVERIFY(lock.isLocked());
        QCOMPARE(otherProcessTries(path), QByteArray("refused"));
    }
    QCOMPARE(otherProcessTries(path), QByteArray("locked"));
}

// A record lock of the classic kind would be gone once the process closes
// any descriptor of the file; the mailbox opens second handles of its folder.
void tst_KernelLock::survivesClosingAnotherDescriptor()
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    const KernelLock lock(file.handle());
    QVERIFY(lock.isLocked());
    {
        QFile second(path);
        QVERIFY(second.open(QIODevice::ReadOnly));
    }
    QCOMPARE(otherProcessTries(path), QByteArray("refused"));
}

// Two opens of the folder in one process (two mailboxes) exclude each other
// too. The second waits a few seconds at most, then gives up and says so.
void tst_KernelLock::secondHolderInTheProcessGivesUp()
{
    QFile first(path);
    QFile second(path);
    QVERIFY(first.open(QIODevice::ReadWrite));
    QVERIFY(second.open(QIODevice::ReadWrite));
    const KernelLock held(first.handle());
    QVERIFY(held.isLocked());

    LogCapture log;
    QElapsedTimer timer;
    timer.start();
    const KernelLock refused(second.handle());
    QVERIFY(!refused.isLocked());
    QVERIFY2(timer.elapsed() >= 3000, "gave up without waiting");
    QCOMPARE(log.messages.size(), 1);
    QVERIFY2(log.messages.constFirst().contains(path), qPrintable(log.messages.constFirst()));
}

// A descriptor that names no open file fails at once.
void tst_KernelLock::descriptorNotOpen()
{
    LogCapture log;
    QElapsedTimer timer;
    timer.start();
    const KernelLock lock(-1);
    QVERIFY(!lock.isLocked());
    QVERIFY(timer.elapsed() < 1000);
    QCOMPARE(log.messages.size(), 1);
}

QTEST_GUILESS_MAIN(tst_KernelLock)
#include "tst_kernellock.moc"
