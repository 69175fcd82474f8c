#ifndef QUILLON_MBOX_P_H
#define QUILLON_MBOX_P_H

#include "folderstate_p.h"

#include <quillon/mbox.h>

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

namespace Quillon {

class MBoxPrivate : public QObject
{
    Q_OBJECT

public:
    // What mboxFile is known to hold. A file that load() names holds no
    // folder until its scan has found one; without a folder nothing locks,
    // writes or purges it.
    enum class LoadState { None, Loading, Loaded };

    explicit MBoxPrivate(MBox *mbox);
    ~MBoxPrivate() override;

    // Entries are written only here, so that no caller can change a payload.
    static MBoxEntry makeEntry(quint64 offset, quint64 separatorSize, quint64 messageSize);

    // Pending entries name their place in appendBuffer counted from
    // knownFileSize. When the buffer's base moves (a save writes it at the
    // file's real end, a purge cuts the file), they follow, less droppedBytes
    // taken off the buffer's front. Returns each change as (old, new).
    QList<QPair<MBoxEntry, MBoxEntry>> rebasePendingEntries(quint64 newFileSize,
                                                            quint64 droppedBytes = 0);

    // Loading
    void resetForFile(const QString &fileName);
    bool isSeparatorLine(const QByteArray &line) const;

    // The lock cycle
    bool openMboxFile();
    void closeMboxFile();
    bool armUnlockTimer();

    // Saving
    bool saveToOwnFile();
    bool writePendingMessages();
    bool saveToOtherFile(const QString &fileName);

    // Purging
    void sortEntries();

    // Lock programs
    bool acquireOutsideLock();
    bool releaseOutsideLock();
    QString lockFileName() const;

    QByteArray appendBuffer;
    QList<MBoxEntry> entryList;
    // The folder as this mailbox last left it (load, save, purge); not
    // known while no load has succeeded.
    FolderState folderState;
    quint64 knownFileSize = 0;
    QString lockFilePath;
    MBox *const mailbox;
    QFile mboxFile;
    QTimer unlockTimer;
    MBox::LockType lockType = MBox::NoLocking;
    bool fileLocked = false;
    bool readOnly = false;
    LoadState loadState = LoadState::None;

public Q_SLOTS:
    void unlockMailbox();
};

} // namespace Quillon

#endif
