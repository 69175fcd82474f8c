#include "logcapture.h"
#include "openfiles.h"
#include "slowtest.h"
#include "standinprograms.h"
#include "testfiles.h"

#include <quillon/mbox.h>

#include <vellum/message.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using Quillon::MBox;
using Quillon::MBoxEntry;

namespace {

// Changes the current directory of the whole process for one scope. Declare it after the
// QTemporaryDir it enters: locals are destroyed in reverse order, so the process has left the
// directory before that is removed.
class CurrentDirectoryGuard
{
public:
    // The old directory is read in the initializer list, before the body changes it. In the other
    // order the destructor would "restore" the new directory.
    explicit CurrentDirectoryGuard(const QString &newCurrent) : oldCurrent(QDir::currentPath())
    {
        // A failed change is only recorded here. The test has to check entered itself, or its
        // relative names would refer to the old directory.
        entered = QDir::setCurrent(newCurrent);
    }
    // Runs after a failed change too. The old directory is then still the current one, and setting
    // it again changes nothing.
    ~CurrentDirectoryGuard() { QDir::setCurrent(oldCurrent); }
    Q_DISABLE_COPY(CurrentDirectoryGuard)

    bool entered = false;

private:
    // An absolute path, so that it can be restored from wherever the process is by then.
    const QString oldCurrent;
};

// The last empty line separates messages in the folder and is not part of the message, nor is the
// "From " line: readRawMessage() gives "Subject: hello\n\nbody\n" for this text.
const QByteArray oneMessage = "From alice@example.org Mon Jan  1 10:00:00 2024\n"
                              "Subject: hello\n"
                              "\n"
                              "body\n"
                              "\n";

// A fresh directory holding the folder "box" with one message, for the real lock programs.
struct OneMessageFolder
{
    // Has to stay the first member. Members are initialized in the order of declaration, and the
    // ones below use the directory.
    QTemporaryDir dir;
    const QString mboxPath = dir.filePath(QStringLiteral("box"));
    // The name that both lockfile, by the mailbox's default, and mutt_dotlock use for the lock of
    // "box".
    const QString lockFilePath = dir.filePath(QStringLiteral("box.lock"));
    // The && keeps writeBytes() from running with a path in a directory that could not be made.
    const bool written = dir.isValid() && writeBytes(mboxPath, oneMessage);

    // An initializer cannot hold a QTest check, so the outcome is kept and each test verifies it
    // before using the paths.
    bool isReady() const { return written; }
};

// Puts the test's temporary directory in place of "{dir}", since data rows are written before that
// directory exists. With "/tmp/t", "{dir}/box" becomes "/tmp/t/box". Text without the mark comes
// back unchanged, so relative names stay relative and an empty text stays empty.
QString expand(QString text, const QString &dir)
{
    return text.replace(QStringLiteral("{dir}"), dir);
}

// Does the same for a whole command line; arguments such as "-l20" pass through untouched, and an
// empty list stays empty.
QStringList expand(QStringList texts, const QString &dir)
{
    // The list was passed by value, so changing its elements through the reference leaves the
    // caller's row as it was.
    for (QString &text : texts)
        text = expand(text, dir);
    return texts;
}

// Keeps a lock file young while another process waits for it, so that the
// waiting lockfile gives up instead of taking the lock over as stale.
class LockFileFreshener
{
public:
    // The path is encoded before the thread starts, so the worker needs nothing but plain bytes
    // for its system call.
    explicit LockFileFreshener(const QString &path)
        : encodedPath(QFile::encodeName(path)), worker([this] { run(); })
    { }
    // Ends the refreshing. Once this returns nothing touches the file any more, and the owner of
    // the lock may remove it.
    ~LockFileFreshener()
    {
        // Has to come before join(), which would otherwise wait for a loop that does not end.
        stop = true;
        // Destroying a std::thread that is still joinable terminates the program, and the worker
        // uses this object's members until it returns. The wait is short, about one 100 ms step.
        worker.join();
    }
    // The worker holds this object's address, so a copy could not share it.
    Q_DISABLE_COPY(LockFileFreshener)

private:
    // Body of the worker thread: touches the file at once and then about once a second, far below
    // the 20 s after which lockfile takes a lock file for stale.
    void run()
    {
        using namespace std::chrono_literals;
        // The null times passed to utimensat() mean "now" for both time stamps. The call does not
        // create a missing file, and its result is ignored, so a lock file that has gone stays
        // gone.
        while (!stop) {
            ::utimensat(AT_FDCWD, encodedPath.constData(), nullptr, 0);
            // One second in ten steps of 100 ms, so that a stop is noticed within a step and the
            // destructor need not wait out the whole second.
            for (int step = 0; step < 10 && !stop; ++step)
                std::this_thread::sleep_for(100ms);
        }
    }

    // Written once, before the thread starts, so both threads may read it without a lock.
    const QByteArray encodedPath;
    // Atomic because the test's thread sets it while the worker reads it.
    std::atomic<bool> stop {false};
    // Has to stay the last member: the thread starts in its initializer and uses encodedPath and
    // stop at once, so both must exist by then.
    std::thread worker;
};

} // namespace

// QTest runs the private slots as tests, in the order of declaration, and a slot with a matching
// _data function runs once for each row of its table. Each test makes its own directory and
// mailboxes, so that one row does not see the lock files or the read-only state of another.
class tst_LockPrograms : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QTest calls this by name, once, before the first test.
    void initTestCase();

    void setLockTypeLooksUpProgram_data();
    void setLockTypeLooksUpProgram();
    void setLockTypeRefusedWhileLocked_data();
    void setLockTypeRefusedWhileLocked();

    void commandLines_data();
    void commandLines();
    void lockFileChangedWhileLocked();
    void failedLockProgram_data();
    void failedLockProgram();
    void programRemovedAfterSetLockType_data();
    void programRemovedAfterSetLockType();
    void failedRelease_data();
    void failedRelease();
    void unusableLockWhoseReleaseFails();
    void lostLockFileIsLeftAlone_data();
    void lostLockFileIsLeftAlone();
    void notARegularFileRunsNoLockProgram_data();
    void notARegularFileRunsNoLockProgram();
    void lockFileOfALinkedFolder_data();
    void lockFileOfALinkedFolder();

    // From here on the tests run the programs installed on the system, so what they check also
    // depends on how those programs behave.
    void realLockfileMakesAndRemovesLockFile();
    void realLockfileShutsOutSecondMailbox();
    void realDotlockLocksAndUnlocks_data();
    void realDotlockLocksAndUnlocks();
    void unlockWithoutTheLockLeavesOthersLocks_data();
    void unlockWithoutTheLockLeavesOthersLocks();
    void realProgramsAgreeOnALinkedFolder();
    void missingFolderIsCreated_data();
    void missingFolderIsCreated();
    void realLockfileLockStaysFreshWhileHeld();
    void folderNamedInBytesThatAreNotUtf8_data();
    void folderNamedInBytesThatAreNotUtf8();
};

void tst_LockPrograms::initTestCase()
{
    // The rule applies to the whole process and so to all tests below. Several of them compare the
    // complete list of captured messages, and with debug output on an unexpected debug message of
    // this category counts as well.
    QLoggingCategory::setFilterRules(QStringLiteral("org.quillon.mbox.debug=true"));
}

// Pairs each program type with its program present and absent. The "missing" rows install the
// other program, so that a look-up that accepts whichever program it finds would fail them.
void tst_LockPrograms::setLockTypeLooksUpProgram_data()
{
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<MBox::LockType>("lockType");
    QTest::addColumn<bool>("accepted");
    // An empty list means that the call must log nothing at all.
    QTest::addColumn<QStringList>("expectedMessages");

    const QStringList both {QStringLiteral("lockfile"), QStringLiteral("mutt_dotlock")};
    const QStringList onlyLockfile {QStringLiteral("lockfile")};
    const QStringList onlyDotlock {QStringLiteral("mutt_dotlock")};
    const QString noLockfile = QStringLiteral("Could not find the lockfile executable");
    // Both mutt_dotlock types report the same missing program; they differ only in the options
    // they pass.
    const QString noDotlock = QStringLiteral("Could not find the mutt_dotlock executable");

    QTest::newRow("lockfile found") << both << MBox::LockfileProgram << true << QStringList();
    QTest::newRow("lockfile missing")
        << onlyDotlock << MBox::LockfileProgram << false << QStringList {noLockfile};
    QTest::newRow("dotlock found") << both << MBox::DotlockProgram << true << QStringList();
    QTest::newRow("dotlock missing")
        << onlyLockfile << MBox::DotlockProgram << false << QStringList {noDotlock};
    QTest::newRow("privileged found")
        << both << MBox::DotlockProgramPrivileged << true << QStringList();
    QTest::newRow("privileged missing")
        << onlyLockfile << MBox::DotlockProgramPrivileged << false << QStringList {noDotlock};
    // NoLocking needs no program and so is accepted even with an empty search path.
    QTest::newRow("no locking, nothing installed")
        << QStringList() << MBox::NoLocking << true << QStringList();
}

// The look-up uses the search path only, so PATH holds nothing but the stand-ins.
void tst_LockPrograms::setLockTypeLooksUpProgram()
{
    QFETCH(QStringList, installed);
    QFETCH(MBox::LockType, lockType);
    QFETCH(bool, accepted);
    QFETCH(QStringList, expectedMessages);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // With the usual search path, a lockfile or mutt_dotlock installed on the system would be
    // found and the "missing" rows would fail.
    StandInPrograms programs(dir.path(), StandInPrograms::SearchPath::StandInsOnly);
    QVERIFY(programs.ready);
    for (const QString &name : installed)
        QVERIFY(programs.install(name, 0));

    const QString mboxPath = dir.filePath(QStringLiteral("box"));
    QVERIFY(writeBytes(mboxPath, oneMessage));
    MBox mbox;
    // Loaded before a type is set, so that the load itself does not depend on the lock program.
    QVERIFY(mbox.load(mboxPath));

    LogCapture capture;
    QCOMPARE(mbox.setLockType(lockType), accepted);
    // error() is checked after a success as well: an accepted type has to leave NoError.
    QCOMPARE(mbox.error(), accepted ? MBox::NoError : MBox::LockProgramMissingError);
    QCOMPARE(capture.messages, expectedMessages);

    // A refused type leaves NoLocking in force: locking runs no program.
    QVERIFY(programs.clearCalls());
    // Succeeds in every row: with the program where the type was accepted, without one where it
    // was refused.
    QVERIFY(mbox.lock());
    QVERIFY(mbox.unlock());
    // Calls are expected exactly when a program type was accepted. "lockfile found" gives !true ||
    // false, so the list must not be empty; "lockfile missing" gives !false, so it must be.
    QCOMPARE(programs.calls().isEmpty(), !accepted || lockType == MBox::NoLocking);
}

// "no locking" is the type already in force in the test. Its row shows that the refusal depends on
// the lock being held and not on whether the type would change.
void tst_LockPrograms::setLockTypeRefusedWhileLocked_data()
{
    QTest::addColumn<MBox::LockType>("lockType");

    QTest::newRow("lockfile") << MBox::LockfileProgram;
    QTest::newRow("dotlock") << MBox::DotlockProgram;
    QTest::newRow("privileged") << MBox::DotlockProgramPrivileged;
    QTest::newRow("no locking") << MBox::NoLocking;
}

void tst_LockPrograms::setLockTypeRefusedWhileLocked()
{
    QFETCH(MBox::LockType, lockType);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    StandInPrograms programs(dir.path());
    QVERIFY(programs.ready);
    // Both programs are there, so a refusal cannot come from a missing one.
    QVERIFY(programs.install(QStringLiteral("lockfile"), 0));
    QVERIFY(programs.install(QStringLiteral("mutt_dotlock"), 0));
    const QString mboxPath = dir.filePath(QStringLiteral("box"));
    QVERIFY(writeBytes(mboxPath, oneMessage));

    MBox mbox;
    QVERIFY(mbox.load(mboxPath));
    // No type has been set, so this lock is held without any program having run.
    QVERIFY(mbox.lock());
    {
        // The inner scope limits the capture to the refused call, whose message has to be the only
        // one.
        LogCapture capture;
        QVERIFY(!mbox.setLockType(lockType));
        QCOMPARE(mbox.error(), MBox::LockedError);
        QCOMPARE(capture.messages, QStringList {QStringLiteral("File is currently locked.")});
    }
    // The refused call has not disturbed the lock, which can still be given back.
    QVERIFY(mbox.unlock());

    // The type did not change: no program runs for the next cycle.
    QVERIFY(mbox.lock());
    QVERIFY(mbox.unlock());
    // Covers both cycles: had the type been taken over in spite of the refusal, the second lock()
    // would have left a call here.
    QVERIFY(programs.calls().isEmpty());
}

// Each row gives the folder's name, the setLockFile() calls to make and the exact command lines
// that must follow, each beginning with the program's name. An empty unlock call stands for "no
// program runs", and an empty lock file for "not checked".
void tst_LockPrograms::commandLines_data()
{
    QTest::addColumn<MBox::LockType>("lockType");
    QTest::addColumn<QString>("mboxName");
    // Arguments for successive setLockFile() calls, in this order; the last one counts.
    QTest::addColumn<QStringList>("lockFileCalls");
    QTest::addColumn<QStringList>("expectedLockCall");
    QTest::addColumn<QStringList>("expectedUnlockCall");
    // Where the file must appear on disk. This is absolute even where the program is given a
    // relative name.
    QTest::addColumn<QString>("expectedLockFile");

    // Names are used as they stand with the temporary directory as the current
    // directory; "{dir}" stands for its absolute path.
    const QString box = QStringLiteral("{dir}/box");
    const QStringList noLockFile;
    // lockfile has no part in the release: the mailbox removes the lock file itself.
    const QStringList noCall;
    // mutt_dotlock is given the folder and derives the lock file's name by itself, so these rows
    // have no file to look for.
    const QString dotlockMakesItsOwn;

    // "-l20" makes lockfile take over a lock file older than 20 s, and "-r5" limits it to five
    // retries. The last argument is the folder's name with ".lock" added.
    QTest::newRow("lockfile, default lock file")
        << MBox::LockfileProgram << box << noLockFile
        << QStringList {"lockfile", "-l20", "-r5", "{dir}/box.lock"} << noCall
        << QStringLiteral("{dir}/box.lock");
    QTest::newRow("lockfile, own lock file")
        << MBox::LockfileProgram << box << QStringList {"{dir}/other.lock"}
        << QStringList {"lockfile", "-l20", "-r5", "{dir}/other.lock"} << noCall
        << QStringLiteral("{dir}/other.lock");
    // The first call names other.lock and the second, with an empty name, takes that back, so the
    // command line is the one of the first row.
    QTest::newRow("lockfile, empty lock file restores the default")
        << MBox::LockfileProgram << box << QStringList {"{dir}/other.lock", ""}
        << QStringList {"lockfile", "-l20", "-r5", "{dir}/box.lock"} << noCall
        << QStringLiteral("{dir}/box.lock");
    // A name beginning with a dash would be read as an option. "-box" gives the lock file
    // "-box.lock", passed as "./-box.lock", which is the same file seen from the current
    // directory.
    QTest::newRow("lockfile, relative name beginning with a dash")
        << MBox::LockfileProgram << QStringLiteral("-box") << noLockFile
        << QStringList {"lockfile", "-l20", "-r5", "./-box.lock"} << noCall
        << QStringLiteral("{dir}/-box.lock");
    // The prefix is needed for a name set by setLockFile() just as for the derived one.
    QTest::newRow("lockfile, own lock file beginning with a dash")
        << MBox::LockfileProgram << box << QStringList {"-other.lock"}
        << QStringList {"lockfile", "-l20", "-r5", "./-other.lock"} << noCall
        << QStringLiteral("{dir}/-other.lock");
    // Without a leading dash a relative name is passed as it stands, with no "./" and not made
    // absolute.
    QTest::newRow("lockfile, relative name")
        << MBox::LockfileProgram << QStringLiteral("box") << noLockFile
        << QStringList {"lockfile", "-l20", "-r5", "box.lock"} << noCall
        << QStringLiteral("{dir}/box.lock");
    // The name has to survive the way through the file name encoding to the program's arguments,
    // and to match the file on disk.
    QTest::newRow("lockfile, non-ASCII name")
        << MBox::LockfileProgram << QStringLiteral("{dir}/Grüße-ß.mbox") << noLockFile
        << QStringList {"lockfile", "-l20", "-r5", "{dir}/Grüße-ß.mbox.lock"} << noCall
        << QStringLiteral("{dir}/Grüße-ß.mbox.lock");
    // The release runs the same program on the same name with "-u" before it.
    QTest::newRow("dotlock") << MBox::DotlockProgram << box << noLockFile
                             << QStringList {"mutt_dotlock", "{dir}/box"}
                             << QStringList {"mutt_dotlock", "-u", "{dir}/box"}
                             << dotlockMakesItsOwn;
    // setLockFile() has no effect on this type: the program is still given the folder's name and
    // not other.lock.
    QTest::newRow("dotlock ignores the lock file")
        << MBox::DotlockProgram << box << QStringList {"{dir}/other.lock"}
        << QStringList {"mutt_dotlock", "{dir}/box"}
        << QStringList {"mutt_dotlock", "-u", "{dir}/box"} << dotlockMakesItsOwn;
    // Here the folder's own name is the argument, so it is the one that needs the "./", for the
    // lock and for the release.
    QTest::newRow("dotlock, relative name beginning with a dash")
        << MBox::DotlockProgram << QStringLiteral("-box") << noLockFile
        << QStringList {"mutt_dotlock", "./-box"} << QStringList {"mutt_dotlock", "-u", "./-box"}
        << dotlockMakesItsOwn;
    QTest::newRow("dotlock, non-ASCII name")
        << MBox::DotlockProgram << QStringLiteral("{dir}/Grüße-ß.mbox") << noLockFile
        << QStringList {"mutt_dotlock", "{dir}/Grüße-ß.mbox"}
        << QStringList {"mutt_dotlock", "-u", "{dir}/Grüße-ß.mbox"} << dotlockMakesItsOwn;
    // "-p" goes with both calls, and comes after "-u" in the release.
    QTest::newRow("privileged") << MBox::DotlockProgramPrivileged << box << noLockFile
                                << QStringList {"mutt_dotlock", "-p", "{dir}/box"}
                                << QStringList {"mutt_dotlock", "-u", "-p", "{dir}/box"}
                                << dotlockMakesItsOwn;
    QTest::newRow("privileged, relative name beginning with a dash")
        << MBox::DotlockProgramPrivileged << QStringLiteral("-box") << noLockFile
        << QStringList {"mutt_dotlock", "-p", "./-box"}
        << QStringList {"mutt_dotlock", "-u", "-p", "./-box"} << dotlockMakesItsOwn;
}

void tst_LockPrograms::commandLines()
{
    QFETCH(MBox::LockType, lockType);
    QFETCH(QString, mboxName);
    QFETCH(QStringList, lockFileCalls);
    QFETCH(QStringList, expectedLockCall);
    QFETCH(QStringList, expectedUnlockCall);
    QFETCH(QString, expectedLockFile);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The relative rows need this: the names given to the mailbox and to the programs are resolved
    // from the current directory.
    CurrentDirectoryGuard currentDirectory(dir.path());
    QVERIFY(currentDirectory.entered);
    StandInPrograms programs(dir.path());
    QVERIFY(programs.ready);
    QVERIFY(programs.install(QStringLiteral("lockfile"), 0));
    QVERIFY(programs.install(QStringLiteral("mutt_dotlock"), 0));

    // "-box" and "box" hold no "{dir}" and so remain relative names.
    const QString mboxPath = expand(mboxName, dir.path());
    QVERIFY(writeBytes(mboxPath, oneMessage));
    MBox mbox;
    QVERIFY(mbox.load(mboxPath));
    QVERIFY(mbox.setLockType(lockType));
    // The lock file is named after load() and setLockType() but before lock(), which is when it is
    // worked out.
    for (const QString &lockFile : std::as_const(lockFileCalls))
        mbox.setLockFile(expand(lockFile, dir.path()));

    // Stays in place for the whole cycle; a successful lock and unlock must log nothing.
    LogCapture capture;
    QVERIFY(mbox.lock());
    QVERIFY(mbox.locked());
    // The whole list is compared, so a second call, such as a retry, would fail the test too.
    QCOMPARE(programs.calls(), QList<QStringList> {expand(expectedLockCall, dir.path())});
    // One entry: while locked the mailbox has the folder open once, for reading and writing.
    QCOMPARE(openAccessModes(mboxPath), QList<int> {O_RDWR});
    const QString lockFilePath = expand(expectedLockFile, dir.path());
    if (!lockFilePath.isEmpty())
        QVERIFY(QFile::exists(lockFilePath));

    // Forgets the lock call, so that the comparison below sees the release alone.
    QVERIFY(programs.clearCalls());
    QVERIFY(mbox.unlock());
    QVERIFY(!mbox.locked());
    // "No program ran" is an empty list of calls. A list holding one empty command line would not
    // compare equal to it.
    const QList<QStringList> expectedUnlockCalls = expectedUnlockCall.isEmpty()
        ? QList<QStringList>()
        : QList<QStringList> {expand(expectedUnlockCall, dir.path())};
    QCOMPARE(programs.calls(), expectedUnlockCalls);
    // The release also has to close the folder.
    QVERIFY(openAccessModes(mboxPath).isEmpty());
    if (!lockFilePath.isEmpty())
        QVERIFY(!QFile::exists(lockFilePath));
    QVERIFY(capture.messages.isEmpty());
}

// The lock file is worked out at each lock. The release removes the file that
// the lock made, not one named since, which is none of this mailbox's.
void tst_LockPrograms::lockFileChangedWhileLocked()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    StandInPrograms programs(dir.path());
    QVERIFY(programs.ready);
    QVERIFY(programs.install(QStringLiteral("lockfile"), 0));
    const QString mboxPath = dir.filePath(QStringLiteral("box"));
    const QString defaultLockFile = dir.filePath(QStringLiteral("box.lock"));
    const QString laterLockFile = dir.filePath(QStringLiteral("later.lock"));
    QVERIFY(writeBytes(mboxPath, oneMessage));

    MBox mbox;
    QVERIFY(mbox.load(mboxPath));
    QVERIFY(mbox.setLockType(MBox::LockfileProgram));
    QVERIFY(mbox.lock());
    QVERIFY(QFile::exists(defaultLockFile));

    // Renamed while the lock is held: lock() has made box.lock, and later.lock is only meant for
    // the next lock.
    mbox.setLockFile(laterLockFile);
    // Stands for a lock of somebody else under the new name. A release that went by the current
    // name would remove it and leave box.lock behind.
    QVERIFY(writeBytes(laterLockFile, QByteArray()));
    QVERIFY(mbox.unlock());
    QVERIFY(!QFile::exists(defaultLockFile));
    QVERIFY(QFile::exists(laterLockFile));
    // Still the one call from lock(): the release ran no program.
    QCOMPARE(programs.calls().size(), 1);

    // The next lock takes the file named now.
    QVERIFY(QFile::remove(laterLockFile));
    QVERIFY(mbox.lock());
    // The lock file is the last argument of the last command line.
    QCOMPARE(programs.calls().constLast().constLast(), laterLockFile);
    QVERIFY(mbox.unlock());
    QVERIFY(!QFile::exists(laterLockFile));
}

// The messages are compared to the character, the two spaces before the path and the second colon
// of the privileged type included. They name the folder, although lockfile itself is given the
// lock file. The two lockfile rows show that the exit code is passed on as it is.
void tst_LockPrograms::failedLockProgram_data()
{
    QTest::addColumn<MBox::LockType>("lockType");
    QTest::addColumn<QString>("program");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("expectedMessage");

    QTest::newRow("lockfile, exit 1")
        << MBox::LockfileProgram << QStringLiteral("lockfile") << 1
        << QStringLiteral(
               "lockfile -l20 -r5  \"{dir}/box\" : Failed ( 1 ) switching to read only mode");
    QTest::newRow("lockfile, exit 73")
        << MBox::LockfileProgram << QStringLiteral("lockfile") << 73
        << QStringLiteral(
               "lockfile -l20 -r5  \"{dir}/box\" : Failed ( 73 ) switching to read only mode");
    QTest::newRow("dotlock, exit 1")
        << MBox::DotlockProgram << QStringLiteral("mutt_dotlock") << 1
        << QStringLiteral("mutt_dotlock  \"{dir}/box\" : Failed ( 1 ) switching to read only mode");
    QTest::newRow("privileged, exit 1")
        << MBox::DotlockProgramPrivileged << QStringLiteral("mutt_dotlock") << 1
        << QStringLiteral(
               "mutt_dotlock -p  \"{dir}/box\" : : Failed ( 1 ) switching to read only mode");
}

// A failed lock program leaves the mailbox unlocked with the file closed, and
// read-only from then on: the next successful lock opens the file for reading.
void tst_LockPrograms::failedLockProgram()
{
    QFETCH(MBox::LockType, lockType);
    QFETCH(QString, program);
    QFETCH(int, exitCode);
    QFETCH(QString, expectedMessage);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    StandInPrograms programs(dir.path());
    QVERIFY(programs.ready);
    QVERIFY(programs.install(program, exitCode));
    const QString mboxPath = dir.filePath(QStringLiteral("box"));
    QVERIFY(writeBytes(mboxPath, oneMessage));

    MBox mbox;
    QVERIFY(mbox.load(mboxPath));
    QVERIFY(mbox.setLockType(lockType));
    {
        // Captures the failing lock() alone; the locks further down are no part of this
        // comparison.
        LogCapture capture;
        QVERIFY(!mbox.lock());
        QCOMPARE(mbox.error(), MBox::LockError);
        QCOMPARE(capture.messages, QStringList {expand(expectedMessage, dir.path())});
    }
    QVERIFY(!mbox.locked());
    QVERIFY(mbox.isReadOnly());
    QVERIFY(openAccessModes(mboxPath).isEmpty());
    // One call: the mailbox does not run the program again after a failure.
    QCOMPARE(programs.calls().size(), 1);

    QVERIFY(programs.install(program, 0));
    QVERIFY(mbox.lock());
    // The lock succeeds, but the earlier failure still decides how the folder is opened.
    QCOMPARE(openAccessModes(mboxPath), QList<int> {O_RDONLY});
    QVERIFY(mbox.unlock());
    // Neither a successful lock nor the release brings write access back.
    QVERIFY(mbox.isReadOnly());
}

// -2 is what QProcess::execute() returns for a program that could not be started, as against -1
// for one that crashed. The rest of each message is as for a failing exit code.
void tst_LockPrograms::programRemovedAfterSetLockType_data()
{
    QTest::addColumn<MBox::LockType>("lockType");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("expectedMessage");

    QTest::newRow("lockfile")
        << MBox::LockfileProgram << QStringLiteral("lockfile")
        << QStringLiteral(
               "lockfile -l20 -r5  \"{dir}/box\" : Failed ( -2 ) switching to read only mode");
    QTest::newRow("dotlock")
        << MBox::DotlockProgram << QStringLiteral("mutt_dotlock")
        << QStringLiteral(
               "mutt_dotlock  \"{dir}/box\" : Failed ( -2 ) switching to read only mode");
    QTest::newRow("privileged")
        << MBox::DotlockProgramPrivileged << QStringLiteral("mutt_dotlock")
        << QStringLiteral(
               "mutt_dotlock -p  \"{dir}/box\" : : Failed ( -2 ) switching to read only mode");
}

// PATH holds only the stand-ins, so that a removed program cannot be found elsewhere.
void tst_LockPrograms::programRemovedAfterSetLockType()
{
    QFETCH(MBox::LockType, lockType);
    QFETCH(QString, program);
    QFETCH(QString, expectedMessage);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    StandInPrograms programs(dir.path(), StandInPrograms::SearchPath::StandInsOnly);
    QVERIFY(programs.ready);
    QVERIFY(programs.install(program, 0));
    const QString mboxPath = dir.filePath(QStringLiteral("box"));
    QVERIFY(writeBytes(mboxPath, oneMessage));

    MBox mbox;
    QVERIFY(mbox.load(mboxPath));
    QVERIFY(mbox.setLockType(lockType));
    // The order matters: removed before setLockType(), the program would be missed there and the
    // type refused, and lock() would not try to run it.
    QVERIFY(programs.remove(program));

    LogCapture capture;
    QVERIFY(!mbox.lock());
    QCOMPARE(mbox.error(), MBox::LockError);
    QCOMPARE(capture.messages, QStringList {expand(expectedMessage, dir.path())});
    QVERIFY(!mbox.locked());
    // A program that cannot be started leaves the same state as one that fails: unlocked,
    // read-only, folder closed.
    QVERIFY(mbox.isReadOnly());
    QVERIFY(openAccessModes(mboxPath).isEmpty());
}

// There is no row for lockfile, since its release runs no program that could exit with an error.
void tst_LockPrograms::failedRelease_data()
{
    QTest::addColumn<MBox::LockType>("lockType");

    QTest::newRow("dotlock, unlock exits 1") << MBox::DotlockProgram;
    QTest::newRow("privileged, unlock exits 1") << MBox::DotlockProgramPrivileged;
}

// A release that fails keeps the lock, closes the file and logs nothing; the
// next lock() is a no-op that neither runs a program nor reopens the file.
void tst_LockPrograms::failedRelease()
{
    QFETCH(MBox::LockType, lockType);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    StandInPrograms programs(dir.path());
    QVERIFY(programs.ready);
    QVERIFY(programs.install(QStringLiteral("lockfile"), 0));
    // The second number is the exit code for a release: locking succeeds and "-u" fails with 1.
    QVERIFY(programs.install(QStringLiteral("mutt_dotlock"), 0, 1));
    const QString mboxPath = dir.filePath(QStringLiteral("box"));
    QVERIFY(writeBytes(mboxPath, oneMessage));

    MBox mbox;
    QVERIFY(mbox.load(mboxPath));
    QVERIFY(mbox.setLockType(lockType));
    QVERIFY(mbox.lock());

    // Begins after the successful lock and covers the failed release and the lock() that follows
    // it.
    LogCapture capture;
    QVERIFY(!mbox.unlock());
    QCOMPARE(mbox.error(), MBox::UnlockError);
    QVERIFY(mbox.locked());
    // The folder is closed although the mailbox still counts as locked, so locked() does not imply
    // an open folder.
    QVERIFY(openAccessModes(mboxPath).isEmpty());

    // Without this the list would still hold the earlier lock and release, and could not show that
    // the next lock() runs nothing.
    QVERIFY(programs.clearCalls());
    QVERIFY(mbox.lock());
    QVERIFY(mbox.locked());
    QVERIFY(openAccessModes(mboxPath).isEmpty());
    QVERIFY(programs.calls().isEmpty());
    QVERIFY(capture.messages.isEmpty());

    // With a program whose release succeeds, unlock() can be repeated: the mailbox kept the lock
    // and so runs the release again.
    QVERIFY(programs.install(QStringLiteral("mutt_dotlock"), 0, 0));
    QVERIFY(mbox.unlock());
    QVERIFY(!mbox.locked());
}

// A lock that is taken but of no use (the folder became a directory after
// the look) is given back. When that release fails as well, lock() still
// fails with the reason, and a later unlock() gives the lock back.
void tst_LockPrograms::unusableLockWhoseReleaseFails()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    StandInPrograms programs(dir.path());
    QVERIFY(programs.ready);
    QVERIFY(programs.install(QStringLiteral("mutt_dotlock"), 0, 1,
                             "rm -f \"$last\" && mkdir \"$last\""));
    const QString mboxPath = dir.filePath(QStringLiteral("box"));
    QVERIFY(writeBytes(mboxPath, oneMessage));

    MBox mbox;
    QVERIFY(mbox.load(mboxPath));
    QVERIFY(mbox.setLockType(MBox::DotlockProgram));
    QVERIFY(!mbox.lock());
    // The reason for the failed lock is kept; the failure of the release does not replace it with
    // UnlockError.
    QCOMPARE(mbox.error(), MBox::NotRegularFileError);
    // lock() has failed and yet the lock is held, because it could not be given back. The caller
    // still has to call unlock().
    QVERIFY(mbox.locked());
    // Both calls come from the one lock(): taking the lock and trying to give it back.
    QCOMPARE(programs.calls().size(), 2);
    // Index 0 is the program's name, so index 1 is its first argument.
    QCOMPARE(programs.calls().last().value(1), QStringLiteral("-u"));

    // Lets the second attempt at the release succeed.
    QVERIFY(programs.install(QStringLiteral("mutt_dotlock"), 0, 0));
    QVERIFY(mbox.unlock());
    QVERIFY(!mbox.locked());
}

// After losing its lock file the mailbox finds either nothing under that name or a file that it
// did not make. It must tell both from its own.
void tst_LockPrograms::lostLockFileIsLeftAlone_data()
{
    QTest::addColumn<bool>("replaced");

    QTest::newRow("removed") << false;
    QTest::newRow("replaced by another process's") << true;
}

// Another process that took the lock file for stale removes it and may make
// its own. The release then removes nothing: the file there is not this
// mailbox's. unlock() says that the lock did not hold, and the mailbox is
// unlocked, free to lock again.
void tst_LockPrograms::lostLockFileIsLeftAlone()
{
    QFETCH(bool, replaced);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    StandInPrograms programs(dir.path());
    QVERIFY(programs.ready);
    QVERIFY(programs.install(QStringLiteral("lockfile"), 0));
    const QString mboxPath = dir.filePath(QStringLiteral("box"));
    const QString lockFilePath = dir.filePath(QStringLiteral("box.lock"));
    QVERIFY(writeBytes(mboxPath, oneMessage));

    MBox mbox;
    QVERIFY(mbox.load(mboxPath));
    QVERIFY(mbox.setLockType(MBox::LockfileProgram));
    QVERIFY(mbox.lock());
    // Plays the other process: the mailbox is not told that its lock file has gone.
    QVERIFY(QFile::remove(lockFilePath));
    // Content of its own, so that the check below notices a file that was rewritten as well as one
    // that was removed.
    const QByteArray othersLock = "another process's lock";
    if (replaced)
        QVERIFY(writeBytes(lockFilePath, othersLock));

    {
        LogCapture capture;
        // The result is false although the mailbox ends up unlocked: it tells the caller that the
        // folder was not protected all the time.
        QVERIFY(!mbox.unlock());
        QCOMPARE(capture.messages,
                 QStringList {QStringLiteral("Lock file \"%1\" was removed or replaced by another "
                                             "process: the lock was lost, and what is there now "
                                             "is left alone")
                                  .arg(lockFilePath)});
    }
    // Differs from a failed mutt_dotlock release, after which the mailbox stays locked: here there
    // is no lock left to give back.
    QVERIFY(!mbox.locked());
    QVERIFY(openAccessModes(mboxPath).isEmpty());
    // Covers both rows: nothing may appear where the file was removed, and the other process's
    // file must still be there.
    QCOMPARE(QFile::exists(lockFilePath), replaced);
    if (replaced) {
        QCOMPARE(fileBytes(lockFilePath), othersLock);
        // Clears the name, so that the next lock makes a lock file of its own.
        QVERIFY(QFile::remove(lockFilePath));
    }

    // A full cycle shows that the loss left nothing behind that blocks a new lock or its release.
    QVERIFY(mbox.lock());
    QVERIFY(mbox.unlock());
    QVERIFY(!QFile::exists(lockFilePath));
}

void tst_LockPrograms::notARegularFileRunsNoLockProgram_data()
{
    QTest::addColumn<MBox::LockType>("lockType");

    QTest::newRow("lockfile") << MBox::LockfileProgram;
    QTest::newRow("dotlock") << MBox::DotlockProgram;
    QTest::newRow("privileged") << MBox::DotlockProgramPrivileged;
}

// A FIFO is refused before any lock is taken: no program runs, and the
// mailbox does not turn read-only, as it would after a failed lock program.
void tst_LockPrograms::notARegularFileRunsNoLockProgram()
{
    QFETCH(MBox::LockType, lockType);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    StandInPrograms programs(dir.path());
    QVERIFY(programs.ready);
    QVERIFY(programs.install(QStringLiteral("lockfile"), 0));
    QVERIFY(programs.install(QStringLiteral("mutt_dotlock"), 0));
    const QString mboxPath = dir.filePath(QStringLiteral("box"));
    // The FIFO takes the place of the folder, so nothing is written to it beforehand as in the
    // other tests. mkfifo() returns 0 on success.
    QCOMPARE(::mkfifo(QFile::encodeName(mboxPath).constData(), 0600), 0);

    MBox mbox;
    // Set before load(), which takes the lock for its own reading once a type is set. Set
    // afterwards, the missing call would prove nothing.
    QVERIFY(mbox.setLockType(lockType));
    LogCapture capture;
    QVERIFY(!mbox.load(mboxPath));
    // Only the first message is compared. value(0) gives an empty string if nothing was logged, so
    // the check fails instead of reading past the list.
    QCOMPARE(capture.messages.value(0),
             QStringLiteral("Cannot use \"%1\" as a folder: it is a FIFO and not a regular file")
                 .arg(mboxPath));
    QVERIFY(programs.calls().isEmpty());
    QVERIFY(!mbox.isReadOnly());
    QVERIFY(!QFile::exists(mboxPath + QStringLiteral(".lock")));
}

// The expected file is in each row the final target's name with ".lock" added, in the target's own
// directory.
void tst_LockPrograms::lockFileOfALinkedFolder_data()
{
    QTest::addColumn<QStringList>("links"); // "name>target" pairs, made in order
    QTest::addColumn<QString>("folderName"); // the name the folder is loaded by
    QTest::addColumn<QString>("expectedLockFile");

    // The lock file is box.lock and not link.lock, though both names would be in the same
    // directory.
    QTest::newRow("link beside the folder") << QStringList {"link>box"} << "{dir}/link"
                                            << "{dir}/box.lock";
    // A relative target counts from the directory of the link: "../real/box" seen from {dir}/links
    // is {dir}/real/box.
    QTest::newRow("relative link into another directory")
        << QStringList {"links/link>../real/box"} << "{dir}/links/link"
        << "{dir}/real/box.lock";
    QTest::newRow("absolute link")
        << QStringList {"links/link>{dir}/real/box"} << "{dir}/links/link"
        << "{dir}/real/box.lock";
    // Both steps have to be followed: links/link2 leads to {dir}/link1, and that one to
    // {dir}/real/box. Stopping after the first would give link1.lock.
    QTest::newRow("chain of two links")
        << QStringList {"link1>real/box", "links/link2>../link1"} << "{dir}/links/link2"
        << "{dir}/real/box.lock";
    // The folder is named relative to the current directory, yet the expected lock file is
    // absolute.
    QTest::newRow("relative name of a link") << QStringList {"link>real/box"} << "link"
                                             << "{dir}/real/box.lock";
}

// The default lock file belongs to the file the folder's name reaches, as
// mutt_dotlock's does, whatever link the folder was loaded through.
void tst_LockPrograms::lockFileOfALinkedFolder()
{
    QFETCH(QStringList, links);
    QFETCH(QString, folderName);
    QFETCH(QString, expectedLockFile);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Needed for the row that loads the folder by the relative name "link".
    CurrentDirectoryGuard currentDirectory(dir.path());
    QVERIFY(currentDirectory.entered);
    StandInPrograms programs(dir.path());
    QVERIFY(programs.ready);
    QVERIFY(programs.install(QStringLiteral("lockfile"), 0));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("real")));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("links")));
    // Both possible targets are made in every row, so that the rows differ only in their links.
    QVERIFY(writeBytes(dir.filePath(QStringLiteral("box")), oneMessage));
    QVERIFY(writeBytes(dir.filePath(QStringLiteral("real/box")), oneMessage));
    for (const QString &link : std::as_const(links)) {
        // The part before ">" is the link's name and the part after it the target.
        // "links/link>../real/box" gives "links/link" and "../real/box".
        const QStringList parts = expand(link, dir.path()).split(QLatin1Char('>'));
        // The target is stored just as written, so a relative one stays relative to its link; only
        // the link's own name is placed under the temporary directory.
        QCOMPARE(::symlink(QFile::encodeName(parts.at(1)).constData(),
                           QFile::encodeName(dir.filePath(parts.at(0))).constData()),
                 0);
    }

    MBox mbox;
    // Has to come before load(): the lock that load() takes is the one examined here.
    QVERIFY(mbox.setLockType(MBox::LockfileProgram));
    QVERIFY(mbox.load(expand(folderName, dir.path())));
    const QString lockFile = expand(expectedLockFile, dir.path());
    // One call, made by load() itself. The outer parentheses make the braced list a single macro
    // argument despite its commas.
    QCOMPARE(programs.calls(), (QList<QStringList> {{"lockfile", "-l20", "-r5", lockFile}}));
    // load() has given its lock back by the time it returns.
    QVERIFY(!QFile::exists(lockFile));
    QCOMPARE(mbox.entries().size(), 1);
}

void tst_LockPrograms::realLockfileMakesAndRemovesLockFile()
{
    if (QStandardPaths::findExecutable(QStringLiteral("lockfile")).isEmpty())
        QSKIP("lockfile is not installed (package procmail)");

    const OneMessageFolder folder;
    QVERIFY(folder.isReady());
    const QString &mboxPath = folder.mboxPath;
    const QString &lockFilePath = folder.lockFilePath;

    MBox mbox;
    // Set before load(), so that the load already goes through a first cycle with the real
    // program.
    QVERIFY(mbox.setLockType(MBox::LockfileProgram));
    QVERIFY(mbox.load(mboxPath));
    // Shows that the lock taken by load() is gone, so the file seen after lock() is a new one.
    QVERIFY(!QFile::exists(lockFilePath));
    QVERIFY(mbox.lock());
    QVERIFY(QFile::exists(lockFilePath));
    QVERIFY(mbox.unlock());
    QVERIFY(!QFile::exists(lockFilePath));
    // A failed lock program would have left the mailbox read-only.
    QVERIFY(!mbox.isReadOnly());
}

// lockfile sleeps between its five retries, so this case takes about forty
// seconds. Meanwhile the held lock file is kept young: the waiting program
// would otherwise take over a lock older than its lock timeout.
void tst_LockPrograms::realLockfileShutsOutSecondMailbox()
{
    QUILLON_SLOW_TEST();
    if (QStandardPaths::findExecutable(QStringLiteral("lockfile")).isEmpty())
        QSKIP("lockfile is not installed (package procmail)");

    const OneMessageFolder folder;
    QVERIFY(folder.isReady());
    const QString &mboxPath = folder.mboxPath;
    const QString &lockFilePath = folder.lockFilePath;

    MBox holder;
    QVERIFY(holder.load(mboxPath));
    QVERIFY(holder.setLockType(MBox::LockfileProgram));
    QVERIFY(holder.lock());

    MBox latecomer;
    // Loaded before its lock type is set. With the type in force, load() itself would run lockfile
    // and wait for the holder's lock.
    QVERIFY(latecomer.load(mboxPath));
    QVERIFY(latecomer.setLockType(MBox::LockfileProgram));
    {
        LogCapture capture;
        // Lives as long as the wait. It ends with this block, before the holder removes its lock
        // file below.
        LockFileFreshener freshener(lockFilePath);
        QVERIFY(!latecomer.lock());
        QCOMPARE(capture.messages.size(), 1);
        // The exit code is not fixed here, so the message is checked in parts: what comes before
        // the number, what comes after it, and the number itself.
        const QString prefix
            = QStringLiteral("lockfile -l20 -r5  \"%1\" : Failed ( ").arg(mboxPath);
        const QString suffix = QStringLiteral(" ) switching to read only mode");
        const QString message = capture.messages.constFirst();
        QVERIFY2(message.startsWith(prefix) && message.endsWith(suffix), qPrintable(message));
        bool isNumber = false;
        // Cuts out what is between prefix and suffix: for "Failed ( 1 ) switching" this is "1".
        // The bounds hold because both ends have been verified first.
        const int exitCode
            = message.mid(prefix.size(), message.size() - prefix.size() - suffix.size())
                  .toInt(&isNumber);
        // toInt() gives 0 for text that is not a number, so this tells a bad text from an exit
        // code of 0.
        QVERIFY(isNumber);
        QVERIFY(exitCode != 0);
    }
    QVERIFY(!latecomer.locked());
    QVERIFY(latecomer.isReadOnly());

    // The failed attempt has not touched the holder's lock or its file.
    QVERIFY(holder.locked());
    QVERIFY(QFile::exists(lockFilePath));
    QVERIFY(holder.unlock());
    QVERIFY(!QFile::exists(lockFilePath));
}

void tst_LockPrograms::realDotlockLocksAndUnlocks_data()
{
    QTest::addColumn<MBox::LockType>("lockType");

    QTest::newRow("dotlock") << MBox::DotlockProgram;
    QTest::newRow("privileged") << MBox::DotlockProgramPrivileged;
}

// Which lock file mutt_dotlock makes is its own affair; the folder's directory
// gains an entry while locked and is as before once unlocked.
void tst_LockPrograms::realDotlockLocksAndUnlocks()
{
    QFETCH(MBox::LockType, lockType);

    if (QStandardPaths::findExecutable(QStringLiteral("mutt_dotlock")).isEmpty())
        QSKIP("mutt_dotlock is not installed (package mutt)");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString mboxPath = dir.filePath(QStringLiteral("box"));
    QVERIFY(writeBytes(mboxPath, oneMessage));
    const QDir folderDir(dir.path());
    // Hidden files are counted too, so that a lock under a name beginning with a dot would not be
    // missed.
    const QDir::Filters allEntries = QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot;
    const QStringList entriesBefore = folderDir.entryList(allEntries);

    MBox mbox;
    QVERIFY(mbox.load(mboxPath));
    QVERIFY(mbox.setLockType(lockType));
    QVERIFY(mbox.lock());
    QVERIFY(mbox.locked());
    // Exactly one more entry, whatever its name.
    QCOMPARE(folderDir.entryList(allEntries).size(), entriesBefore.size() + 1);
    QVERIFY(mbox.unlock());
    QVERIFY(!mbox.locked());
    // Compares names and not just the number, so a file left behind or exchanged would show.
    QCOMPARE(folderDir.entryList(allEntries), entriesBefore);
    QVERIFY(!mbox.isReadOnly());
}

void tst_LockPrograms::unlockWithoutTheLockLeavesOthersLocks_data()
{
    QTest::addColumn<MBox::LockType>("lockType");
    QTest::addColumn<QString>("locker"); // the program that takes the other process's lock
    QTest::addColumn<QStringList>("arguments"); // {folder} stands for the folder's path

    QTest::newRow("lockfile's lock file")
        << MBox::LockfileProgram << "lockfile" << QStringList {"{folder}.lock"};
    // os._exit() ends Python at once without its usual clean-up, so the lock file stays behind as
    // if its owner were still at work.
    QTest::newRow("Python's dot-lock") << MBox::LockfileProgram << "python3"
                                       << QStringList {"-c",
                                                       "import mailbox, os, sys\n"
                                                       "box = mailbox.mbox(sys.argv[1])\n"
                                                       "box.lock()\n"
                                                       "os._exit(0)\n",
                                                       "{folder}"};
    QTest::newRow("mutt_dotlock's lock")
        << MBox::DotlockProgram << "mutt_dotlock" << QStringList {"{folder}"};
}

// unlock() on a mailbox that holds no lock releases nothing: the lock file
// there is another process's, which the unlock timer and the destructor
// leave alone as well.
void tst_LockPrograms::unlockWithoutTheLockLeavesOthersLocks()
{
    QFETCH(MBox::LockType, lockType);
    QFETCH(QString, locker);
    QFETCH(QStringList, arguments);
    const QString program = QStandardPaths::findExecutable(locker);
    if (program.isEmpty())
        QSKIP(qPrintable(locker + QLatin1String(" is not installed")));
    if (lockType == MBox::DotlockProgram
        && QStandardPaths::findExecutable(QStringLiteral("mutt_dotlock")).isEmpty())
        QSKIP("mutt_dotlock is not installed (package mutt)");

    const OneMessageFolder folder;
    QVERIFY(folder.isReady());
    {
        MBox mbox;
        QVERIFY(mbox.setLockType(lockType));
        // The load is complete, with its own lock given back, before the other process takes the
        // lock. The mailbox therefore holds nothing from here on.
        QVERIFY(mbox.load(folder.mboxPath));
        mbox.setUnlockTimeout(50);

        // Runs the locker to its end and needs exit code 0; replaceInStrings() changes the fetched
        // list in place and returns it.
        QCOMPARE(
            QProcess::execute(
                program, arguments.replaceInStrings(QStringLiteral("{folder}"), folder.mboxPath)),
            0);
        QVERIFY(QFile::exists(folder.lockFilePath));
        // Without a lock to give back unlock() counts as a success; what matters is that the file
        // is still there afterwards.
        QVERIFY(mbox.unlock());
        QVERIFY(QFile::exists(folder.lockFilePath));
        // Runs the event loop for a while, so that a pending unlock timer would get its chance to
        // fire.
        QTest::qWait(100);
        QVERIFY(!mbox.locked());
    }
    // The mailbox has been destroyed at the end of the block, so this checks the destructor.
    QVERIFY(QFile::exists(folder.lockFilePath));
    // Gives back the other process's lock in the way it was taken: mutt_dotlock's through the
    // program, a plain lock file by removing it.
    if (lockType == MBox::DotlockProgram)
        QCOMPARE(QProcess::execute(program, {QStringLiteral("-u"), folder.mboxPath}), 0);
    else
        QVERIFY(QFile::remove(folder.lockFilePath));
}

// A folder reached through a link has one lock whichever program takes it:
// lockfile's lock file is the one mutt_dotlock makes for the same folder.
void tst_LockPrograms::realProgramsAgreeOnALinkedFolder()
{
    const QString dotlock = QStandardPaths::findExecutable(QStringLiteral("mutt_dotlock"));
    if (dotlock.isEmpty())
        QSKIP("mutt_dotlock is not installed (package mutt)");
    if (QStandardPaths::findExecutable(QStringLiteral("lockfile")).isEmpty())
        QSKIP("lockfile is not installed (package procmail)");

    const OneMessageFolder folder;
    QVERIFY(folder.isReady());
    const QString link = folder.dir.filePath(QStringLiteral("link"));
    // Makes the symbolic link "link", which leads to the folder.
    QVERIFY(QFile::link(folder.mboxPath, link));

    MBox mbox;
    QVERIFY(mbox.setLockType(MBox::LockfileProgram));
    QVERIFY(mbox.load(link));
    QVERIFY(mbox.lock());
    QVERIFY(QFile::exists(folder.lockFilePath));
    // A lock file named after the link would not be seen by programs that lock the folder by its
    // own name.
    QVERIFY(!QFile::exists(link + QStringLiteral(".lock")));
    // Exit code 3: the folder is locked already.
    QCOMPARE(QProcess::execute(dotlock, {QStringLiteral("-r"), QStringLiteral("0"), link}), 3);
    QVERIFY(mbox.unlock());

    // Now the other way round: mutt_dotlock, given the link, makes the very file that lockfile
    // made before.
    QCOMPARE(QProcess::execute(dotlock, {link}), 0);
    QVERIFY(QFile::exists(folder.lockFilePath));
    QCOMPARE(QProcess::execute(dotlock, {QStringLiteral("-u"), link}), 0);
    QVERIFY(!QFile::exists(folder.lockFilePath));
}

// The read-only row differs from the one above it in that setting alone, so what it leaves out is
// due to read-only mode.
void tst_LockPrograms::missingFolderIsCreated_data()
{
    QTest::addColumn<MBox::LockType>("lockType");
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("readOnly");

    QTest::newRow("lockfile") << MBox::LockfileProgram << "lockfile" << false;
    QTest::newRow("dotlock") << MBox::DotlockProgram << "mutt_dotlock" << false;
    QTest::newRow("dotlock, read-only") << MBox::DotlockProgram << "mutt_dotlock" << true;
}

// Every lock type loads a folder that does not exist yet as an empty one,
// creating its file; mutt_dotlock needs the file, so it is made first. In
// read-only mode nothing is created and the load fails.
void tst_LockPrograms::missingFolderIsCreated()
{
    QFETCH(MBox::LockType, lockType);
    QFETCH(QString, program);
    QFETCH(bool, readOnly);
    if (QStandardPaths::findExecutable(program).isEmpty())
        QSKIP(qPrintable(program + QLatin1String(" is not installed")));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString mboxPath = dir.filePath(QStringLiteral("new"));
    MBox mbox;
    QVERIFY(mbox.setLockType(lockType));
    // Set before load(), since load() is what would create the file.
    mbox.setReadOnly(readOnly);
    // Load result and existence of the file go together: true for both when writable, false for
    // both when read-only.
    QCOMPARE(mbox.load(mboxPath), !readOnly);
    QCOMPARE(QFile::exists(mboxPath), !readOnly);
    QVERIFY(!mbox.locked());
    QVERIFY(mbox.entries().isEmpty());
    // Lists the whole directory, so that a lock file left by the load, or one made in read-only
    // mode, would show as well.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             readOnly ? QStringList() : QStringList {QStringLiteral("new")});
    if (readOnly)
        return;
    // The file is created empty; the first bytes come with the save below.
    QCOMPARE(QFileInfo(mboxPath).size(), 0);
    QVERIFY(!mbox.isReadOnly());
    QVERIFY(mbox.appendMessage(makeMessage("Subject: first\n\nbody\n")).isValid());
    QVERIFY(mbox.save());
    // The saved message is followed by the empty line that separates messages: the text ending in
    // "body\n" is stored with a second "\n".
    QVERIFY(fileBytes(mboxPath).endsWith("Subject: first\n\nbody\n\n"));
}

// lockfile takes a lock file older than 20 s for stale. While a mailbox
// holds its lock it renews the lock file: within its own operations, and
// between them from the event loop. A second lockfile, trying every second
// for half a minute, never gets the lock, so this case takes about 30 s.
void tst_LockPrograms::realLockfileLockStaysFreshWhileHeld()
{
    QUILLON_SLOW_TEST();
    const QString lockfile = QStandardPaths::findExecutable(QStringLiteral("lockfile"));
    if (lockfile.isEmpty())
        QSKIP("lockfile is not installed (package procmail)");

    const OneMessageFolder folder;
    QVERIFY(folder.isReady());
    MBox holder;
    QVERIFY(holder.setLockType(MBox::LockfileProgram));
    QVERIFY(holder.load(folder.mboxPath));
    // Taken out once, before the contender starts, and used for all the reads below.
    const MBoxEntry entry = holder.entries().value(0);
    QVERIFY(holder.lock());

    QProcess contender;
    // Up to 30 retries with a pause of one second ("-1") last longer than the 20 s of "-l20", so
    // the contender would take the lock over if it were not renewed. "-s1" shortens the pause that
    // follows a forced lock.
    contender.start(lockfile,
                    {QStringLiteral("-1"), QStringLiteral("-r30"), QStringLiteral("-l20"),
                     QStringLiteral("-s1"), folder.lockFilePath});
    QVERIFY(contender.waitForStarted());
    // Looks at the file anew with each call and gives the time since its last change in
    // milliseconds.
    const auto lockFileAgeMs = [&] {
        return QFileInfo(folder.lockFilePath).lastModified().msecsTo(QDateTime::currentDateTime());
    };

    // No event loop runs here: the reads renew the lock file when it is due.
    QElapsedTimer clock;
    clock.start();
    // 6.5 s are enough to tell: a file last touched by lock() would be at least 6500 ms old at the
    // end, while the check below allows less than 4000.
    while (clock.elapsed() < 6500) {
        QCOMPARE(holder.readRawMessage(entry), QByteArray("Subject: hello\n\nbody\n"));
        QThread::msleep(100);
    }
    // Passes only if a read has renewed the file in the meantime. The message shows the age found.
    QVERIFY2(lockFileAgeMs() < 4000, qPrintable(QString::number(lockFileAgeMs())));

    // The event loop runs: the renewal timer keeps it young until the contender gives up.
    QTRY_VERIFY_WITH_TIMEOUT(contender.state() == QProcess::NotRunning, 45000);
    // A contender that crashed would not have got the lock either, but would prove nothing about
    // renewal.
    QCOMPARE(contender.exitStatus(), QProcess::NormalExit);
    QVERIFY2(contender.exitCode() != 0, "the second lockfile took the held lock for stale");
    // About half a minute has passed since the lock was taken, so an age below 6000 ms shows that
    // the renewals went on in the event loop.
    QVERIFY(lockFileAgeMs() < 6000);
    QVERIFY(holder.locked());
    QVERIFY(holder.unlock());
    QVERIFY(!QFile::exists(folder.lockFilePath));
}

namespace {

// The names in a directory, as the system has them.
QList<QByteArray> namesIn(const QByteArray &directory)
{
    QList<QByteArray> names;
    // A directory that cannot be opened gives an empty list, which the comparisons below would
    // report as missing names.
    if (DIR *stream = ::opendir(directory.constData())) {
        while (const dirent *entry = ::readdir(stream)) {
            // Copies the name, because the next readdir() may overwrite the entry.
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                names.append(name);
        }
        ::closedir(stream);
    }
    // readdir() returns names in no particular order; sorting makes the lists comparable.
    std::sort(names.begin(), names.end());
    return names;
}

// Reads a file whose name is given in raw bytes, without a conversion to QString in between. A
// file that cannot be opened gives an empty array, which fails the startsWith() and endsWith()
// checks below.
QByteArray bytesOfFile(const QByteArray &path)
{
    QByteArray bytes;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    char block[4096];
    // Stops at the end of the file (0) as well as on an error (-1). 5000 bytes arrive, for
    // example, as 4096 and 904, and the third read ends the loop. With a failed open() the first
    // condition already ends it.
    for (ssize_t got; fd >= 0 && (got = ::read(fd, block, sizeof block)) > 0;)
        bytes.append(block, qsizetype(got));
    if (fd >= 0)
        ::close(fd);
    return bytes;
}

} // namespace

void tst_LockPrograms::folderNamedInBytesThatAreNotUtf8_data()
{
    QTest::addColumn<MBox::LockType>("lockType");
    QTest::addColumn<QString>("program");

    QTest::newRow("lockfile") << MBox::LockfileProgram << QStringLiteral("lockfile");
    QTest::newRow("mutt_dotlock") << MBox::DotlockProgram << QStringLiteral("mutt_dotlock");
}

// A folder named "K\xe4se" (Latin-1) is given with U+DCE4 for the byte that
// is not UTF-8. Its own file is loaded, locked (the lock programs get its
// real name), saved to and purged; no file of another name appears.
void tst_LockPrograms::folderNamedInBytesThatAreNotUtf8()
{
    QFETCH(MBox::LockType, lockType);
    QFETCH(QString, program);
    if (QStandardPaths::findExecutable(program).isEmpty())
        QSKIP(qPrintable(program + QLatin1String(" is not installed")));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The directory in bytes, to which the raw names are added for the system calls.
    const QByteArray directory = QFile::encodeName(dir.path());
    // The byte E4 alone is not valid UTF-8. The escape ends before the "s", which is not a
    // hexadecimal digit.
    const QByteArray folderBytes = directory + "/K\xe4se";
    // The byte's value added to U+DC00 gives the character: DC00 + E4 = DCE4. This is half a
    // surrogate pair and so cannot stand for a character of a valid name.
    const QString folderName
        = dir.path() + QStringLiteral("/K") + QChar(char16_t(0xDCE4)) + QStringLiteral("se");
    // QTemporaryDir cannot remove names that are not UTF-8.
    const auto removeNames = qScopeGuard([&] {
        // The guard is declared after dir and so runs first, when a check fails as well, leaving
        // dir a directory that it can remove.
        for (const QByteArray &name : namesIn(directory))
            ::unlink((directory + '/' + name).constData());
    });
    // Made by a system call, so that the name on disk is exactly these bytes and does not depend
    // on how the library converts names.
    const int fd = ::open(folderBytes.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, oneMessage.constData(), std::size_t(oneMessage.size())),
             ssize_t(oneMessage.size()));
    ::close(fd);

    MBox mbox;
    QVERIFY(mbox.setLockType(lockType));
    QVERIFY(mbox.load(folderName));
    QCOMPARE(mbox.fileName(), folderName);
    QCOMPARE(mbox.entries().size(), 1);
    QVERIFY(mbox.lock());
    // The exact list shows two things: the lock file carries the same raw byte, and no second file
    // with a converted name has appeared.
    QCOMPARE(namesIn(directory), (QList<QByteArray> {"K\xe4se", "K\xe4se.lock"}));
    QVERIFY(mbox.readRawMessage(mbox.entries().first()).startsWith("Subject: hello\n"));
    QVERIFY(mbox.unlock());
    // After the release the folder is alone again, so the lock file was also found under its raw
    // name.
    QCOMPARE(namesIn(directory), QList<QByteArray> {"K\xe4se"});

    auto message = std::make_shared<Vellum::Message>();
    message->setContent("From: bob@example.org\nSubject: second\n\nHello again.\n");
    message->parse();
    QVERIFY(mbox.appendMessage(message).isValid());
    // Saving under the name it was loaded by has to write to the same file and not create one with
    // a converted name.
    QVERIFY2(mbox.save(folderName), qPrintable(mbox.errorString()));
    QVERIFY(bytesOfFile(folderBytes).endsWith("Hello again.\n\n"));
    // Removes the original message, so that only the appended one is left.
    QVERIFY(mbox.purge({mbox.entries().first()}));
    QVERIFY(bytesOfFile(folderBytes).startsWith("From "));
    // Together with the check above: the file still begins with a "From " line and ends with the
    // second message, so the rewrite has kept the format.
    QVERIFY(bytesOfFile(folderBytes).endsWith("Subject: second\n\nHello again.\n\n"));
    // Neither a lock file nor any temporary file of the purge remains.
    QCOMPARE(namesIn(directory), QList<QByteArray> {"K\xe4se"});

    // A fresh mailbox shows what is really on disk, independent of what the first one has in
    // memory.
    MBox reloaded;
    QVERIFY(reloaded.load(folderName));
    QCOMPARE(reloaded.entries().size(), 1);
}

// Provides a main() with a QCoreApplication: the timers and qWait() get their event loop, and no
// display is needed.
QTEST_GUILESS_MAIN(tst_LockPrograms)

#include "tst_lockprograms.moc"
