/*
 * Looks after a lock file from the moment it is opened until it is removed, and renews its
 * modification time in between. hold() comes first: it sets heldPath, which decides whether
 * renewals do anything and whether release() may be called. Renewing and removing both first ask
 * whether the path still names the open file, so a file that another process put there is left as
 * it is.
 */
#include "lockfileholder_p.h"

#include "logging_p.h"
#include "namedfile_p.h"

#include <cerrno>

namespace Quillon {

LockFileHolder::LockFileHolder()
{
    renewalTimer.setInterval(lockRenewalIntervalMs);
    // Goes straight to renew(): a coarse timer may fire a little early, and keepFresh() would then
    // skip that tick.
    QObject::connect(&renewalTimer, &QTimer::timeout, &renewalTimer, [this] { renew(); });
}

QString LockFileHolder::pathFor(const QString &folderName) const
{
    if (!chosenPath.isEmpty())
        return chosenPath;
    return followSymbolicLinks(folderName) + QStringLiteral(".lock");
}

Outcome LockFileHolder::hold(const QString &path)
{
    Q_ASSERT(!isHeld());
    if (!held.open(path)) {
        // Taken at once, since the logging and the removal below may change errno.
        const int openError = errno;
        const QString reason = systemErrorString(openError);
        qCDebug(QUILLON_MBOX_LOG) << "Cannot open lock file" << path
                                  << "that lockfile made:" << reason;
        removeFile(path);
        return Outcome::failure(MBox::LockError, reason, openError);
    }
    heldPath = path;
    lossReported = false;
    renewed.start();
    renewalTimer.start();
    return {};
}

void LockFileHolder::keepFresh()
{
    if (isHeld() && renewed.hasExpired(lockRenewalIntervalMs))
        renew();
}

void LockFileHolder::renew()
{
    if (!isHeld())
        return;
    // Restarted before the checks, so that a lost or failing lock file is tried again once per
    // interval and not at each keepFresh() call.
    renewed.start();
    if (!held.isNamedBy(heldPath)) {
        if (!lossReported)
            qCDebug(QUILLON_MBOX_LOG)
                << "Lock file" << heldPath << "was removed or replaced by another process";
        lossReported = true;
        return;
    }
    if (!held.touch())
        qCDebug(QUILLON_MBOX_LOG) << "Cannot renew lock file" << heldPath
                                  << systemErrorString(errno);
}

LockRelease LockFileHolder::release()
{
    Q_ASSERT(isHeld());
    const bool stillOurs = held.isNamedBy(heldPath);
    // heldPath and the timer stay as they are here, so the file still counts as held and release()
    // can be called again.
    if (stillOurs && !removeFile(heldPath))
        return LockRelease::Failed;
    if (!stillOurs)
        qCDebug(QUILLON_MBOX_LOG) << "Lock file" << heldPath
                                  << "was removed or replaced by another process: the lock was "
                                     "lost, and what is there now is left alone";
    held.close();
    heldPath.clear();
    renewalTimer.stop();
    return stillOurs ? LockRelease::Released : LockRelease::Lost;
}

} // namespace Quillon
