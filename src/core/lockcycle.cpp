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
    if (d->fileLocked)
        return true;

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
    if (d->lockType == NoLocking) {
        d->fileLocked = false;
        d->mboxFile.close();
        return true;
    }

    if (d->releaseOutsideLock())
        d->fileLocked = false;
    d->mboxFile.close();
    return !d->fileLocked;
}

bool MBox::locked() const
{
    return d->fileLocked;
}

void MBox::setUnlockTimeout(int msec)
{
    d->unlockTimer.setInterval(msec);
}

bool MBoxPrivate::openMboxFile()
{
    if (mboxFile.isOpen())
        return true;

    if (mboxFile.open(readOnly ? QIODeviceBase::ReadOnly : QIODeviceBase::ReadWrite))
        return true;

    // A file we may read but not write still serves, as a read-only mailbox.
    if (mboxFile.open(QIODeviceBase::ReadOnly)) {
        readOnly = true;
        return true;
    }

    qCDebug(QUILLON_MBOX_LOG) << "Cannot open mbox file `" << mboxFile.fileName()
                              << "' FileError:" << mboxFile.errorString();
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
        mailbox->unlock();
}

} // namespace Quillon
