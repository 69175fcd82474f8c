#include "logging_p.h"
#include "mbox_p.h"
#include "recovery_p.h"

namespace Quillon {

bool MBox::lock()
{
    d->clearError();
    return d->record(d->lock());
}

bool MBox::unlock()
{
    d->clearError();
    return d->record(d->unlock());
}

Outcome MBoxPrivate::lock()
{
    const Outcome present = folderPresent();
    if (present)
        return takeLock();
    // A mailbox that never named a file has nothing to say about one.
    if (mboxFile.fileName().isEmpty())
        return present;
    if (snapshot.state() == FolderSnapshot::State::Outdated)
        qCDebug(QUILLON_MBOX_LOG) << "The entries of" << mboxFile.fileName()
                                  << "no longer name its messages: a purge stopped halfway;"
                                     " load the folder again";
    else
        qCDebug(QUILLON_MBOX_LOG) << "No folder to lock in" << mboxFile.fileName()
                                  << ": the last load found none";
    return present;
}

Outcome MBoxPrivate::takeLock()
{
    if (mboxFile.fileName().isEmpty())
        return Outcome::failure(MBox::NoFolderError, QString());
    if (fileLocked) {
        // An operation that uses the caller's lock begins here: a good time to renew it.
        keepLockFresh();
        return {};
    }
    if (Outcome prepared = prepareFolderFile(); !prepared)
        return prepared;

    if (lockType == MBox::NoLocking) {
        fileLocked = true;
        if (Outcome opened = openAndSetRight(); !opened) {
            fileLocked = false;
            mboxFile.close();
            return opened;
        }
        armUnlockTimer();
        return {};
    }

    if (Outcome acquired = acquireOutsideLock(); !acquired)
        return acquired;
    fileLocked = true;
    // The outside lock is ours, but without an open file, or with a folder
    // left half-written that cannot be set right, it is of no use: give it
    // back. The outcome says why, even when the release fails too and the
    // lock stays ours until unlock() or the timer gives it back.
    if (Outcome opened = openAndSetRight(); !opened) {
        if (!unlock())
            armUnlockTimer();
        return opened;
    }
    armUnlockTimer();
    return {};
}

Outcome MBoxPrivate::openAndSetRight()
{
    if (Outcome opened = openMboxFile(); !opened)
        return opened;
    return settleInterruptedWrite();
}

Outcome MBoxPrivate::unlock()
{
    // Only a lock that this mailbox holds is released: without one, the lock
    // file or dotlock there belongs to another process.
    if (!fileLocked || lockType == MBox::NoLocking) {
        fileLocked = false;
        mboxFile.close();
        return {};
    }

    const LockRelease release = releaseOutsideLock();
    if (release != LockRelease::Failed)
        fileLocked = false;
    mboxFile.close();
    if (release == LockRelease::Failed)
        return Outcome::failure(MBox::UnlockError, QString());
    if (release == LockRelease::Lost)
        return Outcome::failure(MBox::LockLostError, QString());
    return {};
}

Outcome MBoxPrivate::settleInterruptedWrite()
{
    const Result<QString> settled = Quillon::settleInterruptedWrite(mboxFile, isReadOnly());
    if (!settled)
        return settled.status();
    if (!settled.value().isEmpty())
        setNotice(settled.value());
    return {};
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
Outcome MBoxPrivate::prepareFolderFile()
{
    const QString name = mboxFile.fileName();
    const PathStatus status = pathStatus(name);
    if (status.kind == PathStatus::NotRegular) {
        qCDebug(QUILLON_MBOX_LOG) << "Cannot use" << name << "as a folder: it is"
                                  << status.description << "and not a regular file";
        return Outcome::failure(MBox::NotRegularFileError, QString());
    }
    const Outcome created = status.kind == PathStatus::Missing && !isReadOnly()
        ? createFolderIfMissing(name)
        : Outcome();
    if (!created) {
        qCDebug(QUILLON_MBOX_LOG) << "Cannot create mbox file `" << name
                                  << "' FileError:" << created.reason();
        return created;
    }
    return {};
}

Outcome MBoxPrivate::openMboxFile()
{
    if (mboxFile.isOpen())
        return {};

    bool opened
        = mboxFile.open(isReadOnly() ? QIODeviceBase::ReadOnly
                                     : QIODeviceBase::ReadWrite | QIODeviceBase::ExistingOnly);
    // A file we may read but not write still serves, as a read-only mailbox.
    if (!opened && mboxFile.open(QIODeviceBase::ReadOnly)) {
        writeRefused = true;
        opened = true;
    }
    if (!opened) {
        qCDebug(QUILLON_MBOX_LOG) << "Cannot open mbox file `" << mboxFile.fileName()
                                  << "' FileError:" << mboxFile.errorString();
        return Outcome::failure(MBox::OpenError, mboxFile.errorString());
    }
    // Replaced since prepareFolderFile() looked at it.
    if (!isRegularFile(mboxFile.handle())) {
        qCDebug(QUILLON_MBOX_LOG) << "Cannot use" << mboxFile.fileName()
                                  << "as a folder: it is no longer a regular file";
        mboxFile.close();
        return Outcome::failure(MBox::NotRegularFileError, QString());
    }
    return {};
}

Outcome MBoxPrivate::openFileIsTheFolder()
{
    if (FolderState::of(mboxFile.handle()).isSameFile(FolderState::ofName(mboxFile.fileName())))
        return {};
    qCDebug(QUILLON_MBOX_LOG) << "The folder" << mboxFile.fileName()
                              << "was removed or replaced since it was opened";
    return Outcome::failure(
        MBox::FolderChangedError,
        QStringLiteral("the file was removed or replaced while it was open; load it again"));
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
        record(unlock());
}

} // namespace Quillon
