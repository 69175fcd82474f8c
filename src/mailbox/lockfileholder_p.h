#ifndef QUILLON_LOCKFILEHOLDER_P_H
#define QUILLON_LOCKFILEHOLDER_P_H

#include "filesystem_p.h"
#include "outcome_p.h"

#include <QElapsedTimer>
#include <QString>
#include <QTimer>

namespace Quillon {

// How often a held LockfileProgram lock file is renewed: well within the 20 s
// after which lockfile takes a lock file for stale.
constexpr int lockRenewalIntervalMs = 5000;

// How a release of the mailbox's outside lock ended.
enum class LockRelease {
    Released, // the lock is given back
    Failed, // the lock is still held: the release may be tried again
    Lost, // another process had broken the lock: nothing of ours was left to release
};

// The LockfileProgram lock file of a mailbox: which one it takes, and the
// one it holds while it is locked. The held file stays open, so that only
// that very file is renewed and at the end removed: another process may
// remove a lock file it takes for stale and make its own under the same name.
class LockFileHolder
{
public:
    LockFileHolder();
    Q_DISABLE_COPY_MOVE(LockFileHolder)

    // The caller's choice of lock file; empty for the default.
    void setChosenPath(const QString &path) { chosenPath = path; }
    // The lock file of the folder folderName: the chosen one, or by default
    // the file that the folder's name reaches followed by ".lock", as
    // mutt_dotlock names it (two names of one folder must not have two locks).
    QString pathFor(const QString &folderName) const;

    // Holds the lock file that lockfile has just made at path. When it
    // cannot be opened it is removed again: the lock is not ours to use.
    Outcome hold(const QString &path);
    bool isHeld() const { return !heldPath.isEmpty(); }
    // Removes the held lock file while it is still the one made; one that
    // another process replaced is left alone and the lock is Lost.
    LockRelease release();

    // Renews the held lock file's modification time once a few seconds have
    // passed since the last renewal, so that no lockfile takes it for stale
    // (it does after 20 s). Costs a clock read when not due, so long
    // operations call it between chunks; between operations the renewal
    // timer calls it from the event loop.
    void keepFresh();

private:
    void renew();

    QString chosenPath;
    // The held lock file while it is held; empty otherwise.
    QString heldPath;
    HeldFile held;
    QElapsedTimer renewed;
    QTimer renewalTimer;
    bool lossReported = false;
};

} // namespace Quillon

#endif
