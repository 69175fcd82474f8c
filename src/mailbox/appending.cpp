#include "descriptorio_p.h"
#include "filename_p.h"
#include "filewrite_p.h"
#include "foldercopy_p.h"
#include "fromquoting_p.h"
#include "journal_p.h"
#include "kernellock_p.h"
#include "logging_p.h"
#include "mailboxlocker_p.h"
#include "messagespacing_p.h"
#include "savechunks_p.h"
#include "separatorline_p.h"
#include "writeseam_p.h"

#include <QDir>
#include <QRandomGenerator>
#include <QUrl>

#include <cerrno>
#include <new>

namespace Quillon {

namespace {

// A name as the caller may give it: a path, relative or absolute, or a file: URL.
QString localPath(const QString &name)
{
    if (name.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        const QString path = QUrl(name).toLocalFile();
        if (!path.isEmpty())
            return path;
    }
    return name;
}

bool isSameFile(const QString &path, const QString &otherPath)
{
    const QString canonical = canonicalFileName(path);
    const QString otherCanonical = canonicalFileName(otherPath);
    if (!canonical.isEmpty() && !otherCanonical.isEmpty())
        return canonical == otherCanonical;
    return QDir::cleanPath(absoluteFileName(path)) == QDir::cleanPath(absoluteFileName(otherPath));
}

// A kill or a power loss while the bytes go out leaves the journal, from which
// the next lock takes back the part written, as far as the hashes of the data's
// pieces prove it [J7]: see src/journal/README.md.
Outcome beginSaveJournal(Journal &journal, QFile &folder, QByteArrayView data)
{
    const FolderState before = FolderState::of(folder.handle());
    const SaveChunks chunks(before.size, before.size + quint64(data.size()), fileSizeLimit());
    const quint64 seed = QRandomGenerator::system()->generate64();
    QByteArray chunkHashes;
    try {
        chunkHashes = chunks.hashes(data.data(), seed);
    } catch (const std::bad_alloc &) {
        qCDebug(QUILLON_MBOX_LOG) << "Nothing saved: not enough memory for the journal of"
                                  << folder.fileName();
        return Outcome::failure(MBox::OutOfMemoryError, QString());
    }
    // The journal on disk before the first byte goes out [J1, J7], or none where no
    // place for one can be written [J9].
    const Outcome begun = journal.beginSave(before, chunks, seed, chunkHashes);
    return begun ? begun : journal.goOnWithoutJournal(begun, "save");
}

// The folder's last byte now. The mailbox closes the folder between
// operations, so a closed one is opened for the look.
int currentLastByte(const NamedFile &folder)
{
    if (folder.isOpen())
        return lastByteOf(folder.handle());
    NamedFile look(folder.fileName());
    return look.open(QIODeviceBase::ReadOnly | QIODeviceBase::Unbuffered)
        ? lastByteOf(look.handle())
        : -1;
}

class JournalRemoval
{
public:
    explicit JournalRemoval(Journal &journal) : journal(journal) { }
    ~JournalRemoval() { journal.remove(); }
    Q_DISABLE_COPY_MOVE(JournalRemoval)

private:
    Journal &journal;
};

// Other writers of the folder are kept out by the kernel's lock, which the
// other mail programs take too, and a writer that ignores it (a shell's >>)
// by append semantics. The buffer thus lands at the file's real end, which
// another program may have moved since the load, and the pending entries
// follow their messages there. A save that reports success has its data on
// the disk; one that fails leaves the file as it was.
Outcome writePendingMessages(MBoxPrivate &d)
{
    // Held until the journal is gone, so no lock settles this save halfway [J11].
    const KernelLock kernelLock(d.mboxFile.handle());
    if (!kernelLock.isLocked())
        return Outcome::failure(MBox::KernelLockError, QString());
    if (Outcome same = d.openFileIsTheFolder(); !same)
        return same;

    // The line feeds that set the first message apart were chosen by the
    // file's end at the append; another writer may since have emptied the
    // file, or written into it.
    const QByteArray &pending = d.snapshot.pending();
    const qsizetype chosen = d.snapshot.pendingLineFeedsBefore();
    const qsizetype wanted = lineFeedsBefore(lastByteOf(d.mboxFile.handle()));
    QByteArray withLineFeeds;
    QByteArrayView data = pending;
    if (wanted != chosen) {
        withLineFeeds.reserve(wanted + data.size() - chosen);
        withLineFeeds.fill('\n', wanted);
        withLineFeeds.append(data.sliced(chosen));
        data = withLineFeeds;
    }

    Journal journal(d.mboxFile.fileName(), d.mboxFile.handle());
    if (Outcome begun = beginSaveJournal(journal, d.mboxFile, data); !begun)
        return begun;
    // Whatever happens now but a kill, the save ends here complete or taken back;
    // the journal goes last, once the data is synced, its directory synced after [J7].
    const JournalRemoval removal(journal);
    const Result<quint64> appended = appendToFile(d.mboxFile, data);
    if (!appended)
        return appended.status();
    const qint64 start = qint64(appended.value());
    // The data on disk before the journal goes [J7].
    if (!WriteSeam::current().syncData(d.mboxFile.handle())) {
        const int syncError = errno;
        const QString reason = systemErrorString(syncError);
        qCDebug(QUILLON_MBOX_LOG) << "Cannot bring" << d.mboxFile.fileName()
                                  << "to the disk after a write at offset" << start << reason;
        takeBackWrite(d.mboxFile, start, data.size());
        return Outcome::failure(MBox::WriteError, reason, syncError);
    }
    // Another writer may have appended after us: that is growth since our save.
    d.snapshot.saved(quint64(start), wanted, FolderState::of(d.mboxFile.handle()));
    return {};
}

Outcome saveToOwnFile(MBoxPrivate &d)
{
    if (Outcome writable = d.mayWrite(); !writable)
        return writable;
    if (d.snapshot.pending().isEmpty())
        return {};
    MailboxLocker locker(d, MailboxLocker::ReleaseAlways);
    if (!locker.isLocked())
        return locker.status();
    // The file may have opened for reading only.
    if (Outcome writable = d.mayWrite(); !writable)
        return writable;
    const Outcome written = writePendingMessages(d);
    const Outcome unlocked = locker.unlock();
    return written ? unlocked : written;
}

Outcome saveToOtherFile(MBoxPrivate &d, const QString &fileName)
{
    // The copy reads through a descriptor of its own: d.mboxFile may be open under a held lock.
    d.keepLockFresh();
    return writeFolderCopy(d.mboxFile.fileName(), fileName, d.snapshot.pending(),
                           [&d] { d.keepLockFresh(); });
}

} // namespace

MBoxEntry MBox::appendMessage(const Vellum::Message::Ptr &message)
{
    d->clearError();
    const QByteArray text
        = message ? quoteFromLines(message->encodedContent(Vellum::NewlineLF)) : QByteArray();
    if (text.isEmpty()) {
        qCDebug(QUILLON_MBOX_LOG) << "Message added to folder `" << d->mboxFile.fileName()
                                  << "' contains no data. Ignoring it.";
        d->setError(EmptyMessageError);
        return MBoxEntry();
    }

    return d->appendPendingMessage(composeSeparator(text), text);
}

MBoxEntry MBoxPrivate::appendPendingMessage(QByteArrayView separator, QByteArrayView text)
{
    // The file's last byte matters only to the first pending message.
    const int lastByte = snapshot.pending().isEmpty() ? currentLastByte(mboxFile) : noLastByte;
    return snapshot.appended(separator, text, lastByte);
}

bool MBox::save(const QString &fileName)
{
    d->clearError();
    if (const Outcome present = d->folderPresent(); !present) {
        qCDebug(QUILLON_MBOX_LOG) << "Nothing saved: no folder was loaded from"
                                  << d->mboxFile.fileName();
        return d->record(present);
    }
    if (fileName.isEmpty() || isSameFile(localPath(fileName), d->mboxFile.fileName()))
        return d->record(saveToOwnFile(*d));
    return d->record(saveToOtherFile(*d, localPath(fileName)));
}

} // namespace Quillon
