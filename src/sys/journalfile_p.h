#ifndef QUILLON_JOURNALFILE_P_H
#define QUILLON_JOURNALFILE_P_H

#include "namedfile_p.h"
#include "outcome_p.h"

#include <QList>
#include <QString>

#include <sys/types.h>

namespace Quillon {

// What lies at one of the places where a folder's journal may be.
struct JournalCandidate
{
    enum Place { BesideFolder, StateDirectory };

    Place place = BesideFolder;
    QString fileName;
    // Why it is not taken for a journal of this folder's; empty when it is.
    QString distrust;
    quint64 device = 0;
    quint64 inode = 0;

    bool isTrusted() const { return distrust.isEmpty(); }
};

// The file of a folder's journal: where it lies, how it is made and opened.
//
// It lies beside the folder, FOLDER.quillon-journal, where every process of
// every user looks. Where the folder's directory cannot be written (a system
// mail spool) or another user's file holds that name (a shared, sticky
// directory), it lies in this user's state directory instead,
// $XDG_STATE_HOME/quillon-mbox/journals/DEV-INODE.quillon-journal, named by
// the folder's device and inode in hex; every lock looks in both places.
//
// Whoever may write the folder's directory can put anything at the name
// beside it: a forged record, a link, a FIFO. So an existing journal is taken
// only when it is a regular file of one link, owned by the folder's owner, by
// this user or by root, and writable by its owner alone; it is opened
// without following a link or waiting, and checked again once open. Anything
// else is passed over and left as it is. A journal is made only where no file
// was (one of this user's own is removed first), without following a link,
// readable and writable by this user alone.
class JournalFile : public NamedFile
{
public:
    // folderDescriptor, when not -1, is the open folder, which names it
    // better than its name can.
    explicit JournalFile(const QString &folderPath, int folderDescriptor = -1);

    // What lies at the two places, looked at without opening anything or
    // following a link; beside the folder first.
    QList<JournalCandidate> candidates() const;

    // Opens the trusted candidate, checking again that the file it opens
    // is the one looked at and still to be trusted. False, with
    // errorString() set, when it cannot.
    bool openCandidate(const JournalCandidate &candidate, OpenMode mode);

    enum Creation {
        Created, // open for reading and writing, empty
        Failed, // an error of the system's, in errorString()
        NoPlace, // neither place can be written: the write goes on without a journal
    };
    Creation create();

    // Closes the file and removes the one it opened or created, only while
    // its name still names that file. False when there was none or it
    // cannot be removed.
    bool removeOpened();

    // Whether the device and inode are the folder's.
    bool namesFolder(quint64 device, quint64 inode) const;

private:
    enum class Attempt { Made, Failed, Unusable };
    Attempt createAt(const QString &name);
    QString stateFileName() const;
    // The name in the state directory, its directories made when missing.
    Result<QString> preparedStateFileName() const;
    bool holdsOpened(const QString &name) const;

    QString besideName;
    quint64 folderDevice = 0;
    quint64 folderInode = 0;
    uid_t folderOwner = 0;
    bool folderKnown = false;
    quint64 openedDevice = 0;
    quint64 openedInode = 0;
    bool opened = false;
};

} // namespace Quillon

#endif
