#include "mbox_p.h"

#include "journalfile_p.h"
#include "mboxentry_p.h"

#include <algorithm>

namespace Quillon {

MBoxPrivate::MBoxPrivate()
{
    unlockTimer.setSingleShot(true);
    unlockTimer.setInterval(0);
    connect(&unlockTimer, &QTimer::timeout, this, &MBoxPrivate::unlockMailbox);
    lockRenewalTimer.setInterval(lockRenewalIntervalMs);
    connect(&lockRenewalTimer, &QTimer::timeout, this, &MBoxPrivate::renewLockFile);
}

MBoxPrivate::~MBoxPrivate()
{
    if (mboxFile.isOpen())
        mboxFile.close();
}

MBoxEntry MBoxPrivate::makeEntry(quint64 offset, quint64 separatorSize, quint64 messageSize)
{
    MBoxEntry entry;
    fillNewEntry(entry, offset, separatorSize, messageSize);
    return entry;
}

void MBoxPrivate::fillNewEntry(MBoxEntry &entry, quint64 offset, quint64 separatorSize,
                               quint64 messageSize)
{
    Q_ASSERT(holdsAlone(entry) && entry.d->offset == 0);
    entry.d->offset = offset;
    entry.d->separatorSize = separatorSize;
    entry.d->messageSize = messageSize;
}

bool MBoxPrivate::entriesInFileOrder() const
{
    return std::is_sorted(entryList.cbegin(), entryList.cend(),
                          [](const MBoxEntry &a, const MBoxEntry &b) {
                              return a.messageOffset() < b.messageOffset();
                          });
}

QList<QPair<MBoxEntry, MBoxEntry>> MBoxPrivate::rebasePendingEntries(quint64 newFileSize,
                                                                     quint64 droppedBytes)
{
    // Pending entries come last: appending adds them to the list's end, and
    // loading and purging leave the list in file order.
    qsizetype firstPending = entryList.size();
    while (firstPending > 0 && entryList.at(firstPending - 1).messageOffset() >= knownFileSize)
        --firstPending;
    QList<QPair<MBoxEntry, MBoxEntry>> changes;
    for (qsizetype i = firstPending; i < entryList.size(); ++i) {
        MBoxEntry &entry = entryList[i];
        const quint64 bufferPosition = entry.messageOffset() - knownFileSize - droppedBytes;
        const quint64 newOffset = newFileSize + bufferPosition;
        if (newOffset == entry.messageOffset())
            continue;
        changes.append({MBoxEntry(entry.messageOffset()), MBoxEntry(newOffset)});
        entry = makeEntry(newOffset, entry.separatorSize(), entry.messageSize());
    }
    knownFileSize = newFileSize;
    return changes;
}

MBox::MBox() : d(std::make_unique<MBoxPrivate>()) { }

MBox::~MBox()
{
    if (d->fileLocked)
        unlock();
    d->closeMboxFile();
}

QList<MBoxEntry> MBox::entries(const QList<MBoxEntry> &deletedEntries) const
{
    if (deletedEntries.isEmpty())
        return d->entryList;

    QList<MBoxEntry> result;
    result.reserve(d->entryList.size());
    for (const MBoxEntry &entry : std::as_const(d->entryList)) {
        if (!deletedEntries.contains(entry))
            result.append(entry);
    }
    return result;
}

QString MBox::fileName() const
{
    return d->mboxFile.fileName();
}

void MBox::setReadOnly(bool readOnly)
{
    d->readOnly = readOnly;
}

bool MBox::isReadOnly() const
{
    return d->readOnly;
}

QList<MBox::JournalFile> MBox::journalFiles(const QString &fileName)
{
    QList<JournalFile> files;
    for (const JournalCandidate &candidate : Quillon::JournalFile(fileName).candidates())
        files.append({candidate.fileName, candidate.place == JournalCandidate::StateDirectory,
                      candidate.distrust});
    return files;
}

} // namespace Quillon
