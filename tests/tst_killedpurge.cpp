// A purge and the programs that deliver mail beside it: a purge stopped at
// each of its changes to the files (tests/writerecorder.h), then another
// program's delivery (Python's mailbox with its lock, a shell's >>), then
// our next load in another process; and a purge
// during which a writer that takes no lock appends. Python's mailbox, as the
// independent reader, checks that every message is there once and whole.

#include "folderbytes.h"
#include "helperprocess.h"
#include "logcapture.h"
#include "pythonpeer.h"
#include "testfiles.h"
#include "writerecorder.h"
#include "writertext.h"

#include "contenthash_p.h"
#include "folderstate_p.h"
#include "journal_p.h"

#include <quillon/mbox.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>

using namespace Quillon;

namespace {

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

// Messages of a folder: their bytes one after the other, and their texts.
struct Messages
{
    QByteArray bytes;
    ExpectedTexts texts;

    void add(const QByteArray &stored, const QByteArray &text)
    {
        bytes += stored;
        texts.insert(subjectOf(text), text);
    }
};

// What a purge of the first message, or of every every-th one from the
// first on, leaves; with purged false, every message.
Messages messagesLeft(const Folder &folder, int every, bool purged = true)
{
    Messages left;
    for (qsizetype i = 0; i < folder.stored.size(); ++i) {
        if (!purged || (i > 0 && (every == 0 || i % every != 0)))
            left.add(folder.stored.at(i), folder.texts.at(i));
    }
    return left;
}

// These checks take a text and any one byte after it as whole; the other
// fault tests also ask that byte to be a line feed.
constexpr LastLineFeed lastLineFeed = LastLineFeed::Optional;

// Empty when the reading holds every expected text once and whole and
// nothing else; otherwise what is wrong.
QString mismatch(const PythonReading &reading, const ExpectedTexts &expected)
{
    if (!reading.read)
        return QStringLiteral("Python's mailbox cannot read the folder");
    QStringList wrong;
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const int count = reading.whole.value(it.key());
        if (count != 1)
            wrong.append(
                QStringLiteral("%1 found %2 times").arg(QString::fromLatin1(it.key())).arg(count));
    }
    for (auto it = reading.whole.cbegin(); it != reading.whole.cend(); ++it) {
        if (!expected.contains(it.key()))
            wrong.append(QStringLiteral("%1 should be gone").arg(QString::fromLatin1(it.key())));
    }
    for (const QByteArray &text : reading.foreign)
        wrong.append(QStringLiteral("torn or unknown: ") + QString::fromLatin1(text));
    return wrong.join(QStringLiteral("; "));
}

// How another program delivers a message.
enum class Delivery : char { Python = 'p', Shell = 's' };

QString toolPath()
{
    return QStringLiteral(MBOX_TOOL_PATH);
}

// Whether mbox-tool lists the folder read-only without changing it.
bool listsReadOnly(const QString &folder)
{
    const QByteArray before = fileBytes(folder);
    QProcess tool;
    tool.start(toolPath(), {"list", "--read-only", folder});
    return tool.waitForFinished(60000) && tool.exitCode() == 0
        && !tool.readAllStandardOutput().isEmpty() && fileBytes(folder) == before;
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

// Purges every every-th message from the first on, in this process.
bool purgeEvery(const QString &folder, int every)
{
    MBox box;
    if (!box.load(folder))
        return false;
    QList<MBoxEntry> named;
    for (qsizetype i = 0; i < box.entries().size(); i += every)
        named.append(box.entries().at(i));
    return box.purge(named);
}

} // namespace

class tst_KilledPurge : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void deliveryAfterAKilledPurge_data();
    void deliveryAfterAKilledPurge();
    void deliveryAfterAPurgeKilledAtItsCut_data();
    void deliveryAfterAPurgeKilledAtItsCut();
    void appendsDuringAPurgeAreKept_data();
    void appendsDuringAPurgeAreKept();
    void journalCountsBeyondTheFiles_data();
    void journalCountsBeyondTheFiles();

private:
    QString path(const QString &name) const { return dir->filePath(name); }
    bool deliver(Delivery delivery, int number, Messages &delivered);

    std::unique_ptr<QTemporaryDir> dir;
};

void tst_KilledPurge::initTestCase()
{
    QVERIFY2(QFileInfo(helperPath()).isExecutable(), qPrintable(helperPath()));
}

void tst_KilledPurge::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

// Delivers message "delivered N" to path("box") as another program would
// and adds it to delivered, with the bytes it appended.
// Python's mailbox writes its own separator line, the shell's >> a line feed
// and a separator line before the text.
bool tst_KilledPurge::deliver(Delivery delivery, int number, Messages &delivered)
{
    const QByteArray text = writerText("delivered", number, 3000 + number * 1000);
    const QString file = path(QStringLiteral("delivered%1").arg(number));
    const qint64 sizeBefore = QFileInfo(path("box")).size();
    QProcess program;
    if (delivery == Delivery::Python) {
        if (!writeBytes(file, text))
            return false;
        program.start(pythonPath(), {"-c", pythonWriter(), path("box"), file});
    } else {
        if (!writeBytes(file, "\nFrom deliverer@example.org Mon Jan 05 11:00:00 2026\n" + text))
            return false;
        program.start("sh", {"-c", R"(cat "$1" >> "$2")", "sh", file, path("box")});
    }
    if (!program.waitForFinished(60000) || program.exitCode() != 0)
        return false;
    delivered.add(fileBytes(path("box")).mid(sizeBefore), text);
    return true;
}

void tst_KilledPurge::deliveryAfterAKilledPurge_data()
{
    QTest::addColumn<QByteArray>("deliveries");

    QTest::newRow("Python's mailbox") << QByteArray("p");
    QTest::newRow("a shell's >>") << QByteArray("s");
    // A load between the two deliveries is killed while it finishes the purge.
    QTest::newRow("Python's mailbox, a killed load, then a shell's >>") << QByteArray("ps");
    QTest::newRow("a shell's >>, a killed load, then Python's mailbox") << QByteArray("sp");
}

// A purge of every fourth message, stopped after each of its changes and
// inside each long write at a page boundary, then one or two deliveries by other programs (with a
// load stopped between them): the next load, in another process, leaves the
// folder byte for byte as the messages the purge kept (or, when the stop
// came before its journal was on disk, all there were) followed by what each
// delivery appended, and Python's mailbox finds each message there once and
// whole. Before that load, half purged as it may be, mbox-tool lists the
// folder read-only.
void tst_KilledPurge::deliveryAfterAKilledPurge()
{
    QFETCH(QByteArray, deliveries);
    if (pythonPath().isEmpty())
        QSKIP("python3 with its mailbox module is not installed");
    constexpr int every = 4;
    const Folder folder
        = folderOf(16, [](int i) { return qsizetype(4 * 1024 + (i * 37 % 11) * 1024); });
    const Messages kept = messagesLeft(folder, every);
    const QString journal = path("box") + QStringLiteral(".quillon-journal");

    QVERIFY(writeBytes(path("box"), folder.bytes));
    const QList<WriteOp> ops = recordedOps([&] { return purgeEvery(path("box"), every); });
    QCOMPARE(fileBytes(path("box")), kept.bytes);
    const QList<StopPoint> points = stopPointsOf(ops);

    int halfPurged = 0;
    int leftWhole = 0;
    for (qsizetype run = 0; run < points.size(); ++run) {
        QFile::remove(journal);
        QVERIFY(writeBytes(path("box"), folder.bytes));
        QCOMPARE(runStopped(points.at(run), [&] { return purgeEvery(path("box"), every); }),
                 ChildEnd::Stopped);
        if (QFile::exists(journal) && fileBytes(path("box")) != folder.bytes)
            ++halfPurged;
        QVERIFY2(listsReadOnly(path("box")), "mbox-tool list --read-only fails after the kill");
        Messages delivered;
        for (qsizetype i = 0; i < deliveries.size(); ++i) {
            // The load between stops at one of its first changes, or finishes first.
            if (i > 0)
                QVERIFY(runStopped({int(run % 5) + 1},
                                   [&] {
                                       MBox box;
                                       return box.load(path("box"));
                                   })
                        != ChildEnd::Failed);
            QVERIFY(deliver(Delivery(deliveries.at(i)), int(i), delivered));
        }

        const HelperRun load = runHelper({"load", path("box")});
        const QString log = load.log.join(u'\n');
        QVERIFY(load.succeeded());
        QVERIFY2(load.results.value("loaded") == 1, qPrintable(log));
        QVERIFY2(!QFile::exists(journal), qPrintable(log));
        const QByteArray after = fileBytes(path("box"));
        const bool purged = after == kept.bytes + delivered.bytes;
        QVERIFY2(purged || after == folder.bytes + delivered.bytes,
                 qPrintable(QStringLiteral("stopped at change %1 of %2: %3")
                                .arg(points.at(run).ops)
                                .arg(ops.size())
                                .arg(log)));
        leftWhole += purged ? 0 : 1;
        ExpectedTexts expected = messagesLeft(folder, every, purged).texts;
        expected.insert(delivered.texts);
        QCOMPARE(load.results.value("entries"), expected.size());
        // Python's reading, slow to start, after every fourth stop and the last.
        if (run % 4 == 0 || run + 1 == points.size()) {
            ExpectedTexts known = messagesLeft(folder, every, false).texts;
            known.insert(delivered.texts);
            const QString wrong
                = mismatch(readWithPython(path("box"), known, lastLineFeed), expected);
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        }
    }
    qInfo("purge of %lld changes; of %lld stops: delivered to a half-purged folder %d, left as "
          "it was %d",
          qint64(ops.size()), qint64(points.size()), halfPurged, leftWhole);
}

void tst_KilledPurge::deliveryAfterAPurgeKilledAtItsCut_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<QByteArray>("deliveries");

    QTest::newRow("the mark written, then a shell's >>") << "marked" << QByteArray("s");
    QTest::newRow("the cut recorded, then a shell's >>") << "recorded" << QByteArray("s");
    QTest::newRow("the cut recorded, then Python's mailbox") << "recorded" << QByteArray("p");
    QTest::newRow("cut, the journal left") << "cut" << QByteArray();
    QTest::newRow("cut, the journal left, then a shell's >>") << "cut" << QByteArray("s");
    QTest::newRow("cut, the journal left, then Python's mailbox") << "cut" << QByteArray("p");
}

// A purge of the first of equal messages killed at each step of its end,
// then another program's delivery: a file that was not cut and one that was
// cut and then delivered to may have any size, and where the cut goes, the
// uncut file holds the last message's separator line. The next load leaves
// the folder byte for byte as the messages the purge kept followed by the
// delivery.
void tst_KilledPurge::deliveryAfterAPurgeKilledAtItsCut()
{
    QFETCH(QString, step);
    QFETCH(QByteArray, deliveries);
    if (deliveries.contains(char(Delivery::Python)) && pythonPath().isEmpty())
        QSKIP("python3 with its mailbox module is not installed");
    // Their numbers of one digit: every message is as long as the first.
    const Folder folder = folderOf(9, [](int) { return qsizetype(64 * 1024); });
    QCOMPARE(folder.stored.first().size(), folder.stored.last().size());
    const Messages kept = messagesLeft(folder, 0);
    const QString journal = path("box") + QStringLiteral(".quillon-journal");
    QVERIFY(writeBytes(path("box"), folder.bytes));

    QVERIFY(!runHelper({"purge-killed", path("box"), "0", step}).succeeded());
    QVERIFY(QFile::exists(journal));
    const QByteArray killed = fileBytes(path("box"));
    QVERIFY(step == QLatin1String("cut") ? killed == kept.bytes
                                         : killed.size() == folder.bytes.size());
    QVERIFY(listsReadOnly(path("box")));
    Messages delivered;
    for (qsizetype i = 0; i < deliveries.size(); ++i)
        QVERIFY(deliver(Delivery(deliveries.at(i)), int(i), delivered));

    const HelperRun load = runHelper({"load", path("box")});
    const QString log = load.log.join(u'\n');
    QVERIFY(load.succeeded());
    QVERIFY2(load.results.value("loaded") == 1, qPrintable(log));
    QVERIFY2(!QFile::exists(journal), qPrintable(log));
    QVERIFY2(fileBytes(path("box")) == kept.bytes + delivered.bytes, qPrintable(log));
    QCOMPARE(load.results.value("entries"), kept.texts.size() + deliveries.size());
}

void tst_KilledPurge::appendsDuringAPurgeAreKept_data()
{
    QTest::addColumn<int>("every");

    QTest::newRow("the first message") << 0;
    QTest::newRow("every fourth message") << 4;
}

// A shell loop appends messages with cat >>, taking no lock, while a purge
// of a large folder moves its messages and until just before its last look
// at the file's size: the folder ends as the messages the purge kept
// followed by everything appended, in order, and Python's mailbox finds each
// message there once and whole.
void tst_KilledPurge::appendsDuringAPurgeAreKept()
{
    QFETCH(int, every);
    if (pythonPath().isEmpty())
        QSKIP("python3 with its mailbox module is not installed");
    const Folder folder
        = folderOf(64, [](int i) { return qsizetype(512 * 1024 + (i * 37 % 11) * 16 * 1024); });
    QVERIFY(writeBytes(path("box"), folder.bytes));
    Messages expected = messagesLeft(folder, every);
    QStringList arguments {"purge-appending", path("box"), QString::number(every)};
    for (int number = 0; number < 40; ++number) {
        const QByteArray text = writerText("appended", number, 2000 + number * 100);
        const QByteArray stored = "\nFrom appender@example.org Mon Jan 05 12:00:00 2026\n" + text;
        const QString file = path(QStringLiteral("appended%1").arg(number));
        QVERIFY(writeBytes(file, stored));
        expected.add(stored, text);
        arguments.append(file);
    }

    const HelperRun purge = runHelper(arguments);
    QVERIFY(purge.succeeded());
    QCOMPARE(purge.results.value("purged"), 1);
    QCOMPARE(purge.results.value("appenderExit", -1), 0);
    // The appends came while the purge went on, and it moved them down.
    QVERIFY(std::any_of(purge.log.cbegin(), purge.log.cend(), [](const QString &line) {
        return line.contains(QStringLiteral("by another program down to"));
    }));
    QVERIFY(fileBytes(path("box")) == expected.bytes);
    ExpectedTexts known = messagesLeft(folder, every, false).texts;
    known.insert(expected.texts);
    const QString wrong
        = mismatch(readWithPython(path("box"), known, lastLineFeed), expected.texts);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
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
        return line.contains(QStringLiteral("cannot be finished"));
    }));
}

QTEST_GUILESS_MAIN(tst_KilledPurge)
#include "tst_killedpurge.moc"
