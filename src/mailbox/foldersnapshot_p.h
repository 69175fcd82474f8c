#ifndef QUILLON_FOLDERSNAPSHOT_P_H
#define QUILLON_FOLDERSNAPSHOT_P_H

#include "folderstate_p.h"

#include <quillon/mboxentry.h>

#include <QByteArray>
#include <QList>
#include <QPair>

namespace Quillon {

using MovedEntries = QList<QPair<MBoxEntry, MBoxEntry>>;

// What the mailbox knows of its folder file: the entries of its messages,
// the messages appended and not saved yet (the pending buffer and their
// entries), and the file as this mailbox last left it, its size the one end
// from which the pending entries count. It changes only when the mailbox
// loads, appends, saves or purges, or when a purge stops halfway; each change
// ends by checking what always holds:
// - the entries are in file order;
// - the entries at or past the size are the pending ones, each beginning
//   inside the pending buffer;
// - without a folder (None) nothing of a file is known: size 0, no entry of
//   the file, only pending ones;
// - once Outdated, no entry of the file is left: the ones there were named
//   places the stopped purge has moved.
class FolderSnapshot
{
public:
    // None: no load found a folder. Loaded: the entries name the file's
    // messages. Outdated: a purge stopped once it had begun moving.
    enum class State { None, Loaded, Outdated };

    State state() const { return folderState; }
    bool hasFolder() const { return folderState == State::Loaded; }
    const QList<MBoxEntry> &entries() const { return entryList; }
    const QByteArray &pending() const { return pendingBuffer; }
    // The line feeds that set the pending messages apart from the file's end.
    qsizetype pendingLineFeedsBefore() const;
    // Where the file ends as this mailbox counts it: its messages lie below,
    // the pending ones are counted from here.
    quint64 size() const { return file.size; }
    // The file as this mailbox last left it, with that size.
    const FolderState &fileState() const { return file; }

    // Back to no folder, nothing pending.
    void reset();
    // A load found a folder in the file of state, its messages listed up to state's size.
    void loaded(QList<MBoxEntry> entries, const FolderState &state);
    // Puts a message at the end of the pending buffer as save() writes it: a
    // leading line feed when it is the first pending for a file whose last
    // byte is lastByte (noLastByte when it is empty), its separator line, its
    // text as stored and the empty line that closes it. Lists its entry and
    // returns it.
    MBoxEntry appended(QByteArrayView separator, QByteArrayView text, int lastByte);
    // The pending buffer was written at start, the file's real end then, with
    // lineFeedsWritten line feeds before its first message in place of those
    // it had; now is the file after the write. Entries of the load at or past
    // start named bytes another program cut off: they are dropped. The
    // pending entries now name where their messages landed.
    void saved(quint64 start, qsizetype lineFeedsWritten, const FolderState &now);
    // A purge has moved the file's remaining messages down and cut the file
    // at newFileSize; now is the file after the cut. rewriteFileEntries
    // gives the file's entries their new places (the pending ones, which it
    // leaves last, follow the new end here). Returns the pending entries'
    // moves as (old, new).
    template<typename Rewrite>
    MovedEntries purged(quint64 newFileSize, const FolderState &now, Rewrite rewriteFileEntries)
    {
        rewriteFileEntries(entryList);
        return followPurge(newFileSize, now);
    }
    // A purge stopped halfway: the entries name the old places and are
    // dropped, with the messages pending for the file as it was.
    void outdated();

private:
    MovedEntries followPurge(quint64 newFileSize, const FolderState &now);
    // Moves the pending entries to count from newSize, less droppedBytes
    // taken off the buffer's front; the changes as (old, new).
    MovedEntries rebasePending(quint64 newSize, quint64 droppedBytes);
    qsizetype firstPending() const;
    void checkInvariants() const;

    QList<MBoxEntry> entryList;
    QByteArray pendingBuffer;
    FolderState file;
    State folderState = State::None;
};

} // namespace Quillon

#endif
