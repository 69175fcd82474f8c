#ifndef QUILLON_MBOX_P_H
#define QUILLON_MBOX_P_H

#include "foldersnapshot_p.h"
#include "lockfileholder_p.h"
#include "namedfile_p.h"
#include "outcome_p.h"

#include <quillon/mbox.h>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

namespace Quillon {

class MBoxPrivate : public QObject
{
    Q_OBJECT

public:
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

    // Appends a message to the snapshot's pending ones, set apart from the
    // file's last byte when it is the first.
    MBoxEntry appendPendingMessage(QByteArrayView separator, QByteArrayView text);

    // Stores a failed outcome as the operation's error; whether it succeeded.
    // The first failure is kept: what fails after it (a release on the way
    // out) is its consequence. Called by the public MBox functions only, and
    // by the lock release they leave to MailboxLocker and the unlock timer.
    bool record(const Outcome &outcome);
    void setError(MBox::Error code, const QString &detail = QString());
    // What an operation passed over on its way to success, for errorString()
    // while error() stays NoError; a failure's reason takes its place.
    void setNotice(const QString &detail);
    void clearError();

    // Whether the last load found a folder that the entries still describe:
    // purge, save and lock ask this. NoFolderError otherwise.
    Outcome folderPresent() const;
    // The caller's choice, or what the lock or the file refused: the
    // mailbox then neither creates, writes nor sets right the folder.
    bool isReadOnly() const { return readOnlyChosen || writeRefused; }
    // ReadOnlyError for a mailbox that may not change its file.
    Outcome mayWrite() const;

    // Loading
    void resetForFile(const QString &fileName);

    // The lock cycle. lock() needs a folder; takeLock() locks the file
    // named, for the load that looks for one.
    Outcome lock();
    Outcome takeLock();
    Outcome unlock();
    Outcome prepareFolderFile();
    // Stores what the journal's settleInterruptedWrite() makes of the open folder.
    Outcome settleInterruptedWrite();
    Outcome openMboxFile();
    // Whether the open file is still the one the folder's name reaches: a
    // file removed, or replaced by a rename, while it was held open would
    // take a write that no reader of the folder ever sees. FolderChangedError
    // when it is not. Asked under the kernel lock, which holds off the other
    // mail programs' renames.
    Outcome openFileIsTheFolder();
    void closeMboxFile();
    bool armUnlockTimer();

    // Lock programs
    Outcome acquireOutsideLock();
    LockRelease releaseOutsideLock();
    void keepLockFresh() { lockFile.keepFresh(); }

    FolderSnapshot snapshot;
    NamedFile mboxFile;
    LockFileHolder lockFile;
    MBox::LockType lockType = MBox::NoLocking;
    bool fileLocked = false;
    QTimer unlockTimer;
    // setReadOnly()'s choice.
    bool readOnlyChosen = false;
    // A lock program failed, or the file opened for reading only: kept
    // until the caller chooses again.
    bool writeRefused = false;
    MBox::Error error = MBox::NoError;
    QString errorDetail;

public Q_SLOTS:
    void unlockMailbox();

private:
    Outcome openAndSetRight();
};

} // namespace Quillon

#endif
