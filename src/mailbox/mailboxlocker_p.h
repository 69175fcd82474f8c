#ifndef QUILLON_MAILBOXLOCKER_P_H
#define QUILLON_MAILBOXLOCKER_P_H

#include "mbox_p.h"

namespace Quillon {

// Holds the mailbox's lock for one operation, as QMutexLocker holds a mutex:
// it locks when created and gives the lock back when it goes out of scope,
// so that every failure is a plain return. A read leaves a lock that its
// caller took to the caller (ReleaseTaken); load, save and purge end
// unlocked whoever locked (ReleaseAlways). Only the load locks a file that
// holds no folder yet (AnyFile).
class MailboxLocker
{
public:
    enum Release { ReleaseTaken, ReleaseAlways };
    enum Need { LoadedFolder, AnyFile };

    MailboxLocker(MBoxPrivate &d, Release release, Need need = LoadedFolder) : d(d)
    {
        const bool wasLocked = d.fileLocked;
        lockOutcome = need == LoadedFolder ? d.lock() : d.takeLock();
        releasing = lockOutcome && (release == ReleaseAlways || !wasLocked);
    }
    // A release on the way out is recorded after the operation's own
    // outcome, which the first-failure rule then keeps.
    ~MailboxLocker()
    {
        if (releasing)
            d.record(d.unlock());
    }
    Q_DISABLE_COPY_MOVE(MailboxLocker)

    bool isLocked() const { return lockOutcome.isSuccess(); }
    // Why the lock could not be had.
    const Outcome &status() const { return lockOutcome; }

    // Gives the lock back now, for an operation whose result is the release's.
    Outcome unlock()
    {
        Q_ASSERT(releasing);
        releasing = false;
        return d.unlock();
    }

    // Keeps a lock taken here past the scope while an unlock timeout is set:
    // its timer gives the lock back.
    void keepUntilTimeout()
    {
        if (releasing && d.armUnlockTimer())
            releasing = false;
    }

private:
    MBoxPrivate &d;
    Outcome lockOutcome;
    bool releasing = false;
};

} // namespace Quillon

#endif
