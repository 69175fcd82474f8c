/*
 * Sets up and closes down a mailbox, makes its entries and answers the public class's simple
 * questions from the state in MBoxPrivate. folderPresent() and mayWrite() are checks that change
 * nothing: they return an Outcome for the caller to pass on or record. Read-only has two sources,
 * the caller's choice and a refusal met on the way, and setReadOnly() resets both.
 */
#include "mbox_p.h"

#include "journalfile_p.h"
#include "mboxentry_p.h"

namespace Quillon {

MBoxPrivate::MBoxPrivate()
{
    unlockTimer.setSingleShot(true);
    unlockTimer.setInterval(0);
    connect(&unlockTimer, &QTimer::timeout, this, &MBoxPrivate::unlockMailbox);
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
    // Copies of an entry share its payload, so only an entry that no one else holds may be filled
    // in.
    Q_ASSERT(holdsAlone(entry) && entry.d->offset == 0);
    entry.d->offset = offset;
    entry.d->separatorSize = separatorSize;
    entry.d->messageSize = messageSize;
}

Outcome MBoxPrivate::folderPresent() const
{
    if (snapshot.hasFolder())
        return {};
    // Told apart for the message: errorString() then reads "no folder loaded: a purge stopped
    // halfway; load the folder again", and otherwise just "no folder loaded".
    const bool outdated = snapshot.state() == FolderSnapshot::State::Outdated;
    return Outcome::failure(
        MBox::NoFolderError,
        outdated ? QStringLiteral("a purge stopped halfway; load the folder again") : QString());
}

Outcome MBoxPrivate::mayWrite() const
{
    return isReadOnly() ? Outcome::failure(MBox::ReadOnlyError, QString()) : Outcome();
}

MBox::MBox() : d(std::make_unique<MBoxPrivate>()) { }

MBox::~MBox()
{
    // Unlocks while the file is still open. How the release ended cannot be asked afterwards,
    // since d goes with the object.
    if (d->fileLocked)
        unlock();
    d->closeMboxFile();
}

QList<MBoxEntry> MBox::entries(const QList<MBoxEntry> &deletedEntries) const
{
    const QList<MBoxEntry> &entries = d->snapshot.entries();
    // The list is implicitly shared, so returning it whole copies no entries.
    if (deletedEntries.isEmpty())
        return entries;

    QList<MBoxEntry> result;
    result.reserve(entries.size());
    for (const MBoxEntry &entry : entries) {
        // Entries compare by offset alone, so the sizes in deletedEntries do not matter. The
        // search is linear: 1000 entries with 100 deleted ones take up to 100,000 comparisons.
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
    d->readOnlyChosen = readOnly;
    // Choosing again lets the next open try writing again.
    d->writeRefused = false;
}

bool MBox::isReadOnly() const
{
    return d->isReadOnly();
}

QList<MBox::JournalFile> MBox::journalFiles(const QString &fileName)
{
    QList<JournalFile> files;
    // The qualified name is needed: plain JournalFile means MBox's own nested type here.
    for (const JournalCandidate &candidate : Quillon::JournalFile(fileName).candidates())
        files.append({candidate.fileName, candidate.place == JournalCandidate::StateDirectory,
                      candidate.distrust});
    return files;
}

} // namespace Quillon
