#ifndef QUILLON_MAILBOXLOCKER_P_H
#define QUILLON_MAILBOXLOCKER_P_H

#include "mbox_p.h"

namespace Quillon {

// Holds the mailbox's lock for one operation, as QMutexLocker holds a mutex:
// it locks when created and gives the lock back when it goes out of scope,
// so that every failure is a plain return. A read leaves a lock that its
// caller took to the caller (ReleaseTaken); load, save and purge end
// unlocked whoever locked (ReleaseAlways).
class MailboxLocker
{
public:
    enum Release { ReleaseTaken, ReleaseAlways };

    MailboxLocker(MBoxPrivate &d, Release release) : d(d)
    {
        const bool wasLocked = d.fileLocked;
        locked = d.lock();
        releasing = locked && (release == ReleaseAlways || !wasLocked);
    }
    ~MailboxLocker()
    {
        if (releasing)
            d.unlock();
    }
    Q_DISABLE_COPY_MOVE(MailboxLocker)

    bool isLocked() const { return locked; }

    // Gives the lock back now, for an operation whose result is the release's.
    bool unlock()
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
    bool locked = false;
    bool releasing = false;
};

} // namespace Quillon

#endif
