#ifndef QUILLON_MBOX_P_H
#define QUILLON_MBOX_P_H

#include "filesystem_p.h"
#include "folderstate_p.h"
#include "namedfile_p.h"

#include <quillon/mbox.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

namespace Quillon {

// How often a held LockfileProgram lock file is renewed: well within the 20 s
// after which lockfile takes a lock file for stale.
constexpr int lockRenewalIntervalMs = 5000;

class MBoxPrivate : public QObject
{
    Q_OBJECT

public:
    // What mboxFile is known to hold. A file that load() names holds no
    // folder until its scan has found one; without a folder nothing locks,
    // writes or purges it. Outdated: a purge stopped once it had begun
    // moving, so the entries no longer name the file's messages.
    enum class LoadState { None, Loading, Loaded, Outdated };
    static QString outdatedEntriesDetail()
    {
        return QStringLiteral("a purge stopped halfway; load the folder again");
    }

    MBoxPrivate();
    ~MBoxPrivate() override;

    // Entries are written only here, so that no caller can change a payload.
    static MBoxEntry makeEntry(quint64 offset, quint64 separatorSize, quint64 messageSize);
    // Fills in a default entry just made in a list, which no one else
    // holds yet: no entry is copied on the way into the list.
    static void fillNewEntry(MBoxEntry &entry, quint64 offset, quint64 separatorSize = 0,
                             quint64 messageSize = 0);
    // Whether no one else holds a copy of the entry; moveInPlace gives such
    // an entry a new offset without a new payload, and refuses any other.
    static bool holdsAlone(const MBoxEntry &entry);
    static bool moveInPlace(MBoxEntry &entry, quint64 offset);
    // Swaps what two entries name, without touching either payload's count.
    static void swapEntries(MBoxEntry &first, MBoxEntry &second) { first.d.swap(second.d); }

    // Whether entryList is in file order, as a load and a purge leave it.
    // (A save lands where the file really ends, which another program may
    // have cut below entries of the load.)
    bool entriesInFileOrder() const;

    // Pending entries name their place in appendBuffer counted from
    // knownFileSize. When the buffer's base moves (a save writes it at the
    // file's real end, a purge cuts the file), they follow, less droppedBytes
    // taken off the buffer's front. Returns each change as (old, new).
    QList<QPair<MBoxEntry, MBoxEntry>> rebasePendingEntries(quint64 newFileSize,
                                                            quint64 droppedBytes = 0);

    // Puts a message at the end of appendBuffer as save() writes it: a
    // leading line feed when it is the first pending for a file that is not
    // empty, its separator line, its text as stored and the empty line that
    // closes it. Lists its entry and returns it.
    MBoxEntry appendPendingMessage(QByteArrayView separator, QByteArrayView text);

    // The reason of the operation's failure. The first one is kept: what
    // fails after it (a release on the way out) is its consequence.
    void setError(MBox::Error code, const QString &detail = QString());
    // What an operation passed over on its way to success, for errorString()
    // while error() stays NoError; a failure's reason takes its place.
    void setNotice(const QString &detail);
    void clearError();

    // Loading
    void resetForFile(const QString &fileName);

    // The lock cycle. The operations call these, which leave the error set
    // by what failed before; MBox::lock() and unlock() begin afresh.
    bool lock();
    bool unlock();
    bool prepareFolderFile();
    // Stores what the journal's settleInterruptedWrite() makes of the open folder.
    bool settleInterruptedWrite();
    bool openMboxFile();
    // Whether the open file is still the one the folder's name reaches: a
    // file removed, or replaced by a rename, while it was held open would
    // take a write that no reader of the folder ever sees. Sets
    // FolderChangedError when it is not. Asked under the kernel lock, which
    // holds off the other mail programs' renames.
    bool openFileIsTheFolder();
    void closeMboxFile();
    bool armUnlockTimer();

    // Lock programs
    enum class Release {
        Released, // the lock is given back
        Failed, // the lock is still held: the release may be tried again
        Lost, // another process had broken the lock: nothing of ours was left to release
    };
    bool acquireOutsideLock();
    Release releaseOutsideLock();
    QString lockFileName() const;
    // Renews the modification time of the LockfileProgram lock file this
    // mailbox holds once a few seconds have passed since the last renewal,
    // so that no lockfile takes it for stale (it does after 20 s). Costs a
    // clock read when not due, so long operations call it between chunks;
    // between operations lockRenewalTimer calls it from the event loop.
    void keepLockFresh();

    QByteArray appendBuffer;
    QList<MBoxEntry> entryList;
    // The folder as this mailbox last left it (load, save, purge); not
    // known while no load has succeeded.
    FolderState folderState;
    quint64 knownFileSize = 0;
    QString lockFilePath;
    NamedFile mboxFile;
    QTimer unlockTimer;
    MBox::LockType lockType = MBox::NoLocking;
    bool fileLocked = false;
    bool readOnly = false;
    LoadState loadState = LoadState::None;
    MBox::Error error = MBox::NoError;
    QString errorDetail;

    // The LockfileProgram lock file this mailbox made, while it holds it: the
    // release removes this file, and only while it is still the one made.
    QString heldLockFile;
    HeldFile heldLock;
    QElapsedTimer lockRenewed;
    QTimer lockRenewalTimer;
    bool lockLossReported = false;

public Q_SLOTS:
    void unlockMailbox();

private:
    bool holdLockFile(const QString &lockFile);
    void renewLockFile();
    Release releaseLockFile();
};

} // namespace Quillon

#endif
