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
bool beginSaveJournal(MBoxPrivate &d, Journal &journal, QFile &folder, QByteArrayView data)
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
        d.setError(MBox::OutOfMemoryError);
        return false;
    }
    // The journal on disk before the first byte goes out [J1, J7], or none where no
    // place for one can be written [J9].
    const Outcome begun = journal.beginSave(before, chunks, seed, chunkHashes);
    const Outcome goesOn = begun ? begun : journal.goOnWithoutJournal(begun, "save");
    if (!goesOn)
        d.setError(goesOn.error(), goesOn.reason());
    return goesOn.isSuccess();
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

qsizetype leadingLineFeeds(const QByteArray &buffer)
{
    qsizetype count = 0;
    while (count < buffer.size() && buffer.at(count) == '\n')
        ++count;
    return count;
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
bool writePendingMessages(MBoxPrivate &d)
{
    const KernelLock kernelLock(d.mboxFile.handle());
    if (!kernelLock.isLocked()) {
        d.setError(MBox::KernelLockError);
        return false;
    }
    if (!d.openFileIsTheFolder())
        return false;

    // The line feeds that set the first message apart were chosen by the
    // file's end at the append; another writer may since have emptied the
    // file, or written into it.
    const qsizetype chosen = leadingLineFeeds(d.appendBuffer);
    const qsizetype wanted = lineFeedsBefore(lastByteOf(d.mboxFile.handle()));
    QByteArray withLineFeeds;
    QByteArrayView data = d.appendBuffer;
    if (wanted != chosen) {
        withLineFeeds.reserve(wanted + data.size() - chosen);
        withLineFeeds.fill('\n', wanted);
        withLineFeeds.append(data.sliced(chosen));
        data = withLineFeeds;
    }

    Journal journal(d.mboxFile.fileName(), d.mboxFile.handle());
    if (!beginSaveJournal(d, journal, d.mboxFile, data))
        return false;
    // Whatever happens now but a kill, the save ends here complete or taken back;
    // the journal goes last, once the data is synced, its directory synced after [J7].
    const JournalRemoval removal(journal);
    const Result<quint64> appended = appendToFile(d.mboxFile, data);
    if (!appended) {
        d.setError(appended.status().error(), appended.status().reason());
        return false;
    }
    const qint64 start = qint64(appended.value());
    // The data on disk before the journal goes [J7].
    if (!WriteSeam::current().syncData(d.mboxFile.handle())) {
        d.setError(MBox::WriteError, systemErrorString(errno));
        qCDebug(QUILLON_MBOX_LOG) << "Cannot bring" << d.mboxFile.fileName()
                                  << "to the disk after a write at offset" << start
                                  << d.errorDetail;
        takeBackWrite(d.mboxFile, start, data.size());
        return false;
    }
    d.rebasePendingEntries(quint64(start) + quint64(wanted), quint64(chosen));
    d.appendBuffer.clear();
    d.knownFileSize = quint64(start) + quint64(data.size());
    // Another writer may have appended after us: that is growth since our save.
    d.folderState = FolderState::of(d.mboxFile.handle());
    d.folderState.size = d.knownFileSize;
    return true;
}

bool saveToOwnFile(MBoxPrivate &d)
{
    if (d.readOnly) {
        d.setError(MBox::ReadOnlyError);
        return false;
    }
    if (d.appendBuffer.isEmpty())
        return true;
    MailboxLocker locker(d, MailboxLocker::ReleaseAlways);
    if (!locker.isLocked())
        return false;
    if (d.readOnly) {
        d.setError(MBox::ReadOnlyError);
        return false;
    }
    const bool written = writePendingMessages(d);
    const bool unlocked = locker.unlock();
    return written && unlocked;
}

bool saveToOtherFile(MBoxPrivate &d, const QString &fileName)
{
    // The copy reads through a descriptor of its own: d.mboxFile may be open under a held lock.
    d.keepLockFresh();
    const Outcome copy = writeFolderCopy(d.mboxFile.fileName(), fileName, d.appendBuffer,
                                         [&d] { d.keepLockFresh(); });
    if (copy)
        return true;
    d.setError(copy.error(), copy.reason());
    return false;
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
    qsizetype position = appendBuffer.size();
    if (position == 0) {
        position = lineFeedsBefore(currentLastByte(mboxFile));
        appendBuffer.fill('\n', position);
    } else if (position >= 2 && !appendBuffer.endsWith('\n')) {
        appendBuffer += "\n\n";
        position += 2;
    }

    appendBuffer += separator;
    appendBuffer += text;
    // A message without text ends in its separator line, which the closing
    // line feeds end when it has no line break of its own.
    const QByteArrayView last = text.isEmpty() ? separator : text;
    appendBuffer += last.endsWith('\n') ? "\n" : "\n\n";

    const quint64 separatorSize = quint64(separator.size()) + (separator.endsWith('\n') ? 0 : 1);
    const MBoxEntry entry
        = makeEntry(knownFileSize + quint64(position), separatorSize, quint64(text.size()));
    // Pending entries come last, in the order of the buffer.
    Q_ASSERT(entryList.isEmpty() || entryList.constLast().messageOffset() < entry.messageOffset());
    entryList.append(entry);
    return entry;
}

bool MBox::save(const QString &fileName)
{
    d->clearError();
    if (d->loadState != MBoxPrivate::LoadState::Loaded) {
        qCDebug(QUILLON_MBOX_LOG) << "Nothing saved: no folder was loaded from"
                                  << d->mboxFile.fileName();
        const bool outdated = d->loadState == MBoxPrivate::LoadState::Outdated;
        d->setError(NoFolderError, outdated ? MBoxPrivate::outdatedEntriesDetail() : QString());
        return false;
    }
    if (fileName.isEmpty() || isSameFile(localPath(fileName), d->mboxFile.fileName()))
        return saveToOwnFile(*d);
    return saveToOtherFile(*d, localPath(fileName));
}

} // namespace Quillon
