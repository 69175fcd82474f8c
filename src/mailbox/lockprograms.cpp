#include "logging_p.h"
#include "mbox_p.h"
#include "programrun_p.h"

#include <QStandardPaths>

#include <cerrno>

namespace Quillon {

namespace {

// How each lock type runs its program: the options before the path it
// locks, those that release the lock (lockfile's is released by removing its
// lock file), and how a failed lock is logged around the folder's name.
struct LockProgram
{
    MBox::LockType lockType;
    QString program;
    QStringList lockOptions;
    QStringList releaseOptions;
    const char *failureBeforeName;
    const char *failureAfterName;
};

const LockProgram lockPrograms[] = {
    {MBox::LockfileProgram,
     QStringLiteral("lockfile"),
     {QStringLiteral("-l20"), QStringLiteral("-r5")},
     {},
     "lockfile -l20 -r5 ",
     ": Failed ("},
    {MBox::DotlockProgram,
     QStringLiteral("mutt_dotlock"),
     {},
     {QStringLiteral("-u")},
     "mutt_dotlock ",
     ": Failed ("},
    {MBox::DotlockProgramPrivileged,
     QStringLiteral("mutt_dotlock"),
     {QStringLiteral("-p")},
     {QStringLiteral("-u"), QStringLiteral("-p")},
     "mutt_dotlock -p ",
     ": : Failed ("},
};

// The program of a lock type; null for NoLocking.
const LockProgram *lockProgramFor(MBox::LockType lockType)
{
    for (const LockProgram &program : lockPrograms) {
        if (program.lockType == lockType)
            return &program;
    }
    return nullptr;
}

// A path as a lock program receives it. A relative path beginning with '-'
// would be read as an option, so it goes as "./-box".
QString lockProgramPath(const QString &path)
{
    return path.startsWith(QLatin1Char('-')) ? QStringLiteral("./") + path : path;
}

} // namespace

bool MBox::setLockType(LockType lockType)
{
    d->clearError();
    if (d->fileLocked) {
        qCDebug(QUILLON_MBOX_LOG) << "File is currently locked.";
        d->setError(LockedError);
        return false;
    }

    const LockProgram *program = lockProgramFor(lockType);
    if (program && QStandardPaths::findExecutable(program->program).isEmpty()) {
        qCDebug(QUILLON_MBOX_LOG).noquote()
            << QStringLiteral("Could not find the %1 executable").arg(program->program);
        d->setError(LockProgramMissingError);
        return false;
    }

    d->lockType = lockType;
    return true;
}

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
    return followSymbolicLinks(mboxFile.fileName()) + QStringLiteral(".lock");
}

bool MBoxPrivate::acquireOutsideLock()
{
    const LockProgram *program = lockProgramFor(lockType);
    if (!program)
        return false;
    // lockfile locks a lock file of its own; mutt_dotlock locks the folder.
    const bool makesLockFile = lockType == MBox::LockfileProgram;
    const QString lockFile = makesLockFile ? lockFileName() : QString();
    const QString lockedPath = lockProgramPath(makesLockFile ? lockFile : mboxFile.fileName());
    const int exitCode
        = runProgram(program->program, program->lockOptions + QStringList {lockedPath});
    if (exitCode == 0)
        return !makesLockFile || holdLockFile(lockFile);
    qCDebug(QUILLON_MBOX_LOG) << program->failureBeforeName << mboxFile.fileName()
                              << program->failureAfterName << exitCode
                              << ") switching to read only mode";
    readOnly = true;
    setError(MBox::LockError);
    return false;
}

MBoxPrivate::Release MBoxPrivate::releaseOutsideLock()
{
    if (lockType == MBox::LockfileProgram)
        return releaseLockFile();
    const LockProgram *program = lockProgramFor(lockType);
    if (!program)
        return Release::Released;
    const QStringList arguments
        = program->releaseOptions + QStringList {lockProgramPath(mboxFile.fileName())};
    return runProgram(program->program, arguments) == 0 ? Release::Released : Release::Failed;
}

// Holds the lock file that lockfile has just made open, so that only this
// file is renewed and, at the end, removed: another process may remove a lock
// file it takes for stale and make its own under the same name.
bool MBoxPrivate::holdLockFile(const QString &lockFile)
{
    if (!heldLock.open(lockFile)) {
        const QString reason = systemErrorString(errno);
        qCDebug(QUILLON_MBOX_LOG) << "Cannot open lock file" << lockFile
                                  << "that lockfile made:" << reason;
        removeFile(lockFile);
        setError(MBox::LockError, reason);
        return false;
    }
    heldLockFile = lockFile;
    lockLossReported = false;
    lockRenewed.start();
    lockRenewalTimer.start();
    return true;
}

void MBoxPrivate::keepLockFresh()
{
    if (!heldLockFile.isEmpty() && lockRenewed.hasExpired(lockRenewalIntervalMs))
        renewLockFile();
}

void MBoxPrivate::renewLockFile()
{
    if (heldLockFile.isEmpty())
        return;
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

MBoxPrivate::Release MBoxPrivate::releaseLockFile()
{
    Q_ASSERT(!heldLockFile.isEmpty());
    const bool stillOurs = heldLock.isNamedBy(heldLockFile);
    if (stillOurs && !removeFile(heldLockFile))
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
