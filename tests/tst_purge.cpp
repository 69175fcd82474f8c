/*
 * Runs MBox::purge against folders built from known byte blocks and compares the file, the entry
 * list, the reported moves and the log with results worked out here without the library. Most
 * tests write a file named box, load it, name entries by index or bare offset, purge, and then
 * often load the file again to see it as another reader would. Folder and ExpectedPurge supply the
 * expected bytes and offsets, and init() gives each test row its own directory. The memory and
 * descriptor limits are set in a forked child, which reports by exit code. A seeded random run
 * keeps a model of the messages beside the mailbox and compares the two after each round.
 */
#include "logcapture.h"
#include "testfiles.h"

#include <quillon/mbox.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <array>
#include <cstdlib>

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer by a predefined macro, clang through __has_feature. The second
// test is nested because a compiler without __has_feature could not parse the call, even behind a
// defined() in the same condition. purgeUnderTightLimits() skips itself when this is set.
#define QUILLON_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLON_ADDRESS_SANITIZER 1
#endif
#endif

using namespace Quillon;

using MovedEntries = QList<QPair<MBoxEntry, MBoxEntry>>;
// Lets a test table hold the error code: addColumn and QFETCH store their values by meta type.
Q_DECLARE_METATYPE(Quillon::MBox::Error)

namespace {

// The five separator lines have different senders and dates but the same length, 44 bytes, so a
// block that ends up under the wrong separator shows in a comparison of bytes, though not in one
// of sizes.
const QByteArray sepP = "From p@example.org Mon Jan 05 10:00:00 2026\n";
const QByteArray sepQ = "From q@example.org Tue Jan 06 11:30:00 2026\n";
const QByteArray sepR = "From r@example.org Wed Jan 07 12:45:00 2026\n";
const QByteArray sepS = "From s@example.org Thu Jan 08 13:15:00 2026\n";
const QByteArray sepT = "From t@example.org Fri Jan 09 14:05:00 2026\n";

// A message as this library writes it: separator line, text, one empty line.
QByteArray stored(const QByteArray &separator, const QByteArray &text)
{
    return separator + text + "\n";
}

// With their separators and closing empty lines the blocks are 63, 82, 78, 64 and 63 bytes long.
// In a folder of all five they begin at 0, 63, 145, 223 and 287, and the file ends at 350.
const QByteArray blockP = stored(sepP, "Subject: p\n\nfirst\n");
const QByteArray blockQ = stored(sepQ, "Subject: q\n\n>From the second, quoted\n");
const QByteArray blockR = stored(sepR, "Subject: r\n\nthird\nwith two lines\n");
const QByteArray blockS = stored(sepS, "Subject: s\n\nfourth\n");
const QByteArray blockT = stored(sepT, "Subject: t\n\nfifth\n");

// A sentinel that a purge which must not touch the list of moves leaves in place.
const MovedEntries untouchedMoves {{MBoxEntry(7), MBoxEntry(8)}};

// Compared as the whole list of captured messages, so a change of this text in the library, or one
// more debug message during a purge, fails purgeFileMessages().
const QString completedMessage
    = QStringLiteral("Purge completed successfully, unlocking the file.");

// The entries of a table row: those at the named indexes, then offset-only
// entries for the stray offsets, which name no message.
QList<MBoxEntry> entriesToPurge(const QList<MBoxEntry> &entries, const QList<int> &named,
                                const QList<quint64> &strays)
{
    // Order and duplicates are kept as the row gives them, since rows name messages backwards or
    // twice on purpose. An index must be valid for entries; at() does not allow one past the end.
    QList<MBoxEntry> deleted;
    for (int index : named)
        deleted.append(entries.at(index));
    for (quint64 offset : strays)
        deleted.append(MBoxEntry(offset));
    return deleted;
}

QList<quint64> offsetsOf(const QList<MBoxEntry> &entries)
{
    // Reduces entries to plain numbers, which compare without regard to sizes and print readably
    // when a comparison fails.
    QList<quint64> offsets;
    for (const MBoxEntry &entry : entries)
        offsets.append(entry.messageOffset());
    return offsets;
}

// Offset, separator size and message size of every entry.
QList<std::array<quint64, 3>> fieldsOf(const QList<MBoxEntry> &entries)
{
    // Copies numbers out of the entries, so the result shares nothing with the mailbox's list and
    // cannot change with it. entriesRewrittenInPlace() depends on that for its picture of the
    // state before the purge.
    QList<std::array<quint64, 3>> fields;
    for (const MBoxEntry &entry : entries)
        fields.append({entry.messageOffset(), entry.separatorSize(), entry.messageSize()});
    return fields;
}

QList<QPair<quint64, quint64>> offsetsOf(const MovedEntries &moves)
{
    // Pairs of old and new offset, in the order the purge reported them. The comparisons with
    // ExpectedPurge::moves therefore check the order too, which is that of the file.
    QList<QPair<quint64, quint64>> offsets;
    for (const auto &move : moves)
        offsets.append({move.first.messageOffset(), move.second.messageOffset()});
    return offsets;
}

// Moves carry offsets only.
bool movesHaveNoSizes(const MovedEntries &moves)
{
    // An empty list passes, so callers compare the offsets as well. Both sides of a move have to
    // be invalid as entries and have a separator size of zero.
    return std::all_of(moves.cbegin(), moves.cend(), [](const QPair<MBoxEntry, MBoxEntry> &move) {
        return !move.first.isValid() && move.first.separatorSize() == 0 && !move.second.isValid()
            && move.second.separatorSize() == 0;
    });
}

QList<QByteArray> readAll(MBox &box, const QList<MBoxEntry> &entries)
{
    // Reads through the given box, so entries of pending messages can be read as well as those
    // already in the file. Texts come back in the order of the entries.
    QList<QByteArray> texts;
    for (const MBoxEntry &entry : entries)
        texts.append(box.readRawMessage(entry));
    return texts;
}

bool anyContains(const QStringList &messages, const QString &text)
{
    return std::any_of(messages.cbegin(), messages.cend(),
                       [&](const QString &message) { return message.contains(text); });
}

// The blocks of a folder, one message each, and where each begins.
struct Folder
{
    // Each block has to be what the loader lists as one entry, or the indexes used in the test
    // tables would not match box.entries(). Text before the first separator counts as a block too.
    QList<QByteArray> blocks;

    QByteArray bytes() const { return join(blocks); }
    QList<quint64> offsets() const
    {
        // Running sum of the block sizes: for P, Q and R, of 63, 82 and 78 bytes, this gives 0, 63
        // and 145. The end of the file, 223, is not included.
        QList<quint64> result;
        quint64 offset = 0;
        for (const QByteArray &block : blocks) {
            result.append(offset);
            offset += quint64(block.size());
        }
        return result;
    }
    static QByteArray join(const QList<QByteArray> &parts)
    {
        QByteArray result;
        for (const QByteArray &part : parts)
            result += part;
        return result;
    }
};

// What a purge naming the blocks at namedIndexes must leave behind.
struct ExpectedPurge
{
    // Bytes of the kept blocks, joined unchanged. Its growing size also serves as the write
    // position while the constructor runs.
    QByteArray file;
    QList<int> remaining; // indexes of the blocks that stay, in file order
    QList<quint64> offsets; // their new offsets
    QList<QPair<quint64, quint64>> moves;
    // True when no block stays, also for a folder without blocks. purgeFileMessages() then expects
    // the caller's list of moves to be left as it was.
    bool allNamed = false;

    ExpectedPurge(const Folder &folder, const QList<int> &namedIndexes)
    {
        // Walks the blocks as a purge would walk the file. Naming 1 and 3 of the five blocks keeps
        // P at 0, moves R from 145 to 63 and T from 287 to 141, which is 63 + 78. Duplicates and
        // the order of namedIndexes make no difference, as the list is only searched.
        const QList<quint64> oldOffsets = folder.offsets();
        // Stays false up to the first named block. The blocks before it keep their offsets and are
        // not reported as moves.
        bool writing = false;
        quint64 writePosition = 0;
        for (int i = 0; i < folder.blocks.size(); ++i) {
            if (namedIndexes.contains(i)) {
                writing = true;
                continue;
            }
            remaining.append(i);
            offsets.append(writing ? writePosition : oldOffsets.at(i));
            if (writing && writePosition != oldOffsets.at(i))
                moves.append({oldOffsets.at(i), writePosition});
            file += folder.blocks.at(i);
            // Taken after the block is added, so it is the place where the next kept block will
            // begin, whatever was skipped in between.
            writePosition = quint64(file.size());
        }
        allNamed = remaining.isEmpty();
    }
};

// The first field of statm is the total size of the process's address space in pages, the quantity
// RLIMIT_AS limits. Gives 0 when it cannot be read, which limitAddressSpace() takes as a failure.
quint64 addressSpaceSize()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.first().toULongLong() * quint64(sysconf(_SC_PAGESIZE));
}

// What a child that purges under limits reports by its exit code.
enum ChildResult {
    Purged = 0,
    RefusedWithReason = 1,
    FailedElsewhere = 2,
    LoadFailed = 3,
    LimitRefused = 4,
    Threw = 6,
};

// Room for the purge's buffers of a few MiB, not for a copy of the folder.
constexpr quint64 headroomBytes = 16 * 1024 * 1024;

bool limitAddressSpace()
{
    // The limit counts what is mapped already, so it has to be set relative to the present size;
    // 16 MiB taken as an absolute limit could lie below what the process already uses. Only the
    // soft limit is lowered, and it lasts for the rest of the child's life.
    const quint64 inUse = addressSpaceSize();
    rlimit limit {};
    if (inUse == 0 || getrlimit(RLIMIT_AS, &limit) != 0)
        return false;
    limit.rlim_cur = rlim_t(inUse + headroomBytes);
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

// Lets no further file be opened.
bool limitOpenFiles()
{
    // The lowest free descriptor is the one the next open would get.
    const int lowestFree = open("/dev/null", O_RDONLY);
    // The descriptor has to be closed again: it was opened only to learn its number, and that
    // number must be free for the limit to be what stops the next open.
    if (lowestFree < 0 || close(lowestFree) != 0)
        return false;
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    // The limit is one more than the highest descriptor allowed. If 5 is the lowest free one, 0 to
    // 4 are in use and a limit of 5 refuses the next open, while descriptors already open go on
    // working.
    limit.rlim_cur = rlim_t(lowestFree);
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// Takes all the memory the address-space limit still allows but some 64 KiB,
// for the small allocations of the purge itself, too little for its block
// buffer. The blocks are never freed: the child ends without cleaning up.
void exhaustAddressSpace()
{
    // Starts with large blocks to be quick and halves the size whenever one no longer fits: 1 MiB,
    // 512, 256, 128 and 64 KiB. The memory is not written to, as reserving it is enough to count
    // against the limit.
    for (size_t size = 1024 * 1024; size >= 64 * 1024; size /= 2) {
        void *last = nullptr;
        while (void *block = std::malloc(size))
            last = block;
        // Gives back the last of the smallest blocks, which is the room left for small
        // allocations. Should no block of this size have fitted, last is null and free() does
        // nothing.
        if (size == 64 * 1024)
            std::free(last);
    }
}

// Runs in the forked child: purges the second message with only headroomBytes
// of address space to spare (and, if asked, no memory or no file descriptor
// left at all), and tells by its exit code what happened. A refusal must say
// why: reason is the start of the debug message expected.
int purgeUnderLimits(const QString &path, bool noMoreMemory, bool noMoreFiles,
                     const QString &reason)
{
    // Everything that needs a good deal of memory or a new descriptor comes before the limits:
    // loading, the lists, the log capture and the lock. A failure up to there has its own exit
    // code, so it is not mistaken for a refusal by the purge.
    MBox box;
    if (!box.load(path))
        return LoadFailed;
    const QList<MBoxEntry> entries = box.entries();
    const QList<MBoxEntry> named {entries.at(1)};
    MovedEntries moves;
    // Room for the moves and the debug messages is taken while memory is still plentiful, so that
    // these two lists need not grow under the limits.
    moves.reserve(entries.size());
    LogCapture debug;
    debug.messages.reserve(16);
    // Big buffers must need new address space, not reuse memory freed earlier.
    if (mallopt(M_MMAP_THRESHOLD, 1024 * 1024) != 1)
        return LimitRefused;
    // Purging uses the caller's lock, so the file is open before the limits hold.
    if (!box.lock())
        return LoadFailed;
    // The order matters: the address space is limited first and used up afterwards. Without the
    // limit, exhaustAddressSpace() would go on taking memory from the whole machine.
    if (!limitAddressSpace() || (noMoreFiles && !limitOpenFiles()))
        return LimitRefused;
    if (noMoreMemory)
        exhaustAddressSpace();

    if (box.purge(named, &moves))
        return Purged;
    // A purge that fails for some other reason than the one being tested is told apart by its
    // message, so the test cannot pass on an unrelated failure.
    return anyContains(debug.messages, reason) ? RefusedWithReason : FailedElsewhere;
}

// Lines that differ from each other, so that a shifted or torn copy shows.
QByteArray numberedLines(qsizetype minimumSize)
{
    // The text may exceed minimumSize by part of a line, and 64 bytes of reserve cover that: a
    // line is 16 bytes, "line " with ten digits and a line feed.
    QByteArray text = "Subject: big\n\n";
    text.reserve(minimumSize + 64);
    for (quint64 line = 0; text.size() < minimumSize; ++line)
        text += "line " + QByteArray::number(line).rightJustified(10, '0') + '\n';
    return text;
}

} // namespace

// Test class for purging. Functions ending in _data fill the table for the function of the same
// name, which then runs once for each row.
class tst_Purge : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void purgeFileMessages_data();
    void purgeFileMessages();
    void longSeparatorLines_data();
    void longSeparatorLines();
    void refusals_data();
    void refusals();
    void readOnlyFile();
    void emptyListChangesNothing();
    void callersLockIsReleased_data();
    void callersLockIsReleased();
    void nothingNamedInAnEmptyList();
    void pendingMessagesFollowTheNewEnd_data();
    void pendingMessagesFollowTheNewEnd();
    void appendSaveAndPurgeAfterPurge();
    void purgeUnderTightLimits_data();
    void purgeUnderTightLimits();
    void randomPurgesMatchAModel();
    void entriesRewrittenInPlace_data();
    void entriesRewrittenInPlace();

private:
    // Replaced by init() before each row. The directory and its files are removed when the object
    // is destroyed.
    std::unique_ptr<QTemporaryDir> dir;
    QString path(const QString &name) const { return dir->filePath(name); }
};

void tst_Purge::init()
{
    // Qt Test calls this before each test function and each of its rows, so they can all use the
    // name box. The assignment destroys the previous directory, and no file of an earlier row can
    // influence a later one.
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void tst_Purge::purgeFileMessages_data()
{
    QTest::addColumn<QList<QByteArray>>("blocks");
    QTest::addColumn<QList<int>>("named");
    // Offsets that begin a separator line but name no entry.
    QTest::addColumn<QList<quint64>>("strays");

    // Indexes in the named column count blocks from zero; strays are absolute offsets in the file.
    const QList<QByteArray> three {blockP, blockQ, blockR};
    const QList<QByteArray> five {blockP, blockQ, blockR, blockS, blockT};
    // A separator line as the file's last line starts no entry of its own.
    const QByteArray trailingSeparator = sepT.chopped(1);
    // The second block is Q with a separator line lacking its line feed at the end, so the folder
    // has two entries, at 0 and 63, while the stray offset is 145. A purge naming it must accept
    // the offset and remove nothing for it.
    const QList<QByteArray> withTrailingSeparator {blockP, blockQ + trailingSeparator};
    const QList<quint64> trailingSeparatorOffset {quint64(blockP.size() + blockQ.size())};

    QTest::newRow("middle of three") << three << QList<int> {1} << QList<quint64>();
    QTest::newRow("last of three") << three << QList<int> {2} << QList<quint64>();
    QTest::newRow("first of three") << three << QList<int> {0} << QList<quint64>();
    QTest::newRow("first and last") << three << QList<int> {0, 2} << QList<quint64>();
    QTest::newRow("two apart in five") << five << QList<int> {3, 1} << QList<quint64>();
    QTest::newRow("two adjacent in five") << five << QList<int> {1, 2} << QList<quint64>();
    QTest::newRow("every message") << three << QList<int> {0, 1, 2} << QList<quint64>();
    QTest::newRow("every message, named backwards")
        << three << QList<int> {2, 1, 0} << QList<quint64>();
    QTest::newRow("the only message")
        << QList<QByteArray> {blockP} << QList<int> {0} << QList<quint64>();
    QTest::newRow("the same entry twice of two")
        << QList<QByteArray> {blockP, blockQ} << QList<int> {0, 0} << QList<quint64>();
    QTest::newRow("one entry and an element naming nothing")
        << withTrailingSeparator << QList<int> {0} << trailingSeparatorOffset;
    QTest::newRow("only an element naming nothing")
        << withTrailingSeparator << QList<int>() << trailingSeparatorOffset;
    QTest::newRow("text before the first separator stays")
        << QList<QByteArray> {"no separator here\n\n", blockP, blockQ, blockR} << QList<int> {2}
        << QList<quint64>();
    QTest::newRow("a separator line alone moves with its sizes")
        << QList<QByteArray> {blockP, blockQ, sepR, blockS} << QList<int> {1} << QList<quint64>();
    QTest::newRow("last message without a final line feed")
        << QList<QByteArray> {blockP, blockQ, sepR + "Subject: r\n\nno end"} << QList<int> {0}
        << QList<quint64>();
    QTest::newRow("messages larger than a page")
        << QList<QByteArray> {blockP, stored(sepQ, numberedLines(70000)), blockR,
                              stored(sepS, numberedLines(300000)), blockT}
        << QList<int> {0, 2} << QList<quint64>();
}

void tst_Purge::purgeFileMessages()
{
    QFETCH(QList<QByteArray>, blocks);
    QFETCH(QList<int>, named);
    QFETCH(QList<quint64>, strays);

    // Checking the loader's offsets against the blocks first makes sure that the indexes in the
    // table mean the same message in both lists.
    const Folder folder {blocks};
    QVERIFY(writeBytes(path("box"), folder.bytes()));
    MBox box;
    QVERIFY(box.load(path("box")));
    const QList<MBoxEntry> before = box.entries();
    QCOMPARE(offsetsOf(before), folder.offsets());
    // Read before the purge, since afterwards these entries name places that hold other bytes or
    // lie past the end of the file.
    const QList<QByteArray> textsBefore = readAll(box, before);

    const QList<MBoxEntry> deleted = entriesToPurge(before, named, strays);

    const ExpectedPurge expected(folder, named);
    // Starts with the sentinel to tell a list that was filled or cleared from one left alone. When
    // messages stay but none moves, as after purging the last of three, the list must come back
    // empty.
    MovedEntries moves = untouchedMoves;
    {
        LogCapture debug;
        QVERIFY(box.purge(deleted, &moves));
        QCOMPARE(debug.messages, QStringList(completedMessage));
    }
    QVERIFY(!box.locked());
    QCOMPARE(fileBytes(path("box")), expected.file);

    const QList<MBoxEntry> after = box.entries();
    // Also guards the loop below: QCOMPARE leaves the function on a mismatch, so after and
    // expected.remaining have the same length when they are indexed together.
    QCOMPARE(offsetsOf(after), expected.offsets);
    for (int i = 0; i < after.size(); ++i) {
        const MBoxEntry &old = before.at(expected.remaining.at(i));
        QCOMPARE(after.at(i).messageSize(), old.messageSize());
        QCOMPARE(after.at(i).separatorSize(), old.separatorSize());
        QCOMPARE(box.readRawMessage(after.at(i)), textsBefore.at(expected.remaining.at(i)));
    }
    if (expected.allNamed) {
        // With every message gone there is nothing to move, and the sentinel must still be there.
        QCOMPARE(moves, untouchedMoves);
    } else {
        QCOMPARE(offsetsOf(moves), expected.moves);
        QVERIFY(movesHaveNoSizes(moves));
    }
    // Entries handed out before keep what they said.
    QCOMPARE(offsetsOf(before), folder.offsets());

    // A second mailbox reads the file from the start, which shows that the list rewritten in
    // memory is the one a fresh load would give.
    MBox reloaded;
    QVERIFY(reloaded.load(path("box")));
    QCOMPARE(offsetsOf(reloaded.entries()), expected.offsets);
    QCOMPARE(readAll(reloaded, reloaded.entries()), readAll(box, after));
}

// A separator line whose time comes after hundreds of kilobytes is still
// one, to the purge's checks as to the loader.
void tst_Purge::longSeparatorLines_data()
{
    QTest::addColumn<int>("named"); // index of the entry to purge
    QTest::newRow("the message with the long separator line") << 1;
    QTest::newRow("the one before it, ending at the long line") << 0;
    QTest::newRow("the one after it") << 2;
}

void tst_Purge::longSeparatorLines()
{
    QFETCH(int, named);
    // The separator is a little over 300 KiB on a single line, with the time at its very end, so a
    // check that looks at just the beginning of the line would not recognise it.
    const QByteArray longSeparator
        = "From " + QByteArray(300 * 1024, 'x') + " Tue Jan 06 11:30:00 2026\n";
    const QList<QByteArray> blocks
        = {blockP, stored(longSeparator, "Subject: long\n\nsecond\n"), blockR};
    QVERIFY(writeBytes(path("box"), blocks.join()));
    MBox box;
    QVERIFY(box.load(path("box")));
    QCOMPARE(box.entries().size(), 3);

    // The entry is taken from the box for this call alone. The middle row checks the long line as
    // the end of the purged message, the other two as its start or as text before it.
    QVERIFY(box.purge({box.entries().at(named)}));
    QCOMPARE(box.error(), MBox::NoError);
    QList<QByteArray> remaining = blocks;
    remaining.removeAt(named);
    QCOMPARE(fileBytes(path("box")), remaining.join());
}

void tst_Purge::refusals_data()
{
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<bool>("appendFirst");
    // Offsets to name; -1 stands for the appended message.
    QTest::addColumn<QList<qint64>>("offsets");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<MBox::Error>("error");

    // With the block sizes above, q is 63, inside is 63 + 44 + 3 = 110, three bytes into the text
    // of the second message, and end is 223.
    const qint64 q = blockP.size();
    const qint64 inside = q + sepQ.size() + 3;
    const qint64 end = blockP.size() + blockQ.size() + blockR.size();
    const auto invalidAt = [](qint64 offset) {
        return QStringLiteral("Found invalid separator at: %1").arg(offset);
    };

    const MBox::Error invalid = MBox::InvalidEntryError;
    QTest::newRow("offset inside a message")
        << true << false << false << QList<qint64> {inside} << invalidAt(inside) << invalid;
    QTest::newRow("offset at the end of the file")
        << true << false << false << QList<qint64> {end} << invalidAt(end) << invalid;
    QTest::newRow("offset past the end of the file")
        << true << false << false << QList<qint64> {end + 100} << invalidAt(end + 100) << invalid;
    QTest::newRow("a valid entry, then an invalid one")
        << true << false << false << QList<qint64> {q, inside} << invalidAt(inside) << invalid;
    // The pending message is expected at end + 1, or 224, because one line feed goes between the
    // old end of the file and the first appended message. That place is not in the file yet, so
    // the purge has to refuse it, and the valid entry q named with it must stay as well.
    QTest::newRow("an appended message, not saved")
        << true << false << true << QList<qint64> {q, -1} << invalidAt(end + 1) << invalid;
    QTest::newRow("read-only mode")
        << true << true << false << QList<qint64> {q} << QString() << MBox::ReadOnlyError;
    // Read-only mode is reported even when there is nothing to purge. On a writable mailbox an
    // empty list succeeds, as emptyListChangesNothing() shows.
    QTest::newRow("read-only mode, empty list")
        << true << true << false << QList<qint64>() << QString() << MBox::ReadOnlyError;
    QTest::newRow("never loaded") << false << false << false << QList<qint64> {0} << QString()
                                  << MBox::NoFolderError;
}

void tst_Purge::refusals()
{
    QFETCH(bool, loaded);
    QFETCH(bool, readOnly);
    QFETCH(bool, appendFirst);
    QFETCH(QList<qint64>, offsets);
    QFETCH(QString, logged);
    QFETCH(MBox::Error, error);

    const QByteArray bytes = blockP + blockQ + blockR;
    QVERIFY(writeBytes(path("box"), bytes));
    MBox box;
    // In the row that loads nothing the file exists all the same, so the refusal comes from the
    // mailbox having no folder, not from the file being absent.
    if (loaded)
        QVERIFY(box.load(path("box")));
    // Set after loading and before the append, so each row reaches purge() in the state its
    // columns describe.
    box.setReadOnly(readOnly);
    const MBoxEntry appended = appendFirst
        ? box.appendMessage(makeMessage("Subject: pending\n\nnot saved\n"))
        : MBoxEntry();
    const QList<MBoxEntry> before = box.entries();

    // Bare offsets are used instead of entries from the box, since most of these places have no
    // entry to take.
    QList<MBoxEntry> deleted;
    for (qint64 offset : offsets)
        deleted.append(offset < 0 ? appended : MBoxEntry(quint64(offset)));
    MovedEntries moves = untouchedMoves;
    {
        LogCapture debug;
        QVERIFY(!box.purge(deleted, &moves));
        QCOMPARE(debug.messages, logged.isEmpty() ? QStringList() : QStringList(logged));
    }
    QCOMPARE(box.error(), error);
    QVERIFY(!box.locked());
    QCOMPARE(fileBytes(path("box")), bytes);
    // A refusal leaves everything as it was: the file, the entries including a pending one, the
    // caller's moves and the unlocked state.
    QCOMPARE(box.entries(), before);
    QCOMPARE(moves, untouchedMoves);
    if (appendFirst)
        QCOMPARE(box.readRawMessage(appended), QByteArray("Subject: pending\n\nnot saved\n"));
}

void tst_Purge::readOnlyFile()
{
    // Permission bits do not stop root from writing, so the purge would succeed there and the test
    // would fail without cause.
    if (geteuid() == 0)
        QSKIP("root may write a file without write permission");
    const QByteArray bytes = blockP + blockQ;
    QVERIFY(writeBytes(path("box"), bytes));
    QVERIFY(QFile::setPermissions(path("box"), QFileDevice::ReadOwner));
    MBox box;
    QVERIFY(box.load(path("box")));
    QVERIFY(!box.purge({box.entries().first()}));
    // The mailbox was not set read-only by the caller; the failed attempt to get write access is
    // expected to leave it in that mode.
    QVERIFY(box.isReadOnly());
    QVERIFY(!box.locked());
    QCOMPARE(fileBytes(path("box")), bytes);
    QCOMPARE(box.entries().size(), 2);
}

void tst_Purge::emptyListChangesNothing()
{
    // The file is needed only for loading. Once it is gone, any access that creates it again can
    // be seen by its existence.
    QVERIFY(writeBytes(path("box"), blockP + blockQ));
    MBox box;
    QVERIFY(box.load(path("box")));
    // Locking would create the file again.
    QVERIFY(QFile::remove(path("box")));
    MovedEntries moves = untouchedMoves;
    LogCapture debug;
    QVERIFY(box.purge({}, &moves));
    QVERIFY(!box.locked());
    QVERIFY(!QFile::exists(path("box")));
    QVERIFY(debug.messages.isEmpty());
    QCOMPARE(moves, untouchedMoves);
    QCOMPARE(box.entries().size(), 2);
}

void tst_Purge::callersLockIsReleased_data()
{
    QTest::addColumn<quint64>("offset");
    QTest::addColumn<bool>("result");

    // Offset 0 is the first message, 3 lies within its separator line, and the last row points at
    // the unfinished separator at 145, which is valid but removes nothing.
    QTest::newRow("a message removed") << quint64(0) << true;
    QTest::newRow("an invalid separator") << quint64(3) << false;
    QTest::newRow("a separator naming no entry") << quint64(blockP.size() + blockQ.size()) << true;
}

void tst_Purge::callersLockIsReleased()
{
    QFETCH(quint64, offset);
    QFETCH(bool, result);

    QVERIFY(writeBytes(path("box"), blockP + blockQ + sepR.chopped(1)));
    MBox box;
    QVERIFY(box.load(path("box")));
    box.setUnlockTimeout(60000);
    // The caller holds the lock before the purge starts. purge() takes it over and must give it up
    // on success and on failure alike, so a caller who needs it afterwards has to lock again.
    QVERIFY(box.lock());
    QCOMPARE(box.purge({MBoxEntry(offset)}), result);
    QVERIFY(!box.locked());
}

// A file filled by another program after an empty one was loaded.
void tst_Purge::nothingNamedInAnEmptyList()
{
    // Loading succeeds though no file exists yet and gives an empty list. Offset 0 then begins a
    // real separator in the file but matches no entry, so the purge succeeds, clears the moves and
    // leaves the file and the empty list alone.
    MBox box;
    QVERIFY(box.load(path("box")));
    QVERIFY(writeBytes(path("box"), blockP));
    MovedEntries moves = untouchedMoves;
    QVERIFY(box.purge({MBoxEntry(0)}, &moves));
    QVERIFY(moves.isEmpty());
    QVERIFY(box.entries().isEmpty());
    QCOMPARE(fileBytes(path("box")), blockP);
}

void tst_Purge::pendingMessagesFollowTheNewEnd_data()
{
    QTest::addColumn<QList<QByteArray>>("blocks");
    QTest::addColumn<QList<int>>("named");
    QTest::addColumn<QList<quint64>>("strays");
    QTest::addColumn<int>("pendingCount");

    const QList<QByteArray> three {blockP, blockQ, blockR};
    QTest::newRow("middle of three, two pending")
        << three << QList<int> {1} << QList<quint64>() << 2;
    QTest::newRow("first of three, one pending")
        << three << QList<int> {0} << QList<quint64>() << 1;
    QTest::newRow("last of three, three pending")
        << three << QList<int> {2} << QList<quint64>() << 3;
    QTest::newRow("every file message, two pending")
        << three << QList<int> {0, 1, 2} << QList<quint64>() << 2;
    // The stray separator ends the file without a line feed. Nothing is removed, so the pending
    // message keeps its offset and no move is expected.
    QTest::newRow("no entry named, one pending")
        << QList<QByteArray> {blockP, blockQ + sepT.chopped(1)} << QList<int>()
        << QList<quint64> {quint64(blockP.size() + blockQ.size())} << 1;
}

void tst_Purge::pendingMessagesFollowTheNewEnd()
{
    QFETCH(QList<QByteArray>, blocks);
    QFETCH(QList<int>, named);
    QFETCH(QList<quint64>, strays);
    QFETCH(int, pendingCount);

    const Folder folder {blocks};
    const QByteArray original = folder.bytes();
    QVERIFY(writeBytes(path("box"), original));
    MBox box;
    QVERIFY(box.load(path("box")));
    // Keeps the entries as appendMessage() returned them; their offsets and sizes are the
    // reference for where each pending message has to be afterwards.
    QList<MBoxEntry> pending;
    for (int i = 0; i < pendingCount; ++i) {
        // Every other text without a final line feed, which is closed by two.
        const QByteArray text = "Subject: pending " + QByteArray::number(i) + "\n\nbody";
        pending.append(box.appendMessage(makeMessage(i % 2 ? text : text + "\n")));
    }
    const QList<MBoxEntry> before = box.entries();
    const QList<QByteArray> textsBefore = readAll(box, before);

    const QList<MBoxEntry> deleted = entriesToPurge(before, named, strays);
    MovedEntries moves = untouchedMoves;
    QVERIFY(box.purge(deleted, &moves));
    QVERIFY(!box.locked());

    const ExpectedPurge expected(folder, named);
    const quint64 newLength = quint64(expected.file.size());
    QCOMPARE(fileBytes(path("box")), expected.file);
    // An emptied file needs no line feed before the first pending message.
    const quint64 dropped = newLength == 0 ? 1 : 0;
    QList<quint64> offsets = expected.offsets;
    QList<QPair<quint64, quint64>> expectedMoves = expected.moves;
    for (const MBoxEntry &entry : pending) {
        // A pending message sits behind the end of the file, after a line feed. With 223 bytes
        // loaded the first is at 224, position 1 in the buffer; if the file shrinks to 141 it
        // moves to 142. If the file is emptied, that line feed is dropped and it moves to 0.
        const quint64 bufferPosition = entry.messageOffset() - quint64(original.size()) - dropped;
        offsets.append(newLength + bufferPosition);
        // An entry that stays in place is not a move. Pending messages follow those of the file,
        // so their moves come last in the list.
        if (offsets.last() != entry.messageOffset())
            expectedMoves.append({entry.messageOffset(), offsets.last()});
    }
    const QList<MBoxEntry> after = box.entries();
    QCOMPARE(offsetsOf(after), offsets);
    QCOMPARE(offsetsOf(moves), expectedMoves);
    QVERIFY(movesHaveNoSizes(moves));
    QList<QByteArray> expectedTexts;
    for (int index : expected.remaining)
        expectedTexts.append(textsBefore.at(index));
    // The entries from before the purge list the file's messages first, one for each block, so
    // whatever follows that count is pending.
    expectedTexts += textsBefore.mid(folder.blocks.size());
    QCOMPARE(readAll(box, after), expectedTexts);
    for (int i = 0; i < pendingCount; ++i) {
        const MBoxEntry &entry = after.at(expected.remaining.size() + i);
        QCOMPARE(entry.messageSize(), pending.at(i).messageSize());
        QCOMPARE(entry.separatorSize(), pending.at(i).separatorSize());
    }

    // Saving writes the pending messages at the places the purge has just given them. The purged
    // part of the file must stay as it was, with the new bytes coming after it.
    QVERIFY(box.save());
    QVERIFY(fileBytes(path("box")).startsWith(expected.file));
    // A stray separator line at the old end starts a message once something follows it.
    if (!strays.isEmpty())
        return;
    // The line feed set before the saved messages ends the last old one.
    if (newLength > 0)
        expectedTexts[expected.remaining.size() - 1] += '\n';
    // Uses the entries taken before the save. They have to go on naming the right messages, with
    // the additional line feed now read as part of the last old one.
    QCOMPARE(readAll(box, after), expectedTexts);
    MBox reloaded;
    QVERIFY(reloaded.load(path("box")));
    QCOMPARE(offsetsOf(reloaded.entries()), offsets);
    QCOMPARE(readAll(reloaded, reloaded.entries()), expectedTexts);
}

// Appends, saves and a second purge name the places the first purge left.
void tst_Purge::appendSaveAndPurgeAfterPurge()
{
    QVERIFY(writeBytes(path("box"), blockP + blockQ + blockR));
    MBox box;
    QVERIFY(box.load(path("box")));
    QVERIFY(box.purge({box.entries().at(1)}));
    // P and R stay, 63 + 78 = 141 bytes, so the new message is expected at 142, after one line
    // feed.
    const quint64 newLength = quint64(blockP.size() + blockR.size());
    QCOMPARE(quint64(QFileInfo(path("box")).size()), newLength);

    const QByteArray text = "Subject: new\n\nafter the purge\n";
    const MBoxEntry appended = box.appendMessage(makeMessage(text));
    QCOMPARE(appended.messageOffset(), newLength + 1);
    QCOMPARE(box.readRawMessage(appended), text);
    QVERIFY(box.save());
    QCOMPARE(box.readRawMessage(appended), text);
    // The second purge thus starts from entries at 0, 63 and 142, a list made up of a kept, a
    // moved and an appended message.
    QCOMPARE(offsetsOf(box.entries()), (QList<quint64> {0, quint64(blockP.size()), newLength + 1}));

    MovedEntries moves;
    QVERIFY(box.purge({box.entries().first()}, &moves));
    // Purging P takes 63 bytes from the front: R goes from 63 to 0 and the appended message from
    // 142 to 79, which is R's 78 bytes and the line feed.
    const quint64 appendedNow = newLength + 1 - quint64(blockP.size());
    QCOMPARE(offsetsOf(moves),
             (QList<QPair<quint64, quint64>> {{quint64(blockP.size()), 0},
                                              {newLength + 1, appendedNow}}));
    // The line feed written before the appended message now ends the old last one.
    QCOMPARE(readAll(box, box.entries()),
             (QList<QByteArray> {"Subject: r\n\nthird\nwith two lines\n\n", text}));
    MBox reloaded;
    QVERIFY(reloaded.load(path("box")));
    QCOMPARE(offsetsOf(reloaded.entries()), (QList<quint64> {0, appendedNow}));
}

void tst_Purge::purgeUnderTightLimits_data()
{
    QTest::addColumn<bool>("noMoreMemory");
    QTest::addColumn<bool>("noMoreFiles");
    QTest::addColumn<QString>("reason");

    // An empty reason marks the row in which the purge has to succeed. In the others it is also
    // the text looked for in the child's debug messages.
    QTest::newRow("room for its buffers") << false << false << QString();
    QTest::newRow("no memory for the block buffer")
        << true << false << QStringLiteral("Purge refused: not enough memory");
    QTest::newRow("no file descriptor for the journal")
        << false << true << QStringLiteral("Cannot write the journal");
}

// A purge has all it needs before it changes the file: one that cannot have
// it refuses, leaving the folder as it was, and never ends the process.
void tst_Purge::purgeUnderTightLimits()
{
#ifdef QUILLON_ADDRESS_SANITIZER
    QSKIP("AddressSanitizer reserves far more address space than a small limit allows");
#endif
    QFETCH(bool, noMoreMemory);
    QFETCH(bool, noMoreFiles);
    QFETCH(QString, reason);

    // The big message is larger than the address space left, so it can only
    // move in blocks, and it moves by less than a block.
    const QByteArray bigText = numberedLines(40 * 1024 * 1024);
    // The big message is purgeable data in motion: naming Q, of 82 bytes, shifts 40 MiB by just
    // that much, so source and target overlap almost entirely while the child may add no more than
    // 16 MiB.
    const Folder folder {{blockP, blockQ, stored(sepR, bigText), blockS}};
    const QByteArray original = folder.bytes();
    QVERIFY(writeBytes(path("box"), original));

    // Limits set in this process would hold for the tests that follow and could not be undone
    // easily once memory is used up. In the child they end with it.
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // Nothing of the test framework may run on in the child.
        int result = Threw;
        try {
            result = purgeUnderLimits(path("box"), noMoreMemory, noMoreFiles, reason);
        } catch (...) { }
        // Ends the child without unwinding the stack or running exit handlers. Otherwise its copy
        // of dir could remove the temporary directory that the parent is about to examine.
        _exit(result);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    // A crash or abort under the limits ends the child by a signal and has no exit code, so this
    // is checked before the code is read.
    QVERIFY2(WIFEXITED(status), "the purging child was killed by a signal");
    const bool purged = reason.isEmpty();
    QCOMPARE(WEXITSTATUS(status), int(purged ? Purged : RefusedWithReason));

    QCOMPARE(fileBytes(path("box")), purged ? ExpectedPurge(folder, {1}).file : original);
    // The journal must be gone after a successful purge, and a refused one may not leave a part of
    // it either.
    QVERIFY(!QFile::exists(path("box") + QStringLiteral(".quillon-journal")));
    MBox reloaded;
    QVERIFY(reloaded.load(path("box")));
    const QList<MBoxEntry> entries = reloaded.entries();
    QCOMPARE(entries.size(), purged ? 3 : 4);
    // The big message is the last but one in both outcomes: index 2 of four entries if the purge
    // was refused, index 1 of three if it succeeded.
    QCOMPARE(reloaded.readRawMessage(entries.at(entries.size() - 2)), bigText);
}

void tst_Purge::randomPurgesMatchAModel()
{
    // A fixed seed repeats the same sequence in each run, and failures of the checks that print
    // where name the round. Adding or removing a draw changes everything drawn after it.
    const quint32 seed = 20261218;
    QRandomGenerator random(seed);
    const auto makeText = [&](int number) {
        QByteArray text = "From: m" + QByteArray::number(number) + "@example.org\nSubject: m"
            + QByteArray::number(number) + "\n\n";
        // About one message in eight may have up to 2999 lines, the rest at most 11, and a message
        // may have no body line at all.
        const int lines = random.bounded(random.bounded(8) == 0 ? 3000 : 12);
        for (int line = 0; line < lines; ++line) {
            if (random.bounded(10) == 0)
                text += "From a line needing a quote at 10:20\n";
            else
                text += QByteArray(random.bounded(80), char('a' + random.bounded(26))) + '\n';
        }
        return text;
    };
    // Quoted as this library quotes, for messages written straight into the file.
    const auto quoted = [](QByteArray text) {
        // Matches the body line of makeText() including the line feed before it. The header "From:
        // m..." has a colon and is not touched.
        return text.replace("\nFrom a line", "\n>From a line");
    };

    struct Message
    {
        QByteArray text;
        bool pending;
    };
    // Holds the unquoted texts in the order of the box's entries. New messages are added at the
    // end and a save clears the mark on all of them, so the pending ones stay together at the end,
    // as savedCount() needs.
    QList<Message> model;
    // Saved messages come first, pending ones after them.
    const auto savedCount = [&model]() {
        return std::find_if(model.cbegin(), model.cend(),
                            [](const Message &m) { return m.pending; })
            - model.cbegin();
    };
    QByteArray folder;
    int number = 0;
    for (; number < 24; ++number) {
        model.append({makeText(number), false});
        folder += stored(sepP, quoted(model.last().text));
    }
    QVERIFY(writeBytes(path("box"), folder));
    MBox box;
    QVERIFY(box.load(path("box")));

    for (int round = 0; round < 60; ++round) {
        const QString where = QStringLiteral("seed %1, round %2").arg(seed).arg(round);
        // Adds one to three messages in about a third of the rounds, and whenever fewer than four
        // are left, so that the purges do not run out of messages.
        if (model.size() < 4 || random.bounded(3) == 0) {
            for (int count = 1 + random.bounded(3); count > 0; --count, ++number) {
                model.append({makeText(number), true});
                QVERIFY2(box.appendMessage(makeMessage(model.last().text)).isValid(),
                         qPrintable(where));
            }
        }
        if (random.bounded(4) == 0) {
            QVERIFY2(box.save(), qPrintable(where));
            // The line feed set before the first pending message ends the last saved one.
            const qsizetype saved = savedCount();
            if (saved > 0 && saved < model.size())
                model[saved - 1].text += '\n';
            for (Message &message : model)
                message.pending = false;
        }

        const QList<MBoxEntry> before = box.entries();
        QCOMPARE(before.size(), model.size());
        QList<MBoxEntry> deleted;
        QList<Message> kept;
        for (int i = 0; i < before.size(); ++i) {
            // Only saved messages are chosen, as naming a pending one makes the whole purge fail.
            // If none is drawn the list stays empty, and the purge below has to succeed without
            // changes.
            if (!model.at(i).pending && random.bounded(4) == 0)
                deleted.append(before.at(i));
            else
                kept.append(model.at(i));
        }
        const qsizetype firstPending = savedCount();
        if (firstPending < model.size() && random.bounded(8) == 0) {
            // A pending message cannot be purged; nothing changes.
            const QByteArray bytes = fileBytes(path("box"));
            // The valid entries in the same call must not be removed either. The purge further
            // down then names them alone, which shows that a refusal leaves the mailbox usable.
            QVERIFY2(!box.purge(deleted + QList<MBoxEntry> {before.at(firstPending)}),
                     qPrintable(where));
            QCOMPARE(fileBytes(path("box")), bytes);
            QCOMPARE(box.entries(), before);
        }

        MovedEntries moves;
        QVERIFY2(box.purge(deleted, &moves), qPrintable(where));
        // The moves are used as a caller would use them, to translate offsets kept elsewhere. An
        // offset not in the map has not moved, so the lookup falls back to the old value.
        QHash<quint64, quint64> newOffsets;
        for (const auto &move : moves)
            newOffsets.insert(move.first.messageOffset(), move.second.messageOffset());
        QList<quint64> expectedOffsets;
        for (const MBoxEntry &entry : before) {
            if (!deleted.contains(entry))
                expectedOffsets.append(
                    newOffsets.value(entry.messageOffset(), entry.messageOffset()));
        }
        const QList<MBoxEntry> after = box.entries();
        QCOMPARE(offsetsOf(after), expectedOffsets);
        // Takes effect after the purge, so the texts read next are compared with the messages that
        // were kept, pending ones included.
        model = kept;
        QList<QByteArray> texts;
        for (const Message &message : model)
            texts.append(message.text);
        QCOMPARE(readAll(box, after), texts);

        if (round % 5 == 0) {
            MBox reloaded;
            QVERIFY2(reloaded.load(path("box")), qPrintable(where));
            const QList<MBoxEntry> onDisk = reloaded.entries();
            // Pending messages exist in memory only, so the file lists just the saved ones, which
            // are the first entries of the box.
            const qsizetype saved = savedCount();
            QCOMPARE(onDisk.size(), saved);
            QCOMPARE(offsetsOf(onDisk), offsetsOf(after.mid(0, saved)));
            QCOMPARE(readAll(reloaded, onDisk), texts.mid(0, saved));
        }
    }
}

void tst_Purge::entriesRewrittenInPlace_data()
{
    QTest::addColumn<QList<int>>("held"); // indexes of entries the caller keeps copies of
    QTest::addColumn<bool>("pending");
    QTest::addColumn<bool>("journalBlocked");

    QTest::newRow("no copy held") << QList<int>() << false << false;
    QTest::newRow("no copy held, a pending message") << QList<int>() << true << false;
    // Entries 1 and 3 are purged, so 0, 2 and 4 remain. Entry 0 stays in place, while 2 and 4 get
    // new offsets and are the ones whose held copies could change by mistake.
    QTest::newRow("one remaining entry held") << QList<int> {2} << false << false;
    QTest::newRow("every remaining entry held") << QList<int> {0, 2, 4} << true << false;
    QTest::newRow("refused: the journal cannot be written") << QList<int> {4} << true << true;
}

// A mailbox that holds its list alone rewrites it in place: the entries end
// as a fresh load of the purged file lists them, copies a caller holds keep
// what they said, and a purge refused before the move changes no entry.
void tst_Purge::entriesRewrittenInPlace()
{
    QFETCH(QList<int>, held);
    QFETCH(bool, pending);
    QFETCH(bool, journalBlocked);

    const Folder folder {{blockP, blockQ, blockR, blockS, blockT}};
    QVERIFY(writeBytes(path("box"), folder.bytes()));
    MBox box;
    QVERIFY(box.load(path("box")));
    const QByteArray pendingText = "Subject: pending\n\nnot saved\n";
    if (pending)
        QVERIFY(box.appendMessage(makeMessage(pendingText)).isValid());
    QList<MBoxEntry> deleted;
    QList<MBoxEntry> heldEntries;
    QList<std::array<quint64, 3>> before;
    {
        // The scope is essential: entries shares its data with the mailbox's list, and while it
        // lives the list is not held alone. When the block ends, just the copies in deleted and
        // heldEntries remain, and before contains plain numbers.
        const QList<MBoxEntry> entries = box.entries();
        deleted = {entries.at(1), entries.at(3)};
        for (int index : held)
            heldEntries.append(entries.at(index));
        before = fieldsOf(entries);
    }
    const QList<std::array<quint64, 3>> heldBefore = fieldsOf(heldEntries);
    // A directory in the journal's place keeps a file of that name from being written, even for
    // root. The purge must then refuse before it moves a byte or rewrites an entry.
    if (journalBlocked)
        QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("box.quillon-journal")));

    QCOMPARE(box.purge(deleted), !journalBlocked);
    QCOMPARE(fieldsOf(heldEntries), heldBefore);
    if (journalBlocked) {
        QCOMPARE(fieldsOf(box.entries()), before);
        QCOMPARE(fileBytes(path("box")), folder.bytes());
        return;
    }
    QCOMPARE(fileBytes(path("box")), ExpectedPurge(folder, {1, 3}).file);
    MBox reloaded;
    QVERIFY(reloaded.load(path("box")));
    const QList<MBoxEntry> entries = box.entries();
    const QList<MBoxEntry> listed = reloaded.entries();
    QCOMPARE(entries.size(), pending ? 4 : 3);
    // Compares sizes along with offsets. The pending message is left out because the file does not
    // hold it; it comes fourth, after the three that remain.
    QCOMPARE(fieldsOf(entries.first(3)), fieldsOf(listed));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(box.readRawMessage(entries.at(i)), reloaded.readRawMessage(listed.at(i)));
    if (pending)
        QCOMPARE(box.readRawMessage(entries.at(3)), pendingText);
}

QTEST_GUILESS_MAIN(tst_Purge)
#include "tst_purge.moc"
