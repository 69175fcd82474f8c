#ifndef QUILLON_MBOX_H
#define QUILLON_MBOX_H

#include <quillon/mboxentry.h>
#include <quillon/quillonmbox_export.h>

#include <vellum/message.h>

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>

namespace Quillon {

class MBoxPrivate;

/**
 * One mbox folder file: load it, list its messages, read, append, save and
 * purge them, and lock the file against other processes.
 *
 * Failures are reported by results (false, an empty array or list, an
 * invalid entry or a null pointer); error() and errorString() then tell why,
 * and details go to the debug output of the logging category
 * "org.quillon.mbox". An MBox is used from the thread that
 * created it; the automatic unlock after an unlock timeout needs that
 * thread's event loop.
 */
class QUILLONMBOX_EXPORT MBox
{
public:
    /** How the folder file is protected against other processes. */
    enum LockType {
        LockfileProgram = 0, ///< the lockfile program makes a lock file, removed on unlock
        DotlockProgram = 1, ///< the mutt_dotlock program locks and unlocks
        DotlockProgramPrivileged = 2, ///< mutt_dotlock in its privileged mode
        NoLocking = 3 ///< locking only opens the file (the default)
    };

    /**
     * Why the last operation failed. Each operation that can fail (load(),
     * lock(), unlock(), setLockType(), the reads, the appends, save() and
     * purge()) sets NoError as it begins; a failure records its reason, the
     * first one where several follow each other (a release that also fails
     * on the way out does not hide why the operation stopped).
     */
    enum Error {
        NoError = 0, ///< the last operation succeeded
        NoFolderError = 1, ///< no load has succeeded, or a purge stopped halfway: load again
        LockedError = 2, ///< refused while the mailbox holds its lock (load(), setLockType())
        NotRegularFileError = 3, ///< the file is a FIFO, a device or a directory
        OpenError = 4, ///< the file cannot be opened or created
        NotMboxError = 5, ///< a non-empty file without any separator line
        LockError = 6, ///< the lock program failed, or its lock file cannot be held
        LockProgramMissingError = 7, ///< the lock type's program is not on the search path
        UnlockError = 8, ///< the release step failed: the mailbox stays locked
        LockLostError = 9, ///< another process broke the lock while it was held
        ReadOnlyError = 10, ///< the mailbox is read-only, so the file is not changed
        ReadError = 11, ///< reading the file failed
        WriteError = 12, ///< writing, syncing or cutting a file failed
        FolderChangedError = 13, ///< another program cut, rewrote, removed or replaced the file
        InvalidEntryError = 14, ///< no message begins where the entry says
        EmptyMessageError = 15, ///< appendMessage() or appendStoredMessage() was given no data
        OutOfMemoryError = 16, ///< the memory the operation needs cannot be had
        KernelLockError = 17, ///< the kernel's write lock on the file cannot be taken (busy)
        JournalWriteError = 18, ///< the journal that makes a save or purge safe cannot be written
        UnfinishedWriteError = 19, ///< an interrupted save or purge cannot be set right now
        TargetExistsError = 20, ///< save() to another file found that file there already
        NotStoredMessageError
        = 21 ///< appendStoredMessage() was given bytes that are not one message
    };

    /**
     * A mailbox without a file: no entries, not locked, not read-only,
     * NoLocking and no unlock timeout.
     */
    MBox();
    /** Unlocks a mailbox that is still locked and closes the file. */
    ~MBox();

    /**
     * Makes @p fileName the mailbox's file and lists its messages. Messages
     * appended and not saved are discarded. Returns false while the mailbox is
     * locked, when the file cannot be locked or opened, when it is not a
     * regular file (a FIFO, a device, a directory: refused before it is
     * opened), and for a non-empty file without any separator line. A missing
     * file is created empty, with every lock type, unless the mailbox is
     * read-only; as mail is private, only its owner may read and write it
     * (mode 0600, less what the umask takes). The file is scanned up to the size it had when the
     * load began; what another program appends meanwhile is found by the next load. After a load
     * that returned false (other than while locked) the mailbox holds no folder and no entries, not
     * even those a read error cut short: lock(), save() and purge() refuse until a load succeeds.
     *
     * Every lock, the load's too, first sets right a save or purge of the
     * folder that was cut short, from its journal (see purge()). A file at a
     * journal's place is taken for a journal only when it is a regular file
     * of one link, owned by the folder's owner, the caller or root, that no
     * one else may write. Anything else, which another user may have put
     * into a shared directory, is passed over and left as it is: the folder
     * is used as it is, and errorString() names the file while error() is
     * NoError.
     *
     * File names, here, in save() and setLockFile(), are UTF-8 on the
     * system. A name whose bytes are not all UTF-8 is given with each such
     * byte b as the lone surrogate QChar(0xDC00 + b) (U+DC80 to U+DCFF), the
     * form that Python's os.fsdecode gives; the library opens, locks and
     * journals the file by those exact bytes.
     */
    bool load(const QString &fileName);

    /** The known entries in file order, less those whose offsets appear in @p deletedEntries. */
    QList<MBoxEntry> entries(const QList<MBoxEntry> &deletedEntries = QList<MBoxEntry>()) const;

    /** The file name set by the last load that was not refused; empty before. */
    QString fileName() const;

    /**
     * In read-only mode the file is opened for reading only and save() and purge()
     * refuse to change it. An open file keeps its mode until it is opened again.
     * A read-only mailbox reads a folder whose save or purge was cut short as
     * it is (a purge's messages may then be there twice, or one of them torn)
     * and leaves its journal for the next load or lock that may write.
     */
    void setReadOnly(bool readOnly);
    /**
     * True in read-only mode; a failed lock program and a file that can be opened
     * only for reading turn it on as well.
     */
    bool isReadOnly() const;

    /** A file at one of the places where a folder's journal lies. */
    struct JournalFile
    {
        QString fileName;
        /** In the user's state directory, not beside the folder. */
        bool inStateDirectory = false;
        /**
         * Why it is not taken for a journal of the folder's (another user's
         * file, a link, a FIFO...); empty for one that is: a journal that the
         * last load or lock did not apply, as it no longer fits the folder.
         */
        QString passedOver;
    };
    /**
     * What lies now at the places of the journal of the folder @p fileName,
     * beside it first, looked at without opening anything or following a
     * link. Empty when neither place holds a file, as after every save or
     * purge that ended.
     */
    static QList<JournalFile> journalFiles(const QString &fileName);

    /**
     * Takes the lock (running the lock program of the lock type) and opens the
     * file. Returns true when the mailbox is locked afterwards; true at once
     * when it was locked already; false when the last load found no folder.
     * A failed lock program turns the mailbox read-only. save() and purge()
     * end by unlocking, also a lock taken here.
     *
     * lockfile takes a lock file older than 20 seconds for stale and breaks
     * it. So while a LockfileProgram lock is held, its lock file is renewed
     * (its modification time set to now) every few seconds: by the mailbox's
     * operations as they run, and between them by a timer of the thread's
     * event loop. A caller that holds the lock and keeps the thread from the
     * event loop for long must, at least every 10 seconds, let the event loop
     * run (QCoreApplication::processEvents()) or call lock() again, which
     * returns at once and renews the lock file when that is due. Otherwise
     * another process may take the lock, and unlock() then returns false.
     */
    bool lock();
    /**
     * Releases the lock that this mailbox holds and closes the file. Without
     * one it releases nothing, so another process's lock stays, and returns
     * true. False when the release step failed (the mailbox stays locked, its
     * file closed, and a later unlock() tries again), or when another process
     * had broken the lock meanwhile: its lock file was removed or replaced.
     * The mailbox is then unlocked and whatever is there now is left alone.
     */
    bool unlock();
    /** Whether the mailbox holds its lock. */
    bool locked() const;
    /**
     * Keeps the mailbox locked, its file open, for @p msec milliseconds after a
     * lock or a successful readRawMessage(); 0 or less turns this off.
     */
    void setUnlockTimeout(int msec);

    /**
     * Chooses the locking method. Returns false, changing nothing, while the
     * mailbox is locked or when the needed program is not on the search path.
     */
    bool setLockType(LockType lockType);
    /**
     * The lock file for LockfileProgram; empty means the default: the name of
     * the file that the folder's name reaches, its symbolic links followed,
     * followed by ".lock", as mutt_dotlock names it. Takes effect at the next
     * lock; the release removes the lock file that the lock made.
     */
    void setLockFile(const QString &lockFile);

    /**
     * The text of the message that @p entry names, without its separator line
     * and closing empty line, with ">From " quoting undone. Empty on failure,
     * also when the memory to hold the message cannot be had.
     */
    QByteArray readRawMessage(const MBoxEntry &entry);
    /**
     * The separator line and header lines of the message, as stored, up to
     * the first empty line (a first line that is empty gives an empty block).
     * Empty on failure, also when the memory to hold the block cannot be had.
     */
    QByteArray readMessageHeaders(const MBoxEntry &entry);
    /**
     * The message parsed by Vellum, owned by the caller; null on failure, for
     * a message without any text, and when the memory to parse it cannot be had.
     */
    std::unique_ptr<Vellum::Message> readMessage(const MBoxEntry &entry);

    /**
     * The message that @p entry names exactly as the folder holds it: from
     * the first byte of its separator line to the end of its text, ">From "
     * quoting and line ends kept, without the empty line that ends it (one
     * line feed, or CR LF). Only what the last load, save or purge saw of the
     * file is read, so bytes another program appended since are never part
     * of the last message. A pending message is read as save() will write it.
     * Empty on failure: InvalidEntryError when no separator line begins at
     * the entry's offset (text before the first separator line has none),
     * ReadError also when the file was cut below what was seen, and
     * OutOfMemoryError when the memory to hold the message cannot be had.
     */
    QByteArray readStoredMessage(const MBoxEntry &entry);

    /**
     * Appends @p message in memory until the next save(). Returns its entry,
     * or an invalid entry when the message has no data. The message is only read.
     */
    MBoxEntry appendMessage(const Vellum::Message::Ptr &message);
    /**
     * Appends a message in the form readStoredMessage() gives, its separator
     * line first, in memory until the next save(), which writes its bytes as
     * they are, under the same locking, journal and sync as every save: no
     * quoting is added, no line end changed, the separator line is kept. As
     * with appendMessage(), the first message pending for a file that is not
     * empty gets one line feed before it, and one empty line follows the
     * message (two line feeds when it does not end in one). So
     * `to.appendStoredMessage(from.readStoredMessage(entry)); to.save();`
     * copies a message between folders without changing a byte.
     *
     * Returns the message's entry, which names where save() puts it, as
     * appendMessage()'s do. A message without any text after its separator
     * line is appended as well; its entry counts 0 bytes and so is not valid,
     * as the entry a load makes of it: error() is NoError then. Returns an
     * invalid entry, appending nothing, with EmptyMessageError for empty
     * bytes and NotStoredMessageError when they do not begin with a separator
     * line or hold a second one: the message's own lines are quoted already,
     * so a separator line among them means the bytes are not one message.
     */
    MBoxEntry appendStoredMessage(const QByteArray &stored);
    /**
     * Writes the pending messages. An empty name, or a name of the mailbox's
     * own file, appends them to that file; any other name makes a copy of the
     * file with the messages at its end, leaving them pending. Returns false
     * on failure, when the mailbox holds no folder, when it is read-only (own
     * file), or when the target exists (other file); a failed write leaves no
     * part of it behind.
     *
     * The own file is written where it really ends, under the kernel's
     * advisory lock that other mail programs take too (waited for a few
     * seconds at most) and with append semantics; the entries of the pending
     * messages then name where they landed, and entries of the load that lay
     * past where the file was found to end (another program cut it) are
     * dropped, as they would name the saved bytes. True means the data is on the
     * disk. A journal, kept as purge() keeps its own, lets the next lock take
     * back a save cut short by a kill. Where neither the folder's directory
     * nor the state directory can be written, the save goes on without a
     * journal, so a kill (or a power loss) then may leave the folder
     * half-written: its last message torn.
     *
     * A journal beside the folder records the save until it is on disk: it
     * is synced before the first byte goes out, the data before the journal
     * is removed, the directory after. A save cut short by a kill, a crash
     * or a power loss is set right by the next lock of the folder, in any
     * process: the part of it that reached the file is taken out, only as
     * far as the journal proves those bytes to be the save's (after a power
     * loss, also pages of it that read as zero bytes, never written back),
     * and messages that another program appended after that part are kept,
     * moved down over it. A folder that no longer shows what the
     * save wrote (cut below it, other bytes after its part) is left as it is:
     * the lock succeeds, a warning on the logging category says so, and the
     * journal stays for mbox-tool check to report.
     *
     * The copy is a new file, created without following a symbolic link at
     * its name, with the folder's permissions plus the owner's write
     * permission; it is on disk when true is returned, and a failed copy
     * removes it again.
     */
    bool save(const QString &fileName = QString());

    /**
     * Removes the messages named in @p deletedEntries from the file in place.
     * When @p movedEntries is not null it receives one (old offset, new offset)
     * pair per message that moved. Returns false, changing nothing, when the
     * mailbox holds no folder, is read-only or cannot be locked, when a named
     * entry does not begin a separator line, when the file was replaced, cut
     * or rewritten since this mailbox last loaded, saved or purged it
     * (FolderChangedError: load again), or when what the purge needs cannot be
     * had (memory, the kernel lock, the journal). Messages another program
     * appended since are kept, after the remaining ones; they are no entries
     * of this mailbox. So are those that a program without a lock appends
     * while the purge runs: the file is cut once it holds still, never below
     * a byte it held then. A journal records the purge until it is on disk,
     * so that a purge cut short by a kill, a crash or a power loss is
     * finished by the next lock, together with what other programs delivered
     * since; true means the new folder is on disk. Against a power loss the
     * purge syncs as it goes: the bytes it moves over are durable elsewhere
     * first (where it moves them in place over a large gap, at their new
     * place; over a small one, in a copy in the journal), so that a purge
     * takes longer than a move synced once at its end: somewhat where the
     * gaps are of a megabyte and more, two to three times where they are
     * small (see bench/RESULTS.md). The next lock finishes only bytes the
     * journal's hashes prove; where it cannot, it leaves every byte and the
     * journal as they are. The journal lies beside the folder, as
     * FOLDER.quillon-journal, or, where the folder's directory cannot be
     * written (a system mail spool) or another user's file holds that name,
     * in the caller's state directory: $XDG_STATE_HOME (else ~/.local/state)
     * /quillon-mbox/journals/, named by the folder's device and inode; there
     * only locks by the same user with the same state directory find it. It
     * is made new, without following a link, readable by its owner alone.
     * Where neither the folder's directory nor the state directory can be
     * written, the purge goes on without a journal, so a kill then may leave
     * the folder half-written: the message in flight torn or there twice,
     * which no later lock repairs (a power loss may tear moved messages). A
     * journal that cannot be written for another reason (a full disk, no file
     * descriptor left) makes the purge refuse, JournalWriteError. A purge
     * that fails after it began moving (an I/O error, the file cut by
     * another program) leaves the journal for the next lock, and the mailbox
     * without entries: its old entries no longer name the file's messages,
     * so it refuses to lock, read, save or purge (NoFolderError) until
     * load() is called again. The mailbox is unlocked afterwards.
     */
    bool purge(const QList<MBoxEntry> &deletedEntries,
               QList<QPair<MBoxEntry, MBoxEntry>> *movedEntries = nullptr);

    /** Why the last operation failed; NoError after one that succeeded. */
    Error error() const;
    /**
     * A short description of error() that reads after the file's name
     * ("box: not an mbox folder"), with the system's reason where there is
     * one ("cannot be opened: Permission denied", "write error: No space left
     * on device"); for UnfinishedWriteError it names the journal that is
     * kept. After an operation that succeeded it may name what the operation
     * passed over, error() being NoError: a file at a journal's place that
     * was not to be trusted ("no error: passed over FILE at the journal's
     * place: it belongs to another user (uid 1001)").
     */
    QString errorString() const;

private:
    Q_DISABLE_COPY(MBox)
    friend class MBoxPrivate;
    const std::unique_ptr<MBoxPrivate> d;
};

} // namespace Quillon

#endif
