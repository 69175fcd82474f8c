#ifndef MBOXTOOL_FOLDERBLOCKS_H
#define MBOXTOOL_FOLDERBLOCKS_H

#include <quillon/mbox.h>

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

// Reads the messages of a loaded folder as the file stores them, through
// large sequential reads instead of a read per message, and only within what
// the load saw: each entry reaches to the next entry's offset, the last one
// as far as its sizes say. Messages are asked for in file order; memory holds
// one block, or one message when a message is larger. The box is locked by
// the caller; each block read renews its lock.
class FolderBlocks
{
public:
    // blockSize: how much to read at once.
    FolderBlocks(Quillon::MBox &box, qsizetype blockSize);
    // Opens the file that the box loaded, by the name the tool may use for it.
    bool open(const QString &fileName);
    // The bytes of the entry numbered index (from 0), from its separator
    // line to where the next begins, the empty line that ends it included;
    // only the first limit bytes when limit is not negative. False on a read
    // error, or when the file is shorter than the load saw.
    bool read(qsizetype index, qint64 limit, QByteArrayView &bytes);
    QString errorString() const;
    // What the block holds from the file's offset to its end; empty when it
    // does not hold that offset.
    QByteArrayView heldFrom(qint64 offset) const;

private:
    // Where the entry ends, as the load saw it; -1 for a last entry whose
    // sizes do not tell (a text of two bytes or fewer).
    qint64 endOf(qsizetype index) const;
    bool fill(qint64 from, qint64 to);
    bool readThroughBox(qsizetype index, QByteArrayView &bytes);

    Quillon::MBox &box;
    const QList<Quillon::MBoxEntry> entries;
    qsizetype blockSize;
    QFile file;
    QByteArray block;
    QByteArray alone; // a message read through the box
    qint64 blockStart = 0; // the file's position of block's first byte
    qint64 seenEnd = 0; // as far as the load is known to have seen the file
    QString error;
};

#endif
