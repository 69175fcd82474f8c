#include "logging_p.h"
#include "mbox_p.h"

#include <QProcess>
#include <QStandardPaths>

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

bool MBox::setLockType(LockType lockType)
{
    if (d->fileLocked) {
        qCDebug(QUILLON_MBOX_LOG) << "File is currently locked.";
        return false;
    }

    if (lockType == DotlockProgram || lockType == DotlockProgramPrivileged) {
        if (QStandardPaths::findExecutable(dotlockProgram).isEmpty()) {
            qCDebug(QUILLON_MBOX_LOG) << "Could not find the mutt_dotlock executable";
            return false;
        }
    } else if (lockType == LockfileProgram) {
        if (QStandardPaths::findExecutable(lockfileProgram).isEmpty()) {
            qCDebug(QUILLON_MBOX_LOG) << "Could not find the lockfile executable";
            return false;
        }
    }

    d->lockType = lockType;
    return true;
}

void MBox::setLockFile(const QString &lockFile)
{
    d->lockFilePath = lockFile;
}

QString MBoxPrivate::lockFileName() const
{
    return lockFilePath.isEmpty() ? mboxFile.fileName() + QStringLiteral(".lock") : lockFilePath;
}

bool MBoxPrivate::acquireOutsideLock()
{
    const QString mailboxPath = lockProgramPath(mboxFile.fileName());
    int exitCode = 0;
    switch (lockType) {
    case MBox::LockfileProgram:
        exitCode = QProcess::execute(
            lockfileProgram,
            {QStringLiteral("-l20"), QStringLiteral("-r5"), lockProgramPath(lockFileName())});
        if (exitCode != 0)
            qCDebug(QUILLON_MBOX_LOG) << "lockfile -l20 -r5 " << mboxFile.fileName() << ": Failed ("
                                      << exitCode << ") switching to read only mode";
        break;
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
    readOnly = true;
    return false;
}

bool MBoxPrivate::releaseOutsideLock()
{
    const QString mailboxPath = lockProgramPath(mboxFile.fileName());
    switch (lockType) {
    case MBox::LockfileProgram:
        return QFile::remove(lockFileName());
    case MBox::DotlockProgram:
        return QProcess::execute(dotlockProgram, {QStringLiteral("-u"), mailboxPath}) == 0;
    case MBox::DotlockProgramPrivileged:
        return QProcess::execute(dotlockProgram,
                                 {QStringLiteral("-u"), QStringLiteral("-p"), mailboxPath})
            == 0;
    default:
        return true;
    }
}

} // namespace Quillon
