#include "folderbytes.h"
#include "folderchecks.h"
#include "logcapture.h"
#include "standinprograms.h"
#include "testfiles.h"
#include "writertext.h"

#include <quillon/mbox.h>

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Quillon;

namespace {

QByteArray shellQuoted(const QString &path)
{
    return '\'' + QFile::encodeName(path) + '\'';
}

} // namespace

class tst_LockProgramFaults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void lockProgramThatHangs_data();
    void lockProgramThatHangs();
    void lockProgramThatCrashes_data();
    void lockProgramThatCrashes();
    void lockFileOfADeadProcess();

private:
    QString path(const QString &name) const { return dir->filePath(name); }

    std::unique_ptr<QTemporaryDir> dir;
};

void tst_LockProgramFaults::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void tst_LockProgramFaults::lockProgramThatHangs_data()
{
    QTest::addColumn<int>("exitCode");
    QTest::newRow("gives up in the end") << 1;
    QTest::newRow("locks in the end") << 0;
}

// The library has no time limit of its own on a lock program: lock() waits
// for the program's end, however long it takes, and then goes by its exit
// code. (The real lockfile ends by itself, after its five retries.)
void tst_LockProgramFaults::lockProgramThatHangs()
{
    QFETCH(int, exitCode);
    StandInPrograms programs(dir->path());
    QVERIFY(programs.ready);
    const QString finished = path("finished");
    QVERIFY(programs.installScript(QStringLiteral("lockfile"),
                                   "sleep 1\n"
                                   "[ " + QByteArray::number(exitCode)
                                       + " -eq 0 ] && : > \"$3\"\n"
                                         ": > "
                                       + shellQuoted(finished) + "\nexit "
                                       + QByteArray::number(exitCode) + "\n"));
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

void tst_LockProgramFaults::lockProgramThatCrashes_data()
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
void tst_LockProgramFaults::lockProgramThatCrashes()
{
    QFETCH(int, lockType);
    QFETCH(QString, program);
    QFETCH(bool, crashesOnUnlock);
    StandInPrograms programs(dir->path());
    QVERIFY(programs.ready);
    const QByteArray crash = "kill -SEGV $$\n";
    QVERIFY(programs.installScript(
        program, crashesOnUnlock ? "[ \"$1\" = -u ] && " + crash + "exit 0\n" : crash));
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
void tst_LockProgramFaults::lockFileOfADeadProcess()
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

QTEST_GUILESS_MAIN(tst_LockProgramFaults)
#include "tst_lockprogramfaults.moc"
