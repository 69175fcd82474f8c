#include "logging_p.h"
#include "mbox_p.h"
#include "recovery_p.h"

namespace Quillon {

bool MBox::lock()
{
    d->clearError();
    return d->lock();
}

bool MBox::unlock()
{
    d->clearError();
    return d->unlock();
}

bool MBoxPrivate::lock()
{
    if (mboxFile.fileName().isEmpty()) {
        setError(MBox::NoFolderError);
        return false;
    }
    if (loadState == LoadState::None) {
        qCDebug(QUILLON_MBOX_LOG) << "No folder to lock in" << mboxFile.fileName()
                                  << ": the last load found none";
        setError(MBox::NoFolderError);
        return false;
    }
    if (loadState == LoadState::Outdated) {
        qCDebug(QUILLON_MBOX_LOG) << "The entries of" << mboxFile.fileName()
                                  << "no longer name its messages: a purge stopped halfway;"
                                     " load the folder again";
        setError(MBox::NoFolderError, outdatedEntriesDetail());
        return false;
    }
    if (fileLocked) {
        // An operation that uses the caller's lock begins here: a good time to renew it.
        keepLockFresh();
        return true;
    }
    if (!prepareFolderFile())
        return false;

    if (lockType == MBox::NoLocking) {
        fileLocked = true;
        if (!openMboxFile() || !settleInterruptedWrite()) {
            fileLocked = false;
            mboxFile.close();
            return false;
        }
        armUnlockTimer();
        return true;
    }

    fileLocked = acquireOutsideLock();
    if (!fileLocked)
        return false;
    // The outside lock is ours, but without an open file, or with a folder
    // left half-written that cannot be set right, it is of no use: give it
    // back. The error says why, even when the release fails too and the
    // lock stays ours until unlock() or the timer gives it back.
    if (!openMboxFile() || !settleInterruptedWrite()) {
        if (!unlock())
            armUnlockTimer();
        return false;
    }
    armUnlockTimer();
    return true;
}

bool MBoxPrivate::unlock()
{
    // Only a lock that this mailbox holds is released: without one, the lock
    // file or dotlock there belongs to another process.
    if (!fileLocked || lockType == MBox::NoLocking) {
        fileLocked = false;
        mboxFile.close();
        return true;
    }

    const Release release = releaseOutsideLock();
    if (release == Release::Failed)
        setError(MBox::UnlockError);
    else if (release == Release::Lost)
        setError(MBox::LockLostError);
    if (release != Release::Failed)
        fileLocked = false;
    mboxFile.close();
    return release == Release::Released;
}

bool MBoxPrivate::settleInterruptedWrite()
{
    const Result<QString> settled = Quillon::settleInterruptedWrite(mboxFile, readOnly);
    if (!settled) {
        setError(settled.status().error(), settled.status().reason());
        return false;
    }
    if (!settled.value().isEmpty())
        setNotice(settled.value());
    return true;
}

bool MBox::locked() const
{
    return d->fileLocked;
}

void MBox::setUnlockTimeout(int msec)
{
    d->unlockTimer.setInterval(msec);
}

// Only a regular file is a folder: a FIFO would wait for a writer, a device
// such as /dev/zero never ends, a directory cannot be read as one. A missing
// file is made here, before any lock (mutt_dotlock locks only a file that
// exists), private to its owner; opening it never makes one.
bool MBoxPrivate::prepareFolderFile()
{
    const QString name = mboxFile.fileName();
    const PathStatus status = pathStatus(name);
    if (status.kind == PathStatus::NotRegular) {
        qCDebug(QUILLON_MBOX_LOG) << "Cannot use" << name << "as a folder: it is"
                                  << status.description << "and not a regular file";
        setError(MBox::NotRegularFileError);
        return false;
    }
    const Outcome created
        = status.kind == PathStatus::Missing && !readOnly ? createFolderIfMissing(name) : Outcome();
    if (!created) {
        qCDebug(QUILLON_MBOX_LOG) << "Cannot create mbox file `" << name
                                  << "' FileError:" << created.reason();
        setError(created.error(), created.reason());
        return false;
    }
    return true;
}

bool MBoxPrivate::openMboxFile()
{
    if (mboxFile.isOpen())
        return true;

    bool opened = mboxFile.open(readOnly ? QIODeviceBase::ReadOnly
                                         : QIODeviceBase::ReadWrite | QIODeviceBase::ExistingOnly);
    // A file we may read but not write still serves, as a read-only mailbox.
    if (!opened && mboxFile.open(QIODeviceBase::ReadOnly)) {
        readOnly = true;
        opened = true;
    }
    if (!opened) {
        qCDebug(QUILLON_MBOX_LOG) << "Cannot open mbox file `" << mboxFile.fileName()
                                  << "' FileError:" << mboxFile.errorString();
        setError(MBox::OpenError, mboxFile.errorString());
        return false;
    }
    // Replaced since prepareFolderFile() looked at it.
    if (!isRegularFile(mboxFile.handle())) {
        qCDebug(QUILLON_MBOX_LOG) << "Cannot use" << mboxFile.fileName()
                                  << "as a folder: it is no longer a regular file";
        setError(MBox::NotRegularFileError);
        mboxFile.close();
        return false;
    }
    return true;
}

bool MBoxPrivate::openFileIsTheFolder()
{
    if (FolderState::of(mboxFile.handle()).isSameFile(FolderState::ofName(mboxFile.fileName())))
        return true;
    qCDebug(QUILLON_MBOX_LOG) << "The folder" << mboxFile.fileName()
                              << "was removed or replaced since it was opened";
    setError(MBox::FolderChangedError,
             QStringLiteral("the file was removed or replaced while it was open; load it again"));
    return false;
}

void MBoxPrivate::closeMboxFile()
{
    if (mboxFile.isOpen())
        mboxFile.close();
    fileLocked = false;
}

bool MBoxPrivate::armUnlockTimer()
{
    if (unlockTimer.interval() <= 0)
        return false;
    unlockTimer.start();
    return true;
}

void MBoxPrivate::unlockMailbox()
{
    if (fileLocked)
        unlock();
}

} // namespace Quillon
