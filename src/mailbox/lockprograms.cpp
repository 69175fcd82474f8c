#include "logging_p.h"
#include "mbox_p.h"
#include "programrun_p.h"

#include <QStandardPaths>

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
    d->lockFile.setChosenPath(lockFile);
}

Outcome MBoxPrivate::acquireOutsideLock()
{
    const LockProgram *program = lockProgramFor(lockType);
    Q_ASSERT(program);
    // lockfile locks a lock file of its own; mutt_dotlock locks the folder.
    const bool makesLockFile = lockType == MBox::LockfileProgram;
    const QString lockFilePath = makesLockFile ? lockFile.pathFor(mboxFile.fileName()) : QString();
    const QString lockedPath = lockProgramPath(makesLockFile ? lockFilePath : mboxFile.fileName());
    const int exitCode
        = runProgram(program->program, program->lockOptions + QStringList {lockedPath});
    if (exitCode == 0)
        return makesLockFile ? lockFile.hold(lockFilePath) : Outcome();
    qCDebug(QUILLON_MBOX_LOG) << program->failureBeforeName << mboxFile.fileName()
                              << program->failureAfterName << exitCode
                              << ") switching to read only mode";
    writeRefused = true;
    return Outcome::failure(MBox::LockError, QString());
}

LockRelease MBoxPrivate::releaseOutsideLock()
{
    if (lockType == MBox::LockfileProgram)
        return lockFile.release();
    const LockProgram *program = lockProgramFor(lockType);
    if (!program)
        return LockRelease::Released;
    const QStringList arguments
        = program->releaseOptions + QStringList {lockProgramPath(mboxFile.fileName())};
    return runProgram(program->program, arguments) == 0 ? LockRelease::Released
                                                        : LockRelease::Failed;
}

} // namespace Quillon
