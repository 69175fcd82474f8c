/*
 * Checks that a mailbox can load, read, append to, save and purge a folder whose offsets and sizes
 * do not fit in 32 bits. Before the tests run, init() has a SparseFolder write the file into a new
 * temporary directory and record the offsets and total size it produced. The tests then compare
 * what MBox reports with those records. separator() and messageText() supply both the bytes
 * written and the bytes expected, so the expected sizes follow from the same helpers. Where the
 * disk or file system cannot hold such a file cheaply, the tests are skipped.
 */
#include "testfiles.h"

#include <quillon/mbox.h>

#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace Quillon;

namespace {

using Entries = QList<MBoxEntry>;
using Moves = QList<QPair<MBoxEntry, MBoxEntry>>;

// The cast comes before the shift: shifting a 32-bit int by 32 would be undefined.
constexpr quint64 fourGiB = quint64(1) << 32;
// Where the first message after the hole begins: the hole alone is more than 4 GiB.
constexpr quint64 firstOffsetPastTheHole = fourGiB + 1000;

QByteArray separator(int number)
{
    // The number also serves as the last digit of the minute, so it must stay between 0 and 9; 3
    // gives 10:03:00. Each such line is 50 bytes long.
    return "From sender" + QByteArray::number(number) + "@example.org Mon Jan 05 10:0"
        + QByteArray::number(number) + ":00 2026\n";
}

QByteArray messageText(int number)
{
    const QByteArray id = QByteArray::number(number);
    return "Subject: message " + id + "\nFrom: sender" + id + "@example.org\n\nbody of message "
        + id + "\n";
}

QList<quint64> offsetsOf(const Entries &entries)
{
    QList<quint64> offsets;
    for (const MBoxEntry &entry : entries)
        offsets.append(entry.messageOffset());
    return offsets;
}

// A folder of a little over 4 GiB that takes almost no room: the first
// message's body is a hole (zero bytes, one long line), and three real
// messages follow it, all past 2^32.
class SparseFolder
{
public:
    explicit SparseFolder(const QString &path) : path(path) { }

    // Returns an empty string on success, otherwise the reason, which init() shows as its skip
    // message. Call it once per object, since offsets is appended to and not cleared.
    QString create()
    {
        QFile file(path);
        const QByteArray head = separator(0) + messageText(0);
        if (!file.open(QIODevice::WriteOnly) || file.write(head) != head.size())
            return QStringLiteral("cannot write ") + path;
        // The hole is one line of zero bytes, ended just before the next message.
        const qint64 holeEnd = qint64(firstOffsetPastTheHole) - 2;
        // Growing the file leaves the write position just behind the head, so the seek is needed
        // to put the tail after the hole.
        if (!file.resize(holeEnd) || !file.seek(holeEnd))
            return QStringLiteral("cannot make a hole in ") + path;
        // The first newline ends the line of zeros, the second is the blank line before the next
        // separator.
        QByteArray tail = "\n\n";
        for (int number = 1; number <= 3; ++number) {
            // The tail starts 2 bytes before firstOffsetPastTheHole, hence the - 2. With 50 bytes
            // of separator, 64 of text and one newline per message, the offsets are that constant
            // plus 0, 115 and 230.
            offsets.append(firstOffsetPastTheHole + quint64(tail.size()) - 2);
            tail += separator(number) + messageText(number) + '\n';
        }
        // The flush hands buffered bytes to the system, so that the stat() by name below sees
        // them.
        if (file.write(tail) != tail.size() || !file.flush())
            return QStringLiteral("cannot write past the hole in ") + path;
        size = quint64(file.size());
        struct stat info
        {
        };
        if (::stat(QFile::encodeName(path).constData(), &info) != 0)
            return QStringLiteral("cannot stat ") + path;
        // st_blocks counts units of 512 bytes whatever the block size of the file system. Holes
        // that were really filled would take over 4 GiB, far above this 64 MiB limit.
        if (quint64(info.st_blocks) * 512 > 64 * 1024 * 1024)
            return QStringLiteral("the file system does not keep holes: a sparse file of %1 "
                                  "bytes takes %2")
                .arg(size)
                .arg(quint64(info.st_blocks) * 512);
        return {};
    }

    const QString path;
    QList<quint64> offsets; // of the messages after the hole
    quint64 size = 0;
};

} // namespace

class tst_BigFiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void loadAndReadPastTheHole();
    void appendAndSavePastTheHole();
    void purgePastTheHole_data();
    void purgePastTheHole();

private:
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<SparseFolder> folder;
};

// Runs before each test function and each data row, so a save or purge never affects the folder of
// the next one. A skip here also keeps the test function itself from running.
void tst_BigFiles::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    const QStorageInfo storage(dir->path());
    if (storage.bytesAvailable() < 256 * 1024 * 1024)
        QSKIP("less than 256 MiB free for the sparse folder's few real blocks");
    folder = std::make_unique<SparseFolder>(dir->filePath(QStringLiteral("big")));
    const QString problem = folder->create();
    if (!problem.isEmpty())
        QSKIP(qPrintable(problem));
}

void tst_BigFiles::loadAndReadPastTheHole()
{
    MBox box;
    QVERIFY(box.load(folder->path));
    const Entries entries = box.entries();
    QCOMPARE(offsetsOf(entries), QList<quint64>({0}) + folder->offsets);
    // The size leaves out the separator line and the two newlines after the hole: 4294968296 - 50
    // - 2 = 4294968244, still 948 more than 2^32.
    QCOMPARE(entries.at(0).messageSize(),
             firstOffsetPastTheHole - quint64(separator(0).size()) - 2);
    QVERIFY(entries.at(0).messageSize() > fourGiB);
    for (int number = 1; number <= 3; ++number) {
        QCOMPARE(entries.at(number).separatorSize(), quint64(separator(number).size()));
        // The entry's size leaves out the newline that ends the text, while readRawMessage()
        // returns the text with it: 63 against 64 bytes.
        QCOMPARE(entries.at(number).messageSize(), quint64(messageText(number).size() - 1));
        QCOMPARE(box.readRawMessage(entries.at(number)), messageText(number));
        QCOMPARE(box.readMessageHeaders(entries.at(number)),
                 separator(number) + "Subject: message " + QByteArray::number(number)
                     + "\nFrom: sender" + QByteArray::number(number) + "@example.org\n");
    }
    // Only the headers of this message are read, as its whole text would bring more than 4 GiB
    // into memory.
    QCOMPARE(box.readMessageHeaders(entries.at(0)),
             separator(0) + "Subject: message 0\nFrom: sender0@example.org\n");
    QCOMPARE(box.readMessage(entries.at(3))->encodedContent(), messageText(3));
}

void tst_BigFiles::appendAndSavePastTheHole()
{
    MBox box;
    QVERIFY(box.load(folder->path));
    const MBoxEntry appended = box.appendMessage(makeMessage(messageText(4)));
    // One newline goes between the old end of the file and the new separator line, so the entry
    // starts at size + 1.
    QCOMPARE(appended.messageOffset(), folder->size + 1);
    QCOMPARE(box.readRawMessage(appended), messageText(4));
    QVERIFY(box.save());
    QCOMPARE(box.readRawMessage(appended), messageText(4));
    // That added newline now stands before the new separator, so the newline that used to end the
    // file counts as part of message 3.
    QCOMPARE(box.readRawMessage(box.entries().at(3)), messageText(3) + '\n');

    MBox reloaded;
    QVERIFY(reloaded.load(folder->path));
    QCOMPARE(offsetsOf(reloaded.entries()),
             QList<quint64>({0}) + folder->offsets + QList<quint64>({appended.messageOffset()}));
    QCOMPARE(reloaded.readRawMessage(reloaded.entries().constLast()), messageText(4));
}

// Row 1 keeps the hole and moves later messages by only 115 bytes; row 0 removes the hole and
// moves them by 4294968296. The number is an index into the entries as loaded.
void tst_BigFiles::purgePastTheHole_data()
{
    QTest::addColumn<int>("purged");
    QTest::newRow("the first message past the hole") << 1;
    QTest::newRow("the message with the hole") << 0;
}

// Purging moves the messages after the purged one down, by about 4 GiB when
// the hole goes; a message appended before the purge follows the new end.
void tst_BigFiles::purgePastTheHole()
{
    QFETCH(int, purged);
    MBox box;
    QVERIFY(box.load(folder->path));
    const Entries entries = box.entries();
    const MBoxEntry appended = box.appendMessage(makeMessage(messageText(4)));
    QVERIFY(box.save());

    Moves moves;
    QVERIFY(box.purge({entries.at(purged)}, &moves));
    // A purged message takes up everything from its own separator to the next one, blank line
    // included.
    const quint64 removed
        = entries.at(purged + 1).messageOffset() - entries.at(purged).messageOffset();
    QList<quint64> movedFrom = offsetsOf(entries).mid(purged + 1);
    movedFrom.append(appended.messageOffset());
    QCOMPARE(moves.size(), movedFrom.size());
    for (qsizetype i = 0; i < moves.size(); ++i) {
        QCOMPARE(moves.at(i).first.messageOffset(), movedFrom.at(i));
        QCOMPARE(moves.at(i).second.messageOffset(), movedFrom.at(i) - removed);
    }
    // The 2 are the newlines before and after the appended message. Only the length of
    // separator(4) matters here, not its date. Without the hole, 345 + 114 + 2 = 461 bytes remain.
    QCOMPARE(quint64(QFileInfo(folder->path).size()),
             folder->size + quint64(separator(4).size() + messageText(4).size()) + 2 - removed);

    MBox reloaded;
    QVERIFY(reloaded.load(folder->path));
    QCOMPARE(offsetsOf(reloaded.entries()), offsetsOf(box.entries()));
    QList<QByteArray> expected;
    for (int number = 1; number <= 4; ++number) {
        // Message 3 carries the extra newline gained when message 4 was appended behind it.
        if (number != purged)
            expected.append(messageText(number) + (number == 3 ? "\n" : ""));
    }
    QList<QByteArray> texts;
    // When the message with the hole is still there, it is skipped so that its 4 GiB are not read.
    for (const MBoxEntry &entry : reloaded.entries().mid(purged == 0 ? 0 : 1))
        texts.append(reloaded.readRawMessage(entry));
    QCOMPARE(texts, expected);
}

QTEST_GUILESS_MAIN(tst_BigFiles)
#include "tst_bigfiles.moc"
