// What a mailbox knows of its folder after a change it did not see coming:
// another program cut the file before a save, or a purge stopped halfway.
// The list must then name only what the file holds, or nothing.

#include "testfiles.h"
#include "writeseam_p.h"

#include <quillon/mbox.h>

#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <sys/stat.h>

using namespace Quillon;

namespace {

QByteArray separatorLine(int number)
{
    return QByteArrayLiteral("From sender") + QByteArray::number(number)
        + QByteArrayLiteral("@example.org Mon Jan 05 10:00:00 2026\n");
}

// A message of about size bytes with its separator line, ending in an empty line.
QByteArray storedMessage(int number, int size)
{
    QByteArray message
        = separatorLine(number) + "Subject: message " + QByteArray::number(number) + "\n\n";
    while (message.size() < size)
        message += "line " + QByteArray::number(number) + " of the message body\n";
    return message + '\n';
}

QList<quint64> offsetsOf(const QList<MBoxEntry> &entries)
{
    QList<quint64> offsets;
    for (const MBoxEntry &entry : entries)
        offsets.append(entry.messageOffset());
    return offsets;
}

quint64 inodeOf(int fd)
{
    struct stat status
    {
    };
    return ::fstat(fd, &status) == 0 ? quint64(status.st_ino) : 0;
}

// Writes half of the first write into one file and fails it, and every
// later one, as a disk that fills up in the middle of a purge.
class FailingFolderWrites : public WriteSeam
{
public:
    explicit FailingFolderWrites(quint64 folderInode) : folderInode(folderInode) { }

    bool write(int fd, const char *data, quint64 size, quint64 offset) override
    {
        if (inodeOf(fd) != folderInode)
            return WriteSeam::write(fd, data, size, offset);
        if (folderWrites++ == 0 && !WriteSeam::write(fd, data, size / 2, offset))
            return false;
        errno = ENOSPC;
        return false;
    }

    int folderWrites = 0;

private:
    const quint64 folderInode;
};

} // namespace

class tst_FolderSnapshot : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void saveOverAFileCutSinceTheLoad_data();
    void saveOverAFileCutSinceTheLoad();
    void purgeStoppedHalfwayLeavesNoEntries();

private:
    std::unique_ptr<QTemporaryDir> dir;
    QString path(const QString &name) const { return dir->filePath(name); }
};

void tst_FolderSnapshot::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void tst_FolderSnapshot::saveOverAFileCutSinceTheLoad_data()
{
    QTest::addColumn<int>("kept"); // how many messages of the load the cut leaves
    QTest::newRow("emptied") << 0;
    QTest::newRow("cut before the second message") << 1;
    QTest::newRow("cut before the third message") << 2;
}

// Another program cuts the file between the load and a save. The save writes
// at the file's real end; entries of the load past that end would name the
// saved bytes, or nothing. The list afterwards is what a new load finds, and
// a purge of the saved message leaves the messages the cut kept.
void tst_FolderSnapshot::saveOverAFileCutSinceTheLoad()
{
    QFETCH(int, kept);
    QByteArray folder;
    for (int i = 0; i < 4; ++i)
        folder += storedMessage(i, 300 + 40 * i);
    QVERIFY(writeBytes(path("box"), folder));
    MBox box;
    QVERIFY(box.load(path("box")));
    QCOMPARE(box.entries().size(), 4);
    const QByteArray ours = storedMessage(9, 200);
    QVERIFY(box.appendStoredMessage(ours.chopped(1)).isValid());

    const qint64 cut = kept == 0 ? 0 : qint64(box.entries().at(kept).messageOffset());
    QVERIFY(QFile::resize(path("box"), cut));
    QVERIFY2(box.save(), qPrintable(box.errorString()));

    MBox reloaded;
    QVERIFY(reloaded.load(path("box")));
    QCOMPARE(reloaded.entries().size(), kept + 1);
    QCOMPARE(offsetsOf(box.entries()), offsetsOf(reloaded.entries()));
    for (const MBoxEntry &entry : box.entries())
        QCOMPARE(box.readStoredMessage(entry), reloaded.readStoredMessage(entry));
    QCOMPARE(box.readStoredMessage(box.entries().constLast()), ours.chopped(1));

    QVERIFY2(box.purge({box.entries().constLast()}), qPrintable(box.errorString()));
    QVERIFY(fileBytes(path("box")).startsWith(folder.first(cut)));
    QVERIFY(reloaded.load(path("box")));
    QCOMPARE(reloaded.entries().size(), kept);
    QCOMPARE(offsetsOf(box.entries()), offsetsOf(reloaded.entries()));
}

// A purge that fails once it has begun moving leaves the folder half moved:
// the entries name the old places, so the mailbox drops them and refuses to
// lock, save or purge by them until a new load, which finishes the purge
// from its journal.
void tst_FolderSnapshot::purgeStoppedHalfwayLeavesNoEntries()
{
    QByteArray folder = storedMessage(0, 120);
    for (int i = 1; i < 12; ++i)
        folder += storedMessage(i, 900);
    QVERIFY(writeBytes(path("box"), folder));
    MBox box;
    QVERIFY(box.load(path("box")));
    const QList<MBoxEntry> loaded = box.entries();
    QCOMPARE(loaded.size(), 12);
    QVERIFY(box.appendStoredMessage(storedMessage(20, 100).chopped(1)).isValid());

    QFile look(path("box"));
    QVERIFY(look.open(QIODevice::ReadOnly));
    FailingFolderWrites seam(inodeOf(look.handle()));
    {
        const ScopedWriteSeam inPlace(seam);
        QVERIFY(!box.purge({loaded.first()}));
    }
    QVERIFY2(seam.folderWrites > 0, "the purge failed before it began moving");
    QVERIFY(fileBytes(path("box")) != folder);
    QCOMPARE(box.error(), MBox::WriteError);
    QVERIFY(box.entries().isEmpty());

    const QString stopped = QStringLiteral("a purge stopped halfway; load the folder again");
    QVERIFY(!box.lock());
    QCOMPARE(box.error(), MBox::NoFolderError);
    QVERIFY2(box.errorString().endsWith(stopped), qPrintable(box.errorString()));
    QVERIFY(!box.save());
    QCOMPARE(box.error(), MBox::NoFolderError);
    QVERIFY(box.errorString().endsWith(stopped));
    QVERIFY(!box.purge({loaded.at(1)}));
    QCOMPARE(box.error(), MBox::NoFolderError);
    QVERIFY(box.errorString().endsWith(stopped));
    QVERIFY(box.readRawMessage(loaded.at(1)).isEmpty());
    QCOMPARE(box.error(), MBox::NoFolderError);

    // The next load finishes the purge and lists what it left.
    QVERIFY2(box.load(path("box")), qPrintable(box.errorString()));
    const QByteArray purged = folder.sliced(qsizetype(loaded.at(1).messageOffset()));
    QCOMPARE(fileBytes(path("box")), purged);
    QCOMPARE(box.entries().size(), 11);
    QCOMPARE(box.readStoredMessage(box.entries().first()), storedMessage(1, 900).chopped(1));
}

QTEST_GUILESS_MAIN(tst_FolderSnapshot)
#include "tst_foldersnapshot.moc"
