// A purge's journal and what may have happened to the folder since: a
// journal whose header counts more than the files can hold is no purge's.

#include "logcapture.h"
#include "testfiles.h"
#include "writertext.h"

#include "contenthash_p.h"
#include "folderstate_p.h"
#include "journal_p.h"

#include <quillon/mbox.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>

using namespace Quillon;

namespace {

QByteArray separator(int number)
{
    return "From sender" + QByteArray::number(number)
        + "@example.org Mon Jan 05 10:" + QByteArray::number(10 + number % 50) + ":00 2026\n";
}

// The folder as this library writes it, every message's lines naming it.
struct Folder
{
    QByteArray bytes;
    QList<QByteArray> stored; // each message's bytes, in file order
    QList<QByteArray> texts;
};

Folder folderOf(int count, qsizetype (*sizeOf)(int))
{
    Folder folder;
    for (int i = 0; i < count; ++i) {
        folder.texts.append(writerText("message", i, sizeOf(i)));
        folder.stored.append(separator(i) + folder.texts.last() + '\n');
        folder.bytes += folder.stored.last();
    }
    return folder;
}

// The journal's header: magic, then words of kind, device, inode, size
// before, size after, seed, run count, hash of the runs, hash of it all.
constexpr qsizetype headerSize = 8 + 9 * 8;
constexpr quint64 journalPageSize = 4096;
// The seed of the hashes that guard the journal's own records.
constexpr quint64 journalRecordSeed = 0x6A6F75726E616CULL;

void setHeaderWord(QByteArray &header, int word, quint64 value)
{
    qToLittleEndian(value, header.data() + 8 + word * 8);
}

// Gives the journal's header another run count, hashed as a purge writes it.
bool rewriteHeader(const QString &journal, quint64 runCount)
{
    QFile file(journal);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray header = file.read(headerSize);
    if (header.size() != headerSize)
        return false;
    setHeaderWord(header, 6, runCount);
    setHeaderWord(header, 8, contentHash(header.constData(), headerSize - 8, journalRecordSeed));
    return file.seek(0) && file.write(header) == headerSize;
}

} // namespace

class tst_KilledPurge : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void journalCountsBeyondTheFiles_data();
    void journalCountsBeyondTheFiles();

private:
    QString path(const QString &name) const { return dir->filePath(name); }

    std::unique_ptr<QTemporaryDir> dir;
};

void tst_KilledPurge::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void tst_KilledPurge::journalCountsBeyondTheFiles_data()
{
    QTest::addColumn<quint64>("runCount"); // 0: one more than the folder has bytes
    QTest::addColumn<bool>("sparseJournal"); // long enough to hold them, all zeros
    QTest::addColumn<quint64>("folderHole"); // zero bytes after the folder's messages

    QTest::newRow("more runs than the journal holds") << (quint64(1) << 31) << false << quint64(0);
    QTest::newRow("more runs than the folder has bytes") << quint64(0) << true << quint64(0);
    QTest::newRow("2^31 runs in a sparse journal beside a sparse folder")
        << (quint64(1) << 31) << true << (quint64(1) << 31);
}

// A journal whose header counts more runs than the journal or the folder can
// hold, or a journal long enough that holds no runs, is no purge's journal:
// the load neither allocates for its count nor applies it, and reads the
// folder as it is; the journal stays for mbox-tool check to report.
void tst_KilledPurge::journalCountsBeyondTheFiles()
{
    QFETCH(quint64, runCount);
    QFETCH(bool, sparseJournal);
    QFETCH(quint64, folderHole);
    const QByteArray head = folderOf(4, [](int) { return qsizetype(300); }).bytes;
    {
        QFile file(path("box"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(head), head.size());
        QVERIFY(file.resize(head.size() + qint64(folderHole)));
    }
    const quint64 folderSize = quint64(head.size()) + folderHole;
    if (runCount == 0)
        runCount = folderSize + 1;
    const quint64 firstSize = quint64(head.indexOf("\nFrom ", 1) + 1);
    const QString journal = path("box") + QStringLiteral(".quillon-journal");
    {
        // As a purge of the first message writes it, before its header counts more.
        QFile file(path("box"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        Journal written(path("box"));
        QVERIFY(written.beginPurge(FolderState::of(file.handle()), folderSize - firstSize, 7,
                                   {{0, firstSize, folderSize - firstSize}}));
    }
    QVERIFY(rewriteHeader(journal, runCount));
    if (sparseJournal)
        QVERIFY(QFile::resize(journal, qint64(journalPageSize + runCount * 24 + 65536)));

    LogCapture log;
    MBox box;
    QVERIFY(box.load(path("box")));
    QCOMPARE(box.entries().size(), 4);
    QVERIFY(QFile::exists(journal));
    QCOMPARE(quint64(QFileInfo(path("box")).size()), folderSize);
    QFile file(path("box"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.read(head.size()), head);
    QVERIFY(std::any_of(log.messages.cbegin(), log.messages.cend(), [](const QString &line) {
        return line.contains(QStringLiteral("not applied"));
    }));
}

QTEST_GUILESS_MAIN(tst_KilledPurge)
#include "tst_killedpurge.moc"
