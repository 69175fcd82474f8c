#ifndef QUILLON_TESTS_PAGECACHE_H
#define QUILLON_TESTS_PAGECACHE_H

#include "writerecorder.h"

#include "contenthash_p.h"

#include <QMap>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>

// What a power loss or an OS crash may leave on disk of the changes a run
// made, as the page cache writes pages back in any order: per file and 4 KiB
// page, any prefix of the page's writes since the file's last data sync
// survives; a sync of the file's data makes all of it durable, a cut (a
// truncate) among it; a create or a remove lasts only once its directory is
// synced.

// The files a crash leaves, by path; a path that is not there: no file.
using CrashFiles = QMap<QString, QByteArray>;

// A file on disk before the run, all of it durable.
struct DurableFile
{
    QString path;
    quint64 inode = 0;
    QByteArray bytes;
};

inline DurableFile durableFile(const QString &path)
{
    QFile file(path);
    return {canonicalPathOf(path), inodeAt(path),
            file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray()};
}

class PageCacheModel
{
public:
    static constexpr quint64 pageSize = 4096;

    // The disk once the first opCount changes of ops are made.
    PageCacheModel(const QList<DurableFile> &before, const QList<WriteOp> &ops, qsizetype opCount)
    {
        for (const DurableFile &file : before) {
            inodes[file.inode].durable = file.bytes;
            entries.insert(file.path, file.inode);
            knownPaths.insert(file.path);
        }
        for (qsizetype i = 0; i < opCount; ++i) {
            if (ops.at(i).succeeded)
                apply(ops.at(i));
        }
    }

    // Every path a state may hold a file at.
    QSet<QString> paths() const { return knownPaths; }

    // A bounded search of the states: all of it survives (as a kill leaves
    // it); none of what is not durable; each page's unsynced writes dropped
    // alone; each page's newest one dropped; each file's unsynced writes
    // dropped; each cut and each create or remove undone alone; and random
    // choices of all of these from a fixed seed. Each state once, to visit
    // with its digest, one at a time: states of large files are large.
    // With pagesAlone, of a file with more unsynced pages than that the
    // pages dropped alone are as many, spread evenly from its first to its last.
    void visitStates(int randomCount, quint32 seed,
                     const std::function<void(const CrashFiles &, const QByteArray &)> &visit,
                     int pagesAlone = 0) const
    {
        QList<Choice> choices {everything(), nothing()};
        const QSet<PageKey> alone = pagesDroppedAlone(pagesAlone);
        for (auto page = pageCounts.cbegin(); page != pageCounts.cend(); ++page) {
            if (!alone.contains(page.key()))
                continue;
            Choice dropped = everything();
            dropped.kept[page.key()] = 0;
            choices.append(dropped);
            if (page.value() > 1) {
                Choice newestDropped = everything();
                newestDropped.kept[page.key()] = page.value() - 1;
                choices.append(newestDropped);
            }
        }
        for (auto file = inodes.cbegin(); file != inodes.cend(); ++file) {
            Choice dropped = everything();
            for (auto page = pageCounts.cbegin(); page != pageCounts.cend(); ++page) {
                if (page.key().first == file.key())
                    dropped.kept[page.key()] = 0;
            }
            choices.append(dropped);
        }
        for (const Inode &inode : inodes) {
            for (const Pending &pending : inode.pending) {
                if (pending.isCut) {
                    Choice undone = everything();
                    undone.droppedCuts.insert(pending.number);
                    choices.append(undone);
                }
            }
        }
        for (const Entry &entry : pendingEntries) {
            Choice undone = everything();
            undone.droppedEntries.insert(entry.number);
            choices.append(undone);
        }
        QRandomGenerator random(seed);
        for (int i = 0; i < randomCount; ++i)
            choices.append(randomChoice(random));

        QSet<QByteArray> seen;
        for (const Choice &choice : std::as_const(choices)) {
            const CrashFiles files = filesOf(choice);
            const QByteArray digest = digestOf(files);
            if (!seen.contains(digest)) {
                seen.insert(digest);
                visit(files, digest);
            }
        }
    }

    // 128 bits of the paths and bytes of the files: two hashes of different seeds.
    static QByteArray digestOf(const CrashFiles &files)
    {
        QByteArray digest;
        for (const quint64 seed :
             {quint64(0x9E3779B97F4A7C15ULL), quint64(0xC2B2AE3D27D4EB4FULL)}) {
            quint64 hash = seed;
            for (auto it = files.cbegin(); it != files.cend(); ++it) {
                const QByteArray name = QFile::encodeName(it.key());
                hash = Quillon::contentHash(name.constData(), quint64(name.size()), hash);
                hash = Quillon::contentHash(it.value().constData(), quint64(it.value().size()),
                                            hash ^ quint64(it.value().size()));
            }
            digest.append(reinterpret_cast<const char *>(&hash), sizeof hash);
        }
        return digest;
    }

private:
    using PageKey = QPair<quint64, quint64>; // inode, page

    // A change to a file's data since its last sync: a piece of a write that
    // lies in one page, or a cut.
    struct Pending
    {
        bool isCut = false;
        quint64 offset = 0; // the piece's, or the size the cut leaves
        QByteArray bytes;
        int ordinal = 0; // of the piece among its page's pieces
        int number = 0; // of the cut among all
    };
    struct Inode
    {
        QByteArray durable;
        QList<Pending> pending;
    };
    // A create or a remove whose directory was not synced since.
    struct Entry
    {
        QString path;
        quint64 inode = 0; // created; 0: removed
        int number = 0;
    };
    struct Choice
    {
        QMap<PageKey, int> kept; // pieces that survive of each page; all when not named
        QSet<int> droppedCuts;
        QSet<int> droppedEntries;
    };

    static void writeInto(QByteArray &bytes, quint64 offset, const QByteArray &data)
    {
        const qsizetype end = qsizetype(offset) + data.size();
        if (bytes.size() < end)
            bytes.resize(end, '\0');
        std::copy(data.cbegin(), data.cend(), bytes.begin() + qsizetype(offset));
    }
    static void applyPending(QByteArray &bytes, const Pending &pending)
    {
        if (pending.isCut)
            bytes.resize(qsizetype(pending.offset), '\0');
        else
            writeInto(bytes, pending.offset, pending.bytes);
    }

    void addWrite(quint64 inode, quint64 offset, const QByteArray &data)
    {
        for (quint64 done = 0; done < quint64(data.size());) {
            const quint64 at = offset + done;
            const quint64 length = qMin(quint64(data.size()) - done, pageSize - at % pageSize);
            const PageKey page {inode, at / pageSize};
            Pending piece;
            piece.offset = at;
            piece.bytes = data.mid(qsizetype(done), qsizetype(length));
            piece.ordinal = pageCounts[page]++;
            inodes[inode].pending.append(piece);
            done += length;
        }
    }

    void syncFile(quint64 inode)
    {
        Inode &file = inodes[inode];
        for (const Pending &pending : std::as_const(file.pending))
            applyPending(file.durable, pending);
        file.pending.clear();
        for (auto page = pageCounts.begin(); page != pageCounts.end();) {
            if (page.key().first == inode)
                page = pageCounts.erase(page);
            else
                ++page;
        }
    }

    void syncDirectory(const QString &directory)
    {
        for (auto entry = pendingEntries.begin(); entry != pendingEntries.end();) {
            if (directoryOf(entry->path) != directory) {
                ++entry;
                continue;
            }
            applyEntry(entries, *entry);
            entry = pendingEntries.erase(entry);
        }
    }

    static void applyEntry(QMap<QString, quint64> &names, const Entry &entry)
    {
        if (entry.inode != 0)
            names.insert(entry.path, entry.inode);
        else
            names.remove(entry.path);
    }

    void apply(const WriteOp &op)
    {
        switch (op.kind) {
        case WriteOp::Write:
        case WriteOp::Append:
            addWrite(op.inode, op.offset, op.bytes);
            break;
        case WriteOp::Truncate: {
            Pending cut;
            cut.isCut = true;
            cut.offset = op.offset;
            cut.number = cutCount++;
            inodes[op.inode].pending.append(cut);
            break;
        }
        case WriteOp::SyncData:
            syncFile(op.inode);
            break;
        case WriteOp::SyncDirectory:
            syncDirectory(op.path);
            break;
        case WriteOp::Create:
            inodes.insert(op.inode, Inode());
            pendingEntries.append({op.path, op.inode, entryCount++});
            knownPaths.insert(op.path);
            break;
        case WriteOp::Remove:
            pendingEntries.append({op.path, 0, entryCount++});
            break;
        }
    }

    QSet<PageKey> pagesDroppedAlone(int limit) const
    {
        QMap<quint64, QList<PageKey>> pagesOfFile;
        for (auto page = pageCounts.cbegin(); page != pageCounts.cend(); ++page)
            pagesOfFile[page.key().first].append(page.key());
        QSet<PageKey> chosen;
        for (const QList<PageKey> &pages : std::as_const(pagesOfFile)) {
            const qsizetype count = limit > 1 ? qMin<qsizetype>(limit, pages.size()) : pages.size();
            for (qsizetype i = 0; i < count; ++i)
                chosen.insert(pages.at(count > 1 ? i * (pages.size() - 1) / (count - 1) : 0));
        }
        return chosen;
    }

    Choice everything() const { return {}; }
    Choice nothing() const
    {
        Choice none;
        for (auto page = pageCounts.cbegin(); page != pageCounts.cend(); ++page)
            none.kept[page.key()] = 0;
        for (int i = 0; i < cutCount; ++i)
            none.droppedCuts.insert(i);
        for (const Entry &entry : pendingEntries)
            none.droppedEntries.insert(entry.number);
        return none;
    }
    Choice randomChoice(QRandomGenerator &random) const
    {
        Choice choice;
        for (auto page = pageCounts.cbegin(); page != pageCounts.cend(); ++page)
            choice.kept[page.key()] = int(random.bounded(page.value() + 1));
        for (int i = 0; i < cutCount; ++i) {
            if (random.bounded(2) == 0)
                choice.droppedCuts.insert(i);
        }
        for (const Entry &entry : pendingEntries) {
            if (random.bounded(2) == 0)
                choice.droppedEntries.insert(entry.number);
        }
        return choice;
    }

    QByteArray bytesOf(quint64 inode, const Choice &choice) const
    {
        const Inode &file = inodes[inode];
        QByteArray bytes = file.durable;
        for (const Pending &pending : file.pending) {
            const bool survives = pending.isCut ? !choice.droppedCuts.contains(pending.number)
                                                : pending.ordinal
                    < choice.kept.value({inode, pending.offset / pageSize}, pending.ordinal + 1);
            if (survives)
                applyPending(bytes, pending);
        }
        return bytes;
    }

    CrashFiles filesOf(const Choice &choice) const
    {
        QMap<QString, quint64> names = entries;
        for (const Entry &entry : pendingEntries) {
            if (!choice.droppedEntries.contains(entry.number))
                applyEntry(names, entry);
        }
        CrashFiles files;
        for (auto name = names.cbegin(); name != names.cend(); ++name)
            files.insert(name.key(), bytesOf(name.value(), choice));
        return files;
    }

    QMap<quint64, Inode> inodes;
    QMap<QString, quint64> entries; // durable: the names the directories hold
    QList<Entry> pendingEntries;
    QMap<PageKey, int> pageCounts; // pieces pending per page
    QSet<QString> knownPaths;
    int cutCount = 0;
    int entryCount = 0;
};

// Puts the files of a state in place: a file that the state holds is
// written over the one at its path (which keeps its inode, as the journal
// names the folder by it), one that it does not is removed.
inline bool putInPlace(const CrashFiles &files, const QSet<QString> &paths)
{
    for (const QString &path : paths) {
        if (!files.contains(path)) {
            if (QFile::exists(path) && !QFile::remove(path))
                return false;
            continue;
        }
        QFile file(path);
        const QByteArray &bytes = files.value(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(bytes) != bytes.size())
            return false;
    }
    return true;
}

#endif
