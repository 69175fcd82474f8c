#include "logging_p.h"
#include "mbox_p.h"
#include "recovery_p.h"

namespace Quillon {

bool MBox::lock()
{
    if (d->mboxFile.fileName().isEmpty())
        return false;
    if (d->loadState == MBoxPrivate::LoadState::None) {
        qCDebug(QUILLON_MBOX_LOG) << "No folder to lock in" << d->mboxFile.fileName()
                                  << ": the last load found none";
        return false;
    }
    if (d->fileLocked) {
        // An operation that uses the caller's lock begins here: a good time to renew it.
        d->keepLockFresh();
        return true;
    }
    if (!d->prepareFolderFile())
        return false;

    if (d->lockType == NoLocking) {
        d->fileLocked = true;
        if (!d->openMboxFile() || !finishInterruptedWrite(d->mboxFile, d->readOnly)) {
            d->fileLocked = false;
            d->mboxFile.close();
            return false;
        }
        d->armUnlockTimer();
        return true;
    }

    d->fileLocked = d->acquireOutsideLock();
    // The outside lock is ours, but without an open file, or with a folder
    // left half-written that cannot be set right, it is of no use: give it back.
    if (d->fileLocked && (!d->openMboxFile() || !finishInterruptedWrite(d->mboxFile, d->readOnly)))
        unlock();
    d->armUnlockTimer();
    return d->fileLocked;
}

bool MBox::unlock()
{
    // Only a lock that this mailbox holds is released: without one, the lock
    // file or dotlock there belongs to another process.
    if (!d->fileLocked || d->lockType == NoLocking) {
        d->fileLocked = false;
        d->mboxFile.close();
        return true;
    }

    const MBoxPrivate::Release release = d->releaseOutsideLock();
    if (release != MBoxPrivate::Release::Failed)
        d->fileLocked = false;
    d->mboxFile.close();
    return release == MBoxPrivate::Release::Released;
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
// file is made by opening it, or here for mutt_dotlock, which locks only a
// file that exists.
bool MBoxPrivate::prepareFolderFile()
{
    const QString name = mboxFile.fileName();
    const PathStatus status = pathStatus(name);
    if (status.kind == PathStatus::NotRegular) {
        qCDebug(QUILLON_MBOX_LOG) << "Cannot use" << name << "as a folder: it is"
                                  << status.description << "and not a regular file";
        return false;
    }
    const bool dotlock
        = lockType == MBox::DotlockProgram || lockType == MBox::DotlockProgramPrivileged;
    QString error;
    if (status.kind == PathStatus::Missing && dotlock && !readOnly
        && !createFileIfMissing(name, &error)) {
        qCDebug(QUILLON_MBOX_LOG) << "Cannot create mbox file `" << name << "' FileError:" << error;
        return false;
    }
    return true;
}

bool MBoxPrivate::openMboxFile()
{
    if (mboxFile.isOpen())
        return true;

    bool opened = mboxFile.open(readOnly ? QIODeviceBase::ReadOnly : QIODeviceBase::ReadWrite);
    // A file we may read but not write still serves, as a read-only mailbox.
    if (!opened && mboxFile.open(QIODeviceBase::ReadOnly)) {
        readOnly = true;
        opened = true;
    }
    if (!opened) {
        qCDebug(QUILLON_MBOX_LOG) << "Cannot open mbox file `" << mboxFile.fileName()
                                  << "' FileError:" << mboxFile.errorString();
        return false;
    }
    // Replaced since prepareFolderFile() looked at it.
    if (!isRegularFile(mboxFile.handle())) {
        qCDebug(QUILLON_MBOX_LOG) << "Cannot use" << mboxFile.fileName()
                                  << "as a folder: it is no longer a regular file";
        mboxFile.close();
        return false;
    }
    return true;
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
        mailbox->unlock();
}

} // namespace Quillon
