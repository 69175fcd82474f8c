/*
 * Takes and gives back a mailbox's outside lock by running lockfile or mutt_dotlock and waiting
 * for the exit code. setLockType() picks the program beforehand; lock() then calls
 * acquireOutsideLock() and unlock() calls releaseOutsideLock(), and both branch on the same
 * lockType. A lock file made by lockfile is also kept open in between, through heldLock and
 * heldLockFile, so that it can be renewed and recognised. The dotlock types leave heldLockFile
 * empty, which turns the renewal methods into no-ops.
 */
#include "logging_p.h"
#include "mbox_p.h"

#include <QProcess>
#include <QStandardPaths>

#include <cerrno>

namespace Quillon {

namespace {

const QString lockfileProgram = QStringLiteral("lockfile");
const QString dotlockProgram = QStringLiteral("mutt_dotlock");

// A path as a lock program receives it. A relative path beginning with '-'
// would be read as an option, so it goes as "./-box".
QString lockProgramPath(const QString &path)
{
    const QString safePath = path.startsWith(QLatin1Char('-')) ? QStringLiteral("./") + path : path;
    return QString::fromLocal8Bit(QFile::encodeName(safePath));
}

} // namespace

// Refused while locked, because releaseOutsideLock() chooses its command by lockType: a change in
// between would release the lock by the wrong method. A missing program leaves the previous type
// in force.
bool MBox::setLockType(LockType lockType)
{
    d->clearError();
    if (d->fileLocked) {
        qCDebug(QUILLON_MBOX_LOG) << "File is currently locked.";
        d->setError(LockedError);
        return false;
    }

    if (lockType == DotlockProgram || lockType == DotlockProgramPrivileged) {
        if (QStandardPaths::findExecutable(dotlockProgram).isEmpty()) {
            qCDebug(QUILLON_MBOX_LOG) << "Could not find the mutt_dotlock executable";
            d->setError(LockProgramMissingError);
            return false;
        }
    } else if (lockType == LockfileProgram) {
        if (QStandardPaths::findExecutable(lockfileProgram).isEmpty()) {
            qCDebug(QUILLON_MBOX_LOG) << "Could not find the lockfile executable";
            d->setError(LockProgramMissingError);
            return false;
        }
    }

    d->lockType = lockType;
    return true;
}

// A change while a lock file is held affects only the next lock, since the release goes by
// heldLockFile. An empty path brings back the default name.
void MBox::setLockFile(const QString &lockFile)
{
    d->lockFilePath = lockFile;
}

// The default lock file belongs to the file that the folder's name reaches,
// as mutt_dotlock's does: two names of one folder must not have two locks.
QString MBoxPrivate::lockFileName() const
{
    if (!lockFilePath.isEmpty())
        return lockFilePath;
    // If the folder "in" is a link to /mail/box, the lock file is /mail/box.lock.
    return followSymbolicLinks(mboxFile.fileName()) + QStringLiteral(".lock");
}

// QProcess::execute() returns a negative code when the program cannot start or crashes, so both
// count as a failed lock, like any other nonzero code.
bool MBoxPrivate::acquireOutsideLock()
{
    const QString mailboxPath = lockProgramPath(mboxFile.fileName());
    int exitCode = 0;
    switch (lockType) {
    case MBox::LockfileProgram: {
        const QString lockFile = lockFileName();
        // With -l20 lockfile removes a lock file that is more than 20 seconds old, so one held for
        // longer has to be renewed; -r5 ends the attempt after five retries.
        exitCode = QProcess::execute(
            lockfileProgram,
            {QStringLiteral("-l20"), QStringLiteral("-r5"), lockProgramPath(lockFile)});
        if (exitCode == 0)
            return holdLockFile(lockFile);
        qCDebug(QUILLON_MBOX_LOG) << "lockfile -l20 -r5 " << mboxFile.fileName() << ": Failed ("
                                  << exitCode << ") switching to read only mode";
        break;
    }
    case MBox::DotlockProgram:
        exitCode = QProcess::execute(dotlockProgram, {mailboxPath});
        if (exitCode != 0)
            qCDebug(QUILLON_MBOX_LOG) << "mutt_dotlock " << mboxFile.fileName() << ": Failed ("
                                      << exitCode << ") switching to read only mode";
        break;
    case MBox::DotlockProgramPrivileged:
        exitCode = QProcess::execute(dotlockProgram, {QStringLiteral("-p"), mailboxPath});
        if (exitCode != 0)
            qCDebug(QUILLON_MBOX_LOG)
                << "mutt_dotlock -p " << mboxFile.fileName() << ":"
                << ": Failed (" << exitCode << ") switching to read only mode";
        break;
    default:
        return false;
    }

    if (exitCode == 0)
        return true;
    // openMboxFile() goes by this flag, so a later open asks for reading only.
    readOnly = true;
    setError(MBox::LockError);
    return false;
}

MBoxPrivate::Release MBoxPrivate::releaseOutsideLock()
{
    const QString mailboxPath = lockProgramPath(mboxFile.fileName());
    int exitCode = 0;
    switch (lockType) {
    case MBox::LockfileProgram:
        return releaseLockFile();
    case MBox::DotlockProgram:
        exitCode = QProcess::execute(dotlockProgram, {QStringLiteral("-u"), mailboxPath});
        break;
    case MBox::DotlockProgramPrivileged:
        exitCode = QProcess::execute(dotlockProgram,
                                     {QStringLiteral("-u"), QStringLiteral("-p"), mailboxPath});
        break;
    default:
        return Release::Released;
    }
    return exitCode == 0 ? Release::Released : Release::Failed;
}

// Holds the lock file that lockfile has just made open, so that only this
// file is renewed and, at the end, removed: another process may remove a lock
// file it takes for stale and make its own under the same name.
bool MBoxPrivate::holdLockFile(const QString &lockFile)
{
    if (!heldLock.open(lockFile)) {
        // Saved first, as logging and removing the file may change errno.
        const QString reason = systemErrorString(errno);
        qCDebug(QUILLON_MBOX_LOG) << "Cannot open lock file" << lockFile
                                  << "that lockfile made:" << reason;
        // The caller is told that locking failed, so unlock() would not remove this file, and it
        // would keep other processes out.
        QFile::remove(lockFile);
        setError(MBox::LockError, reason);
        return false;
    }
    heldLockFile = lockFile;
    lockLossReported = false;
    lockRenewed.start();
    lockRenewalTimer.start();
    return true;
}

// lock() calls this whenever the lock is already held; the interval check keeps frequent
// operations from touching the file each time.
void MBoxPrivate::keepLockFresh()
{
    if (!heldLockFile.isEmpty() && lockRenewed.hasExpired(lockRenewalIntervalMs))
        renewLockFile();
}

void MBoxPrivate::renewLockFile()
{
    if (heldLockFile.isEmpty())
        return;
    // Restarted even if the renewal then fails, so keepLockFresh() waits a full interval before it
    // tries again.
    lockRenewed.start();
    if (!heldLock.isNamedBy(heldLockFile)) {
        if (!lockLossReported)
            qCDebug(QUILLON_MBOX_LOG)
                << "Lock file" << heldLockFile << "was removed or replaced by another process";
        lockLossReported = true;
        return;
    }
    if (!heldLock.touch())
        qCDebug(QUILLON_MBOX_LOG) << "Cannot renew lock file" << heldLockFile
                                  << systemErrorString(errno);
}

// A failed removal returns before any state is cleared: unlock() keeps fileLocked true, and
// another call can retry. A lost lock is cleared like a released one, but unlock() then returns
// false.
MBoxPrivate::Release MBoxPrivate::releaseLockFile()
{
    Q_ASSERT(!heldLockFile.isEmpty());
    const bool stillOurs = heldLock.isNamedBy(heldLockFile);
    if (stillOurs && !QFile::remove(heldLockFile))
        return Release::Failed;
    if (!stillOurs)
        qCDebug(QUILLON_MBOX_LOG) << "Lock file" << heldLockFile
                                  << "was removed or replaced by another process: the lock was "
                                     "lost, and what is there now is left alone";
    heldLock.close();
    heldLockFile.clear();
    lockRenewalTimer.stop();
    return stillOurs ? Release::Released : Release::Lost;
}

} // namespace Quillon
