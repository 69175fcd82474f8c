/*
 * Exercises the lock cycle of MBox on real files: what load() leaves open or locked, which access
 * mode lock() opens the folder with, and how the lock ends, by unlock() or by a timer. init()
 * gives each test a fresh directory with a one-message folder. The timer needs the event loop, so
 * a plain sleep holds it back and a QTRY wait lets it fire. Failures are checked through error()
 * and, in several tests, through the captured log lines as well. Run as root, the read-only check
 * moves to a forked child that answers by exit code.
 */
#include "logcapture.h"
#include "openfiles.h"
#include "testfiles.h"

#include <quillon/mbox.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using Quillon::MBox;
using Quillon::MBoxEntry;

namespace {

// Starts with a separator line and ends with a blank line, so copies can be joined: two in a row
// load as two entries.
const QByteArray oneMessage
    = "From ada@example.org Mon Mar 02 09:15:00 2026\nSubject: x\n\nbody\n\n";

// Provokes the same failure with a plain QFile to get the system's own error text, which may
// differ between platforms. Returns an empty string if the file does open, so callers must check
// for that first.
QString openFailureMessage(const QString &path)
{
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        return QString();
    return QStringLiteral("Cannot open mbox file ` \"%1\" ' FileError: \"%2\"")
        .arg(path, file.errorString());
}

// Outcomes of the read-only fallback check, also used as a child's exit code.
enum ReadOnlyCheck {
    // Success is 0. The values travel through _exit() and WEXITSTATUS(), which keep only eight
    // bits, so they must stay between 0 and 255; -1 remains free for a child that gave no answer.
    ReadOnlyFallbackWorks,
    CannotDropPrivileges,
    FileNotReadable,
    LoadFailed,
    LockFailed,
    NotReadOnlyAfterLock,
    NotOpenedForReadingOnly,
    UnlockFailed,
    ReadOnlyLostAfterUnlock,
};

// Takes an int because the result may also be -1, which is no enumerator and ends in the default
// branch.
const char *describe(int check)
{
    switch (check) {
    case ReadOnlyFallbackWorks:
        return "fallback works";
    case CannotDropPrivileges:
        return "cannot drop privileges";
    case FileNotReadable:
        return "file not readable";
    case LoadFailed:
        return "load failed";
    case LockFailed:
        return "lock() failed";
    case NotReadOnlyAfterLock:
        return "isReadOnly() false after lock()";
    case NotOpenedForReadingOnly:
        return "file not open for reading only";
    case UnlockFailed:
        return "unlock() failed";
    case ReadOnlyLostAfterUnlock:
        return "isReadOnly() false after unlock()";
    default:
        return "child ended abnormally";
    }
}

// Walks through load, lock and unlock and returns the first step that went wrong. The box is
// local, so it is destroyed before a forked child calls _exit(), which would not run its
// destructor.
ReadOnlyCheck checkReadOnlyFallback(const QString &path)
{
    // access() judges by the real user ID, which setuid() called by root changes too, so in the
    // child this asks whether nobody can reach and read the file.
    if (access(QFile::encodeName(path).constData(), R_OK) != 0)
        return FileNotReadable;
    MBox box;
    if (!box.load(path) || box.entries().size() != 1)
        return LoadFailed;
    if (!box.lock())
        return LockFailed;
    if (!box.isReadOnly())
        return NotReadOnlyAfterLock;
    // The list must hold exactly one read-only descriptor: a read-write one, or a second one left
    // from a first attempt, fails the comparison.
    if (openAccessModes(path) != QList<int> {O_RDONLY})
        return NotOpenedForReadingOnly;
    if (!box.unlock())
        return UnlockFailed;
    if (!box.isReadOnly())
        return ReadOnlyLostAfterUnlock;
    return ReadOnlyFallbackWorks;
}

// Root may write any file, so the check runs in a child that has become nobody.
int checkReadOnlyFallbackAsNobody(const QString &path, gid_t group, uid_t user)
{
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        // The order matters: once setuid() has given up root, the process may no longer change its
        // groups. The supplementary groups are cleared because they could still grant access to
        // the file.
        if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(user) != 0)
            _exit(CannotDropPrivileges);
        // _exit() keeps the child from returning into the test run and from flushing output
        // buffers copied from the parent, which would print their content twice.
        _exit(checkReadOnlyFallback(path));
    }
    int status = 0;
    // A child killed by a signal has no exit code, so it is reported as -1, like a failed fork().
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace

class tst_LockCycle : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void lockBeforeLoadFails();
    void lockOpensReadWriteAndUnlockCloses();
    void secondLockChangesNothing();
    void unlockTimeoutReleasesLock();
    void nonPositiveTimeoutKeepsLock_data();
    void nonPositiveTimeoutKeepsLock();
    void loadRefusedWhileTimeoutHoldsLock();
    void missingFileInReadOnlyModeCannotBeOpened();
    void readableButNotWritableFileOpensReadOnly();
    void notARegularFileIsRefused_data();
    void notARegularFileIsRefused();

private:
    std::unique_ptr<QTemporaryDir> dir;
    QString path;
};

void tst_LockCycle::init()
{
    // Runs before each test function and each data row. The assignment destroys the previous
    // QTemporaryDir, which removes its directory, so files and permissions changed by one test
    // don't reach the next.
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    path = dir->filePath(QStringLiteral("box.mbox"));
    QVERIFY(writeBytes(path, oneMessage));
}

void tst_LockCycle::lockBeforeLoadFails()
{
    LogCapture log;
    MBox box;
    QVERIFY(!box.lock());
    QCOMPARE(box.error(), MBox::NoFolderError);
    QVERIFY(!box.locked());
    QVERIFY(box.unlock()); // nothing to release
    // Without any earlier load the failure is silent. After a failed load, lock() sets the same
    // error but also logs a line, as later tests check.
    QCOMPARE(log.messages, QStringList());
}

void tst_LockCycle::lockOpensReadWriteAndUnlockCloses()
{
    if (!canSeeDescriptors())
        QSKIP("needs /proc/self/fdinfo to see which descriptors are open");

    MBox box;
    QVERIFY(box.load(path));
    // load() closes the file again when it is done, so the descriptor seen below comes from
    // lock().
    QCOMPARE(openAccessModes(path), QList<int>());

    QVERIFY(box.lock());
    QVERIFY(box.locked());
    QCOMPARE(openAccessModes(path), QList<int> {O_RDWR});

    QVERIFY(box.unlock());
    QVERIFY(!box.locked());
    QCOMPARE(openAccessModes(path), QList<int>());
    // Unlocking a box that is no longer locked succeeds as well.
    QVERIFY(box.unlock());
}

void tst_LockCycle::secondLockChangesNothing()
{
    MBox box;
    QVERIFY(box.load(path));
    box.setUnlockTimeout(100);
    QVERIFY(box.lock());

    // Reopening read-write would create the file again.
    QVERIFY(QFile::remove(path));
    // Let the timer fall due without running the event loop, so that only a
    // restart by the second lock() could keep it from firing at once.
    QThread::msleep(150);
    QVERIFY(box.lock());
    QVERIFY(!QFile::exists(path));
    // The 100 ms timer is already overdue after the 150 ms sleep and fires as soon as this wait
    // runs the event loop. Had the second lock() restarted it, 100 ms would be left, more than the
    // 50 ms allowed here.
    QTRY_VERIFY_WITH_TIMEOUT(!box.locked(), 50);
}

void tst_LockCycle::unlockTimeoutReleasesLock()
{
    MBox box;
    QVERIFY(box.load(path));
    box.setUnlockTimeout(100);
    QVERIFY(box.lock());
    QVERIFY(box.locked());

    // The wait has to process events, or the timer could not fire; its default limit of five
    // seconds leaves a slow machine ample room.
    QTRY_VERIFY(!box.locked());
    if (canSeeDescriptors())
        QCOMPARE(openAccessModes(path), QList<int>());
}

void tst_LockCycle::nonPositiveTimeoutKeepsLock_data()
{
    QTest::addColumn<int>("timeoutMs");

    QTest::newRow("zero") << 0;
    QTest::newRow("negative") << -1;
}

void tst_LockCycle::nonPositiveTimeoutKeepsLock()
{
    QFETCH(int, timeoutMs);

    MBox box;
    QVERIFY(box.load(path));
    box.setUnlockTimeout(timeoutMs);
    QVERIFY(box.lock());
    QTest::qWait(50); // a started timer of interval 0 would fire at once
    QVERIFY(box.locked());
}

void tst_LockCycle::loadRefusedWhileTimeoutHoldsLock()
{
    const QString other = dir->filePath(QStringLiteral("other.mbox"));
    // Two messages against one in the first folder, so the entry count tells which file is loaded.
    QVERIFY(writeBytes(other, oneMessage + oneMessage));

    MBox box;
    box.setUnlockTimeout(100);
    QVERIFY(box.load(path));
    QVERIFY(!box.locked()); // load never leaves the lock to the timer

    QVERIFY(box.lock());
    // A refused load leaves the name and entries of the current folder in place, unlike a load
    // that was tried and failed, which takes the new name and drops the entries.
    QVERIFY(!box.load(other));
    QCOMPARE(box.fileName(), path);
    QCOMPARE(box.entries().size(), 1);

    QTRY_VERIFY(!box.locked());
    QVERIFY(box.load(other));
    QCOMPARE(box.entries().size(), 2);
    QVERIFY(!box.locked());
}

void tst_LockCycle::missingFileInReadOnlyModeCannotBeOpened()
{
    const QString missing = dir->filePath(QStringLiteral("missing.mbox"));
    const QString openFailure = openFailureMessage(missing);
    QVERIFY(!openFailure.isEmpty());

    MBox box;
    QVERIFY(box.load(path));
    // Set after a successful load, so that the failing one has a good folder and its entry to
    // replace.
    box.setReadOnly(true);

    LogCapture log;
    QVERIFY(!box.load(missing));
    QCOMPARE(log.messages, (QStringList {openFailure, QStringLiteral("Failed to lock")}));
    QCOMPARE(box.error(), MBox::OpenError);
    QCOMPARE(box.fileName(), missing);
    QVERIFY(box.entries().isEmpty());

    // After a failed load there is no folder to lock: the file is not even tried again.
    log.messages.clear();
    QVERIFY(!box.lock());
    QCOMPARE(box.error(), MBox::NoFolderError);
    QVERIFY(!box.locked());
    QCOMPARE(log.messages.size(), 1);
    QVERIFY2(log.messages.constFirst().startsWith(QStringLiteral("No folder to lock in")),
             qPrintable(log.messages.constFirst()));
    QVERIFY(!QFile::exists(missing));
}

void tst_LockCycle::readableButNotWritableFileOpensReadOnly()
{
    if (!canSeeDescriptors())
        QSKIP("needs /proc/self/fdinfo to see how the file is open");

    int result = -1;
    // Permission bits don't stop root from writing, so root needs the detour through another user;
    // for an ordinary user, removing the owner's write bit is enough.
    if (geteuid() == 0) {
        const passwd *nobody = getpwnam("nobody");
        if (!nobody)
            QSKIP("running as root, and there is no user nobody to drop to");
        // QTemporaryDir admits only its owner. The execute bit lets nobody pass through to the
        // file, and the existing bits are kept.
        QVERIFY(
            QFile::setPermissions(dir->path(), QFile::permissions(dir->path()) | QFile::ExeOther));
        QVERIFY(
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        // Group first, then user: both are plain integers, so swapped arguments would still
        // compile.
        result = checkReadOnlyFallbackAsNobody(path, nobody->pw_gid, nobody->pw_uid);
        if (result == FileNotReadable)
            QSKIP("the temporary directory cannot be reached by the user nobody");
    } else {
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
        result = checkReadOnlyFallback(path);
    }
    QVERIFY2(result == ReadOnlyFallbackWorks, describe(result));
}

void tst_LockCycle::notARegularFileIsRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("description");
    QTest::addColumn<bool>("readOnly");

    // The kind selects how the object is made, and a kind starting with "/dev/" is itself the
    // link's target. The description must match the log text word for word; for links it names
    // what the target is.
    QTest::newRow("FIFO") << "fifo"
                          << "a FIFO" << false;
    QTest::newRow("FIFO, read-only") << "fifo"
                                     << "a FIFO" << true;
    QTest::newRow("link to a FIFO") << "link to fifo"
                                    << "a FIFO" << false;
    QTest::newRow("link to /dev/zero") << "/dev/zero"
                                       << "a character device" << false;
    QTest::newRow("link to /dev/urandom, read-only") << "/dev/urandom"
                                                     << "a character device" << true;
    QTest::newRow("directory") << "directory"
                               << "a directory" << false;
}

// Reading a FIFO waits for a writer and a device never ends: only a regular
// file is a folder, and anything else is refused before it is opened.
void tst_LockCycle::notARegularFileIsRefused()
{
    QFETCH(QString, kind);
    QFETCH(QString, description);
    QFETCH(bool, readOnly);

    const QString folder = dir->filePath(QStringLiteral("odd"));
    const QString fifo = dir->filePath(QStringLiteral("fifo"));
    if (kind.startsWith(QLatin1String("/dev/"))) {
        if (!QFileInfo::exists(kind))
            QSKIP(qPrintable(kind + QLatin1String(" is missing here")));
        QVERIFY(QFile::link(kind, folder));
    } else if (kind == QLatin1String("directory")) {
        QVERIFY(QDir().mkdir(folder));
    } else {
        // The FIFO is made under its own name and then either renamed to the folder's path or
        // linked from there, so both rows share this step.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QVERIFY(kind == QLatin1String("fifo") ? QFile::rename(fifo, folder)
                                              : QFile::link(fifo, folder));
    }

    MBox box;
    box.setReadOnly(readOnly);
    // The message names the path given to load(), not the target of a link.
    const QString refusal
        = QStringLiteral("Cannot use \"%1\" as a folder: it is %2 and not a regular file")
              .arg(folder, description);
    LogCapture log;
    QVERIFY(!box.load(folder));
    QCOMPARE(log.messages, (QStringList {refusal, QStringLiteral("Failed to lock")}));
    QCOMPARE(box.error(), MBox::NotRegularFileError);
    QCOMPARE(box.fileName(), folder);
    QVERIFY(box.entries().isEmpty());
    QVERIFY(!box.locked());

    // The failed load left no folder: nothing is locked or opened after it.
    log.messages.clear();
    QVERIFY(!box.lock());
    QCOMPARE(
        log.messages,
        QStringList {
            QStringLiteral("No folder to lock in \"%1\" : the last load found none").arg(folder)});
    // With no folder loaded, even a default-constructed entry can be passed: the result is empty
    // and nothing is locked for it.
    QVERIFY(box.readRawMessage(MBoxEntry()).isEmpty());
    QCOMPARE(box.error(), MBox::NoFolderError);
    QVERIFY(!box.locked());
}

QTEST_GUILESS_MAIN(tst_LockCycle)

#include "tst_lockcycle.moc"
