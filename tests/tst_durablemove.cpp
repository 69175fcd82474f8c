// The order of a purge's and a save's disk changes, and what a stop at a
// folder change leaves after a kill or a power loss: a seam records every
// change, stops at the chosen one and, for a power loss, takes back what was
// not synced, file by file; the next load must then leave the folder as the
// write meant, or, where the journal proves nothing, leave every byte.

#include "folderbytes.h"
#include "testfiles.h"
#include "writertext.h"

#include "blockmove_p.h"
#include "writeseam_p.h"

#include <quillon/mbox.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Quillon;

namespace {

enum class Loss {
    Kill, // every write that returned stays
    JournalUnsynced, // the journal's writes since its last sync are gone
    AllUnsynced, // every file's writes since its last sync are gone
};

// Records the changes made through it, by file, and can stop at the N-th
// change of the folder (a write, an append, a cut or a sync): that change and
// every one after it fail, the stopped write with its first tornBytes
// written. What was not synced can then be taken back, as a power loss does.
class RecordingSeam : public WriteSeam
{
public:
    enum Kind { Write, Append, Truncate, Sync, SyncDirectory, Create, Remove };
    enum File { Folder, Journal, Other };
    struct Change
    {
        Kind kind;
        File file;
        quint64 offset = 0;
        quint64 size = 0;
        bool blockRecord = false; // of the journal: a record of moved bytes or of the cut
    };

    explicit RecordingSeam(const QString &folder) : folderPath(folder) { }

    QList<Change> changes;
    int stopAt = 0; // of the folder's changes, from 1; 0 for none
    quint64 tornBytes = 0;
    bool stopped = false;

    bool write(int fd, const char *data, quint64 size, quint64 offset) override
    {
        const File file = fileOf(fd);
        if (stopsAt(file)) {
            if (tornBytes > 0)
                remember(fd, file, offset, qMin(tornBytes, size), data);
            return fail();
        }
        changes.append({Write, file, offset, size, file == Journal && isBlockRecord(data, size)});
        remember(fd, file, offset, size, nullptr);
        return WriteSeam::write(fd, data, size, offset);
    }
    qint64 append(int fd, const char *data, quint64 size) override
    {
        const File file = fileOf(fd);
        if (stopsAt(file)) {
            fail();
            return -1;
        }
        const qint64 at = sizeOf(fd);
        changes.append({Append, file, quint64(at), size});
        remember(fd, file, quint64(at), size, nullptr);
        return WriteSeam::append(fd, data, size);
    }
    bool truncate(int fd, quint64 size) override
    {
        const File file = fileOf(fd);
        if (stopsAt(file))
            return fail();
        changes.append({Truncate, file, size, 0});
        const qint64 old = sizeOf(fd);
        if (old > qint64(size))
            unsynced[file].append(
                {pathOf(fd), size, readAt(fd, size, quint64(old) - size), quint64(old)});
        return WriteSeam::truncate(fd, size);
    }
    bool syncData(int fd) override
    {
        const File file = fileOf(fd);
        if (stopsAt(file))
            return fail();
        changes.append({Sync, file});
        unsynced[file].clear();
        return WriteSeam::syncData(fd);
    }
    bool syncDirectoryOf(const QString &filePath) override
    {
        if (stopped)
            return fail();
        changes.append({SyncDirectory, Other});
        return WriteSeam::syncDirectoryOf(filePath);
    }
    int createFile(const QString &path, int flags, unsigned mode) override
    {
        if (stopped) {
            fail();
            return -1;
        }
        changes.append(
            {Create, path.endsWith(QLatin1String(".quillon-journal")) ? Journal : Other});
        return WriteSeam::createFile(path, flags, mode);
    }
    bool removeFile(const QString &path) override
    {
        if (stopped)
            return fail();
        changes.append(
            {Remove, path.endsWith(QLatin1String(".quillon-journal")) ? Journal : Other});
        return WriteSeam::removeFile(path);
    }

    // What a power loss takes: the unsynced changes of the file, latest first.
    void loseUnsynced(File file)
    {
        QList<Undo> &undos = unsynced[file];
        for (qsizetype i = undos.size() - 1; i >= 0; --i) {
            const Undo &undo = undos.at(i);
            const int fd = ::open(undo.path.constData(), O_RDWR | O_CLOEXEC);
            QVERIFY(fd >= 0);
            QVERIFY(
                WriteSeam::write(fd, undo.old.constData(), quint64(undo.old.size()), undo.offset));
            QVERIFY(WriteSeam::truncate(fd, undo.size));
            ::close(fd);
        }
        undos.clear();
    }

private:
    struct Undo
    {
        QByteArray path;
        quint64 offset;
        QByteArray old; // the bytes the change overwrote
        quint64 size; // the file's size before the change
    };

    // Its words: sequence, run (or the mark of appended bytes or of the cut),
    // offset, length, unit size, unit count, the place words, the unit
    // hashes, its own hash.
    static bool isBlockRecord(const char *data, quint64 size)
    {
        if (size < 7 * 8 || size % 8 != 0)
            return false;
        const auto word = [data](int index) {
            return qFromLittleEndian<quint64>(data + index * 8);
        };
        const quint64 placeWords = word(1) == ~quint64(0) ? 2 : word(1) == ~quint64(0) - 1 ? 3 : 0;
        return word(5) <= 1024 && size == (7 + placeWords + word(5)) * 8;
    }
    static qint64 sizeOf(int fd)
    {
        struct stat status
        {
        };
        return ::fstat(fd, &status) == 0 ? qint64(status.st_size) : -1;
    }
    static QByteArray readAt(int fd, quint64 offset, quint64 size)
    {
        QByteArray bytes(qsizetype(size), '\0');
        const ssize_t got = ::pread(fd, bytes.data(), size_t(size), off_t(offset));
        bytes.truncate(got < 0 ? 0 : qsizetype(got));
        return bytes;
    }

    static QByteArray pathOf(int fd)
    {
        char name[4096];
        const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
        const ssize_t length = ::readlink(link.constData(), name, sizeof name);
        return length > 0 ? QByteArray(name, qsizetype(length)) : QByteArray();
    }
    File fileOf(int fd) const
    {
        const QByteArray path = pathOf(fd);
        if (path.endsWith(".quillon-journal"))
            return Journal;
        return path == QFile::encodeName(folderPath) ? Folder : Other;
    }
    bool stopsAt(File file)
    {
        if (!stopped && file == Folder && ++folderChanges == stopAt)
            stopped = true;
        return stopped;
    }
    bool fail()
    {
        errno = EIO;
        return false;
    }
    // Keeps what the write overwrites, then writes its first bytes when data is given.
    void remember(int fd, File file, quint64 offset, quint64 size, const char *data)
    {
        const qint64 before = sizeOf(fd);
        unsynced[file].append({pathOf(fd), offset, readAt(fd, offset, size), quint64(before)});
        if (data)
            WriteSeam::write(fd, data, size, offset);
    }

    QString folderPath;
    int folderChanges = 0;
    QMap<File, QList<Undo>> unsynced;
};

// A folder whose first message is firstSize bytes long, then count of size bytes each.
QList<QByteArray> textsOf(qsizetype firstSize, int count, qsizetype size)
{
    QList<QByteArray> texts {messageText(0, firstSize)};
    for (int i = 1; i <= count; ++i)
        texts.append(messageText(i, size));
    return texts;
}

// The folder without the messages whose numbers are in removed.
QByteArray keptOf(const QList<QByteArray> &texts, const QList<int> &removed)
{
    QByteArray kept;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (!removed.contains(int(i)))
            kept += separator(int(i)) + texts.at(i) + '\n';
    }
    return kept;
}

struct PurgeCase
{
    QList<QByteArray> texts;
    QList<int> removed;
};

QList<MBoxEntry> entriesNumbered(const QList<MBoxEntry> &entries, const QList<int> &numbers)
{
    QList<MBoxEntry> chosen;
    for (int number : numbers)
        chosen.append(entries.at(number));
    return chosen;
}

using Change = RecordingSeam::Change;
using File = RecordingSeam::File;

qsizetype lastOf(const QList<Change> &changes, qsizetype before, File file,
                 RecordingSeam::Kind kind)
{
    for (qsizetype i = before - 1; i >= 0; --i) {
        if (changes.at(i).file == file && changes.at(i).kind == kind)
            return i;
    }
    return -1;
}

bool changesFolder(const Change &change)
{
    return change.file == RecordingSeam::Folder
        && (change.kind == RecordingSeam::Write || change.kind == RecordingSeam::Append
            || change.kind == RecordingSeam::Truncate);
}

} // namespace

class tst_DurableMove : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void purgeOrdersItsChanges_data();
    void purgeOrdersItsChanges();
    void saveOrdersItsChanges();
    void purgeStoppedAtAnyFolderChange_data();
    void purgeStoppedAtAnyFolderChange();
    void recoveryTakesOnlyProvenBytes_data();
    void recoveryTakesOnlyProvenBytes();
    void saveTornByAPowerLoss_data();
    void saveTornByAPowerLoss();

private:
    QString folderPath() const { return dir->filePath(QStringLiteral("box")); }
    QString journalPath() const { return folderPath() + QStringLiteral(".quillon-journal"); }
    void addPurgeCases();

    std::unique_ptr<QTemporaryDir> dir;
};

void tst_DurableMove::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void tst_DurableMove::addPurgeCases()
{
    QTest::addColumn<QList<QByteArray>>("texts");
    QTest::addColumn<QList<int>>("removed");
    // Windows copied into the journal first, each twice as long as the one before.
    QTest::newRow("small gap") << textsOf(6000, 90, 100 * 1024) << QList<int> {0};
    // Windows no longer than the gap, in place.
    QTest::newRow("large gap") << textsOf(1200 * 1024, 12, 300 * 1024) << QList<int> {0};
    // A stretch longer than the buffer, recorded at once, synced every gap.
    QTest::newRow("large gap, a long stretch")
        << textsOf(1100 * 1024, 36, 300 * 1024) << QList<int> {0};
    // Windows over several runs, whose gaps grow.
    QTest::newRow("runs of small gaps")
        << textsOf(3000, 60, 150 * 1024) << QList<int> {0, 5, 20, 21, 40};
    QTest::newRow("runs, the first gap large")
        << textsOf(1100 * 1024, 20, 200 * 1024) << QList<int> {0, 3, 11};
}

void tst_DurableMove::purgeOrdersItsChanges_data()
{
    addPurgeCases();
}

// The journal is durable before the first folder byte changes; each record
// before its window moves; each window before the next record; the moved
// bytes and the cut's record before the cut; the cut before the journal
// goes; the directory after it. A window moves in place only where the gap
// is large; otherwise its copy is in the journal first.
void tst_DurableMove::purgeOrdersItsChanges()
{
    QFETCH(QList<QByteArray>, texts);
    QFETCH(QList<int>, removed);
    QVERIFY(writeBytes(folderPath(), folderOf(texts)));
    MBox box;
    QVERIFY(box.load(folderPath()));
    RecordingSeam seam(folderPath());
    {
        const ScopedWriteSeam inPlace(seam);
        QVERIFY(box.purge(entriesNumbered(box.entries(), removed)));
    }
    QCOMPARE(fileBytes(folderPath()), keptOf(texts, removed));
    QVERIFY(!QFile::exists(journalPath()));

    const QList<Change> &changes = seam.changes;
    qsizetype firstFolderChange = -1;
    for (qsizetype i = 0; i < changes.size(); ++i) {
        if (!changesFolder(changes.at(i)))
            continue;
        if (firstFolderChange < 0)
            firstFolderChange = i;
        // The journal's last write is durable.
        const qsizetype journalWrite
            = lastOf(changes, i, RecordingSeam::Journal, RecordingSeam::Write);
        QVERIFY(journalWrite >= 0);
        QVERIFY2(lastOf(changes, i, RecordingSeam::Journal, RecordingSeam::Sync) > journalWrite,
                 qPrintable(QStringLiteral("folder change %1 before its record is synced").arg(i)));
    }
    QVERIFY(firstFolderChange > 0);
    QVERIFY(lastOf(changes, firstFolderChange, RecordingSeam::Other, RecordingSeam::SyncDirectory)
            > lastOf(changes, firstFolderChange, RecordingSeam::Journal, RecordingSeam::Create));
    // No window moves in place over more than the purge's whole gap.
    const quint64 gap = quint64(folderOf(texts).size() - keptOf(texts, removed).size());
    for (qsizetype i = 0; i < changes.size(); ++i) {
        const Change &change = changes.at(i);
        if (change.blockRecord) {
            // The stretch before this record is durable.
            const qsizetype folderWrite
                = lastOf(changes, i, RecordingSeam::Folder, RecordingSeam::Write);
            QVERIFY2(folderWrite < 0
                         || lastOf(changes, i, RecordingSeam::Folder, RecordingSeam::Sync)
                             > folderWrite,
                     qPrintable(QStringLiteral("record %1 before the window is synced").arg(i)));
        }
        if (change.file != RecordingSeam::Folder || change.kind != RecordingSeam::Write
            || change.size == 1)
            continue;
        // A window longer than the gap lies copied in the journal, written
        // since the window before.
        bool copied = false;
        for (qsizetype j = i - 1; j >= 0 && !changesFolder(changes.at(j)); --j)
            copied = copied
                || (changes.at(j).file == RecordingSeam::Journal
                    && changes.at(j).kind == RecordingSeam::Write
                    && changes.at(j).size >= change.size);
        QVERIFY2(change.size <= gap || copied,
                 qPrintable(QStringLiteral("window %1 over its own source without a copy").arg(i)));
    }
    QVERIFY(std::any_of(changes.cbegin(), changes.cend(),
                        [](const Change &change) { return change.blockRecord; }));
    const qsizetype cut
        = lastOf(changes, changes.size(), RecordingSeam::Folder, RecordingSeam::Truncate);
    const qsizetype removal
        = lastOf(changes, changes.size(), RecordingSeam::Journal, RecordingSeam::Remove);
    QVERIFY(cut > 0 && removal > cut);
    QVERIFY(lastOf(changes, cut, RecordingSeam::Folder, RecordingSeam::Sync)
            > lastOf(changes, cut, RecordingSeam::Folder, RecordingSeam::Write));
    QVERIFY(lastOf(changes, removal, RecordingSeam::Folder, RecordingSeam::Sync) > cut);
    QCOMPARE(changes.constLast().kind, RecordingSeam::SyncDirectory);
}

// The journal's record is durable, header last, before the data goes out;
// the data before the journal goes; the directory after it.
void tst_DurableMove::saveOrdersItsChanges()
{
    const QList<QByteArray> texts = textsOf(500, 3, 2000);
    QVERIFY(writeBytes(folderPath(), folderOf(texts)));
    MBox box;
    QVERIFY(box.load(folderPath()));
    box.appendMessage(makeMessage(messageText(7, 30000)));
    RecordingSeam seam(folderPath());
    {
        const ScopedWriteSeam inPlace(seam);
        QVERIFY(box.save());
    }
    // Each change as its kind's letter and its file's.
    QStringList order;
    for (const Change &change : std::as_const(seam.changes))
        order.append(QString(QLatin1Char("WATSDCR"[change.kind]))
                     + QLatin1Char("FJO"[change.file]));
    // Made; its hashes, synced; its header, synced; its directory; the data,
    // synced; the journal gone; its directory.
    QCOMPARE(order.join(QLatin1Char(' ')), QStringLiteral("CJ WJ SJ WJ SJ DO AF SF RJ DO"));
    // The header, the last write to the journal, lies at its start.
    QCOMPARE(seam.changes.at(3).offset, quint64(0));
}

void tst_DurableMove::purgeStoppedAtAnyFolderChange_data()
{
    addPurgeCases();
}

// A purge stopped at each change of the folder in turn, with the stopped
// write torn in half, then a kill or a power loss: the next load finishes the
// purge, byte for byte. The power loss that takes the journal's unsynced
// writes and leaves the folder's is the one that made an earlier purge run
// its plan again over bytes that had moved.
void tst_DurableMove::purgeStoppedAtAnyFolderChange()
{
    QFETCH(QList<QByteArray>, texts);
    QFETCH(QList<int>, removed);
    const QByteArray original = folderOf(texts);
    const QByteArray kept = keptOf(texts, removed);
    for (Loss loss : {Loss::Kill, Loss::JournalUnsynced, Loss::AllUnsynced}) {
        bool stopped = true;
        for (int stopAt = 1; stopped; ++stopAt) {
            QVERIFY2(stopAt < 200, "the purge never ended");
            const QString at
                = QStringLiteral("loss %1, stopped at change %2").arg(int(loss)).arg(stopAt);
            QVERIFY(writeBytes(folderPath(), original));
            MBox box;
            QVERIFY(box.load(folderPath()));
            RecordingSeam seam(folderPath());
            seam.stopAt = stopAt;
            seam.tornBytes = 64 * 1024;
            {
                const ScopedWriteSeam inPlace(seam);
                // The folder stays open in the mailbox until it is used again.
                const bool purged = box.purge(entriesNumbered(box.entries(), removed));
                stopped = seam.stopped;
                QCOMPARE(purged, !stopped);
                if (stopped && loss != Loss::Kill) {
                    seam.loseUnsynced(RecordingSeam::Journal);
                    if (loss == Loss::AllUnsynced)
                        seam.loseUnsynced(RecordingSeam::Folder);
                }
            }
            MBox next;
            QVERIFY2(next.load(folderPath()), qPrintable(at + next.errorString()));
            QVERIFY2(fileBytes(folderPath()) == kept, qPrintable(at));
            QVERIFY2(!QFile::exists(journalPath()), qPrintable(at));
            QCOMPARE(next.entries().size(), texts.size() - removed.size());
        }
    }
}

void tst_DurableMove::recoveryTakesOnlyProvenBytes_data()
{
    QTest::addColumn<QList<QByteArray>>("texts");
    QTest::addColumn<int>("stopAt");
    QTest::addColumn<bool>("dropCopy");
    QTest::addColumn<bool>("finished");
    // The second window, moved in place: its source changed by another hand.
    QTest::newRow("in place, a source byte changed")
        << textsOf(1200 * 1024, 6, 300 * 1024) << 3 << false << false;
    // The first window, copied: the copy holds what the source no longer does.
    QTest::newRow("copied, a source byte changed")
        << textsOf(6000, 30, 100 * 1024) << 1 << false << true;
    QTest::newRow("copied, a source byte changed and the copy gone")
        << textsOf(6000, 30, 100 * 1024) << 1 << true << false;
}

// The window in flight is finished from the bytes that its record's hashes
// prove, wherever they lie: at the target, in the journal's copy, at the
// source. Where a unit is nowhere, the journal is not applied: every byte
// of the folder stays as it is, and so does the journal.
void tst_DurableMove::recoveryTakesOnlyProvenBytes()
{
    QFETCH(QList<QByteArray>, texts);
    QFETCH(int, stopAt);
    QFETCH(bool, dropCopy);
    QFETCH(bool, finished);
    const QByteArray original = folderOf(texts);
    QVERIFY(writeBytes(folderPath(), original));
    const qint64 gap = qint64(separator(0).size() + texts.first().size() + 1);
    MBox box;
    QVERIFY(box.load(folderPath()));
    RecordingSeam seam(folderPath());
    seam.stopAt = stopAt;
    {
        const ScopedWriteSeam inPlace(seam);
        QVERIFY(!box.purge({box.entries().constFirst()}));
    }
    QVERIFY(QFile::exists(journalPath()));
    if (dropCopy) {
        // The copy of the first window ends the journal.
        const qint64 window = qMin(qint64(BlockMover::firstStretchLimit), original.size() - gap);
        QFile journal(journalPath());
        QVERIFY(journal.resize(journal.size() - window));
    }
    QFile folder(folderPath());
    QVERIFY(folder.open(QIODevice::ReadWrite));
    // Inside the stopped window's source either way.
    QVERIFY(folder.seek(2 * gap + 100));
    QVERIFY(folder.putChar('#'));
    folder.close();
    const QByteArray damaged = fileBytes(folderPath());

    MBox next;
    QVERIFY(next.load(folderPath()));
    QCOMPARE(fileBytes(folderPath()), finished ? keptOf(texts, {0}) : damaged);
    QCOMPARE(QFile::exists(journalPath()), !finished);
}

void tst_DurableMove::saveTornByAPowerLoss_data()
{
    QTest::addColumn<QList<int>>("lostPages");
    QTest::addColumn<bool>("delivered");
    QTest::newRow("a page in the middle lost") << QList<int> {3} << false;
    QTest::newRow("the first page lost") << QList<int> {0} << false;
    QTest::newRow("every page lost, the size kept")
        << QList<int> {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12} << false;
    QTest::newRow("pages lost, then a delivery") << QList<int> {2, 5} << true;
}

// A power loss before a save's data is synced keeps the file's new size and
// any of its pages, the others read as zero bytes: the next load takes the
// save back whole and keeps what another program delivered after it.
void tst_DurableMove::saveTornByAPowerLoss()
{
    QFETCH(QList<int>, lostPages);
    QFETCH(bool, delivered);
    const QByteArray original = folderOf(textsOf(700, 4, 3000));
    QVERIFY(writeBytes(folderPath(), original));
    MBox box;
    QVERIFY(box.load(folderPath()));
    box.appendMessage(makeMessage(messageText(20, 20000)));
    box.appendMessage(makeMessage(messageText(21, 20000)));
    RecordingSeam seam(folderPath());
    // The folder's sync after the data went out.
    seam.stopAt = 2;
    {
        const ScopedWriteSeam inPlace(seam);
        QVERIFY(!box.save());
    }
    QVERIFY(QFile::exists(journalPath()));
    QByteArray torn = fileBytes(folderPath());
    QVERIFY(torn.size() > original.size() + 8 * 4096);
    const qsizetype firstPage = original.size() / 4096;
    for (int page : lostPages) {
        const qsizetype start = qMax(original.size(), (firstPage + page) * 4096);
        const qsizetype end = qMin(torn.size(), (firstPage + page + 1) * 4096);
        if (start < end)
            torn.replace(start, end - start, QByteArray(end - start, '\0'));
    }
    const QByteArray other = '\n' + separator(30) + messageText(30, 500) + '\n';
    if (delivered)
        torn += other;
    QVERIFY(writeBytes(folderPath(), torn));

    MBox next;
    QVERIFY2(next.load(folderPath()), qPrintable(next.errorString()));
    QCOMPARE(fileBytes(folderPath()), delivered ? original + other : original);
    QVERIFY(!QFile::exists(journalPath()));
}

QTEST_GUILESS_MAIN(tst_DurableMove)

#include "tst_durablemove.moc"
