#include "folderbytes.h"
#include "folderchecks.h"
#include "helperprocess.h"
#include "logcapture.h"
#include "pythonpeer.h"
#include "testfiles.h"
#include "writertext.h"

#include <quillon/mbox.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace Quillon;

namespace {

// A file of head, a hole of holeSize zero bytes and tail, which takes almost
// no room on disk. Empty on success, else what went wrong.
QString writeSparseFile(const QString &path, const QByteArray &head, qint64 holeSize,
                        const QByteArray &tail)
{
    QFile file(path);
    const qint64 holeEnd = head.size() + holeSize;
    if (!file.open(QIODevice::WriteOnly) || file.write(head) != head.size() || !file.resize(holeEnd)
        || !file.seek(holeEnd) || file.write(tail) != tail.size() || !file.flush())
        return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return QString();
}

// A small file system of its own, full before long, mounted for the guard's life.
class SmallFileSystem
{
public:
    SmallFileSystem(const QString &mountPoint, qint64 bytes)
        : mountPoint(QFile::encodeName(mountPoint))
    {
        const QByteArray options = "size=" + QByteArray::number(bytes);
        mounted
            = mount("tmpfs", this->mountPoint.constData(), "tmpfs", 0, options.constData()) == 0;
        if (!mounted)
            error = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~SmallFileSystem()
    {
        if (mounted)
            umount2(mountPoint.constData(), MNT_DETACH);
    }
    Q_DISABLE_COPY_MOVE(SmallFileSystem)

    // Fills the file system with a file of its own until freeBytes are left.
    bool fillLeaving(qint64 freeBytesLeft) const
    {
        const QString filler = QFile::decodeName(mountPoint) + QStringLiteral("/filler");
        return writeBytes(filler, QByteArray(freeBytes() - freeBytesLeft, 'x'))
            && freeBytes() == freeBytesLeft;
    }
    bool removeFiller() const
    {
        return QFile::remove(QFile::decodeName(mountPoint) + QStringLiteral("/filler"));
    }

    qint64 freeBytes() const
    {
        struct statvfs status
        {
        };
        if (statvfs(mountPoint.constData(), &status) != 0)
            return -1;
        return qint64(status.f_bavail) * qint64(status.f_frsize);
    }

    bool mounted = false;
    QString error;

private:
    const QByteArray mountPoint;
};

} // namespace

// AddressSanitizer reserves terabytes of address space for its shadow memory
// and ends the process when an allocation fails: a limit on the address space
// cannot be tried under it.
#if defined(__SANITIZE_ADDRESS__)
#define QUILLON_UNDER_ADDRESS_SANITIZER
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLON_UNDER_ADDRESS_SANITIZER
#endif
#endif

class tst_ResourceLimits : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void saveWithoutFileSpace_data();
    void saveWithoutFileSpace();
    void saveOnAFullDisk_data();
    void saveOnAFullDisk();
    void purgeOnAFullDisk_data();
    void purgeOnAFullDisk();
    void folderInUnwritableDirectory_data();
    void folderInUnwritableDirectory();

    void loadUnderAnAddressSpaceLimit_data();
    void loadUnderAnAddressSpaceLimit();
    void readUnderAnAddressSpaceLimit_data();
    void readUnderAnAddressSpaceLimit();

private:
    QString path(const QString &name) const { return dir->filePath(name); }

    std::unique_ptr<QTemporaryDir> dir;
};

void tst_ResourceLimits::initTestCase()
{
    QVERIFY2(QFileInfo(helperPath()).isExecutable(), qPrintable(helperPath()));
}

void tst_ResourceLimits::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void tst_ResourceLimits::saveWithoutFileSpace_data()
{
    QTest::addColumn<bool>("signalIgnored");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("room");
    QTest::newRow("ten bytes of room for a small message") << true << 1 << 300 << 10;
    QTest::newRow("room for part of 8 MiB") << true << 8 << 1024 * 1024 << 3 * 1024 * 1024 + 100;
    QTest::newRow("SIGXFSZ kills the writer") << false << 8 << 1024 * 1024 << 3 * 1024 * 1024 + 100;
}

// A save that runs out of file space in the middle of its pending messages:
// with the signal ignored it fails, leaves the file as it was and keeps the
// messages pending; killed by the signal, it is undone by the next load.
void tst_ResourceLimits::saveWithoutFileSpace()
{
    QFETCH(bool, signalIgnored);
    QFETCH(int, count);
    QFETCH(int, size);
    QFETCH(int, room);
    const QByteArray original = folderOf(smallTexts());
    QVERIFY(writeBytes(path("finished"), original));
    QVERIFY(writeBytes(path("box"), original));
    QVERIFY(runHelper({"save", path("finished"), QString::number(count), QString::number(size)})
                .finished);

    const QString limit = QString::number(original.size() + room);
    const HelperRun run
        = runHelper({"save-limited", path("box"), QString::number(count), QString::number(size),
                     limit, signalIgnored ? "ignore" : "default"});
    const QMap<QByteArray, qint64> &results = run.results;
    if (!signalIgnored) {
        // Killed midway: the next load takes the torn part back.
        QVERIFY(run.killed);
        MBox box;
        QVERIFY(box.load(path("box")));
        QCOMPARE(fileBytes(path("box")), original);
        return;
    }
    QVERIFY(run.finished);
    QCOMPARE(results.value("saved", -1), 0);
    QCOMPARE(results.value("sizeAfterFailure"), original.size());
    QCOMPARE(results.value("savedAgain"), 1);
    QCOMPARE(fileBytes(path("box")), fileBytes(path("finished")));
}

void tst_ResourceLimits::saveOnAFullDisk_data()
{
    QTest::addColumn<int>("messageSize");
    QTest::addColumn<int>("freeBytes");
    QTest::newRow("a 42 KB message, 16 KiB free") << 42 * 1024 << 16 * 1024;
    QTest::newRow("an 8 KB message, 4 KiB free") << 8 * 1024 << 4 * 1024;
    QTest::newRow("a small message, the folder's last page free") << 5000 << 0;
}

// A full disk (ENOSPC) in the middle of a message: the save fails and says
// why, the folder keeps exactly its bytes, the message stays pending and is
// saved whole, once, when there is room again.
void tst_ResourceLimits::saveOnAFullDisk()
{
    QFETCH(int, messageSize);
    QFETCH(int, freeBytes);
    if (geteuid() != 0)
        QSKIP("mounting a small file system for the test needs root");
    const QString mountPoint = path("small");
    QVERIFY(QDir().mkdir(mountPoint));
    const SmallFileSystem fileSystem(mountPoint, 256 * 1024);
    if (!fileSystem.mounted)
        QSKIP(qPrintable(QStringLiteral("cannot mount a small tmpfs here: ") + fileSystem.error));
    const QString folder = mountPoint + QStringLiteral("/box");
    const QByteArray original = folderOf(smallTexts());
    QVERIFY(writeBytes(folder, original));
    QVERIFY(fileSystem.fillLeaving(freeBytes));

    MBox box;
    QVERIFY(box.load(folder));
    const QByteArray text = messageText(5, messageSize);
    QVERIFY(box.appendMessage(makeMessage(text)).isValid());
    {
        LogCapture log;
        QVERIFY(!box.save());
        // Where even the journal finds no room, the save stops before the folder is touched.
        QVERIFY2(box.error() == MBox::WriteError || box.error() == MBox::JournalWriteError,
                 qPrintable(box.errorString()));
        QVERIFY2(logContains(log, QString::fromLocal8Bit(std::strerror(ENOSPC))),
                 qPrintable(log.messages.join(u'\n')));
        QVERIFY2(box.errorString().contains(QString::fromLocal8Bit(std::strerror(ENOSPC))),
                 qPrintable(box.errorString()));
    }
    QCOMPARE(fileBytes(folder), original);
    QCOMPARE(box.readRawMessage(box.entries().constLast()), text);

    QVERIFY(fileSystem.removeFiller());
    QVERIFY(box.save());
    ExpectedTexts expected;
    expectTexts(expected, smallTexts() << text);
    if (!pythonPath().isEmpty())
        verifyEachOnceAndWhole(folder, expected);
    MBox reloaded;
    QVERIFY(reloaded.load(folder));
    QCOMPARE(readAll(reloaded), smallTexts().mid(0, 3) << smallTexts().at(3) + '\n' << text);
}

void tst_ResourceLimits::purgeOnAFullDisk_data()
{
    QTest::addColumn<int>("freeBytes");
    QTest::addColumn<bool>("purged");
    QTest::newRow("no room for the journal") << 4 * 1024 << false;
    // The plan fits, the room its largest block records may need does not: nothing moves.
    QTest::newRow("room for the plan alone") << 16 * 1024 << false;
    // Moves overwrite the folder's own bytes and need no room of their own.
    QTest::newRow("room for the journal") << 64 * 1024 << true;
}

// A purge on a disk with little room left either does all of its work or,
// refused before the first byte moves, none: never half a purge.
void tst_ResourceLimits::purgeOnAFullDisk()
{
    QFETCH(int, freeBytes);
    QFETCH(bool, purged);
    if (geteuid() != 0)
        QSKIP("mounting a small file system for the test needs root");
    const QString mountPoint = path("small");
    QVERIFY(QDir().mkdir(mountPoint));
    const SmallFileSystem fileSystem(mountPoint, 1024 * 1024);
    if (!fileSystem.mounted)
        QSKIP(qPrintable(QStringLiteral("cannot mount a small tmpfs here: ") + fileSystem.error));
    QList<QByteArray> texts;
    for (int i = 0; i < 8; ++i)
        texts.append(messageText(i, 40 * 1024));
    const QString folder = mountPoint + QStringLiteral("/box");
    const QByteArray original = folderOf(texts);
    QVERIFY(writeBytes(folder, original));
    QVERIFY(fileSystem.fillLeaving(freeBytes));

    MBox box;
    QVERIFY(box.load(folder));
    QCOMPARE(box.purge({box.entries().constFirst()}), purged);
    QVERIFY(!QFile::exists(folder + QStringLiteral(".quillon-journal")));
    if (!purged) {
        QCOMPARE(box.error(), MBox::JournalWriteError);
        QVERIFY2(box.errorString().contains(QString::fromLocal8Bit(std::strerror(ENOSPC))),
                 qPrintable(box.errorString()));
        QCOMPARE(fileBytes(folder), original);
        return;
    }
    QCOMPARE(fileBytes(folder), original.mid(separator(0).size() + texts.at(0).size() + 1));
}

void tst_ResourceLimits::folderInUnwritableDirectory_data()
{
    QTest::addColumn<int>("lockType");
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("loads");
    QTest::newRow("no locking") << int(MBox::NoLocking) << QString() << true;
    QTest::newRow("lockfile") << int(MBox::LockfileProgram) << "lockfile" << false;
    QTest::newRow("mutt_dotlock") << int(MBox::DotlockProgram) << "mutt_dotlock" << false;
}

// The folder file may be written, its directory not. Without locking the
// folder works in place, and only a copy beside it fails; a lock program
// cannot make its lock there, so the folder cannot be loaded and turns
// read-only, and nothing is written.
void tst_ResourceLimits::folderInUnwritableDirectory()
{
    QFETCH(int, lockType);
    QFETCH(QString, program);
    QFETCH(bool, loads);
    if (!program.isEmpty() && QStandardPaths::findExecutable(program).isEmpty())
        QSKIP(qPrintable(program + QLatin1String(" is not installed")));

    // The helper runs as "nobody" when the test runs as root.
    const QString locked = path("locked");
    QVERIFY(QDir().mkdir(locked));
    const QString folder = locked + QStringLiteral("/box");
    const QByteArray original = folderOf(smallTexts());
    QVERIFY(writeBytes(folder, original));
    constexpr auto everyone = QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::ExeOther;
    QVERIFY(QFile::setPermissions(dir->path(), everyone));
    QVERIFY(QFile::setPermissions(folder,
                                  everyone | QFileDevice::WriteGroup | QFileDevice::WriteOther));
    QVERIFY(QFile::setPermissions(locked, everyone & ~QFileDevice::WriteOwner));

    const HelperRun run = runHelper(
        {"unwritable-dir", folder, QString::number(lockType), locked + QStringLiteral("/copy")});
    QVERIFY(QFile::setPermissions(locked, everyone));
    QVERIFY(run.finished);
    const QMap<QByteArray, qint64> &results = run.results;
    QCOMPARE(results.value("loaded", -1), int(loads));
    QCOMPARE(results.value("readOnly", -1), int(!loads));
    QCOMPARE(results.value("entries", -1), loads ? 4 : 0);
    QCOMPARE(results.value("read", -1), int(loads));
    QCOMPARE(results.value("savedCopy", -1), 0);
    QVERIFY(!QFile::exists(locked + QStringLiteral("/copy")));
    QCOMPARE(results.value("saved", -1), int(loads));
    QCOMPARE(results.value("purged", -1), int(loads));

    MBox box;
    QVERIFY(box.load(folder));
    if (!loads) {
        QCOMPARE(fileBytes(folder), original);
        return;
    }
    // The first message purged, the new one saved after the others.
    QList<QByteArray> expected = smallTexts().mid(1);
    expected.last() += '\n';
    QCOMPARE(readAll(box).mid(0, 3), expected);
    QCOMPARE(box.entries().size(), 4);
}

namespace {

// A hole of 1.5 GiB and 512 MiB of address space to spare: a line or a
// message of the hole's size cannot be held.
constexpr qint64 holeSize = qint64(3) << 29;
constexpr qint64 spareAddressSpace = qint64(1) << 29;

} // namespace

void tst_ResourceLimits::loadUnderAnAddressSpaceLimit_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<qint64>("separatorSize"); // of the one entry; -1 for no entry

    // One line of 1.5 GiB, mostly zero bytes.
    const QByteArray text = "Subject: a\n\nbody\n";
    QTest::newRow("separator line without a line feed")
        << QByteArray("From x 10:00:00 ") << QByteArray() << true << qint64(0);
    QTest::newRow("separator line with its time after the gigabytes")
        << QByteArray("From x ") << " 10:00:00\n" + text << true << 7 + holeSize + 10;
    QTest::newRow("From line without a time")
        << QByteArray("From x ") << "\n" + text << false << qint64(-1);
}

// A line of gigabytes costs the loader no more than any other: it is judged
// as it passes, with the verdict of the whole line.
void tst_ResourceLimits::loadUnderAnAddressSpaceLimit()
{
#ifdef QUILLON_UNDER_ADDRESS_SANITIZER
    QSKIP("AddressSanitizer cannot run under an address-space limit");
#endif
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, tail);
    QFETCH(bool, loaded);
    QFETCH(qint64, separatorSize);
    const QString problem = writeSparseFile(path("box"), head, holeSize, tail);
    if (!problem.isEmpty())
        QSKIP(qPrintable(problem));
    const qint64 size = head.size() + holeSize + tail.size();

    const HelperRun run
        = runHelper({"load-limited", path("box"), QString::number(spareAddressSpace)});
    QVERIFY(run.finished);
    const QMap<QByteArray, qint64> &results = run.results;
    QCOMPARE(results.value("loaded", -1), int(loaded));
    QCOMPARE(results.value("entries", -1), separatorSize < 0 ? 0 : 1);
    if (separatorSize < 0)
        return;
    // One separator line and what follows it: a single entry from offset 0.
    QCOMPARE(results.value("offset0", -1), 0);
    QCOMPARE(results.value("separatorSize0", -1), separatorSize);
    QCOMPARE(results.value("messageSize0", -1), size - separatorSize - 2);
}

void tst_ResourceLimits::readUnderAnAddressSpaceLimit_data()
{
    QTest::addColumn<qint64>("bodySize");
    QTest::addColumn<bool>("rawFits");
    QTest::addColumn<QStringList>("failures"); // the debug messages of the failed reads

    QTest::newRow("message of 1.5 GiB")
        << holeSize << false
        << QStringList {"Not enough memory to read the message at offset %1 of ",
                        "Not enough memory for the header block at offset %1 of "};
    QTest::newRow("message of 300 MiB, twice that for parsing")
        << (qint64(300) << 20) << true
        << QStringList {"Not enough memory to parse the message at offset %1 of "};
}

// With 512 MiB of address space to spare, a message too large to be held fails its
// reads with an empty result and a debug message, and the process goes on:
// the messages around it read as before.
void tst_ResourceLimits::readUnderAnAddressSpaceLimit()
{
#ifdef QUILLON_UNDER_ADDRESS_SANITIZER
    QSKIP("AddressSanitizer cannot run under an address-space limit");
#endif
    QFETCH(qint64, bodySize);
    QFETCH(bool, rawFits);
    QFETCH(QStringList, failures);
    // The body is one line of zero bytes; the header line ends with CR LF, so
    // that parsing needs a converted copy of the whole message.
    const QByteArray head = folderOf({messageText(0, 300)}) + separator(1) + "Subject: big\r\n";
    const QByteArray tail = "\n\n" + folderOf({messageText(2, 300)}, 2);
    const QString problem = writeSparseFile(path("box"), head, bodySize, tail);
    if (!problem.isEmpty())
        QSKIP(qPrintable(problem));
    const qint64 bigOffset = folderOf({messageText(0, 300)}).size();

    const HelperRun run
        = runHelper({"read-limited", path("box"), QString::number(spareAddressSpace)});
    QVERIFY(run.finished);
    const QMap<QByteArray, qint64> &results = run.results;
    const QStringList &log = run.log;
    for (const QString &failure : std::as_const(failures)) {
        const QString message = failure.arg(bigOffset);
        QVERIFY2(
            std::any_of(log.cbegin(), log.cend(),
                        [&](const QString &line) { return line.startsWith(message); }),
            qPrintable(message + QLatin1String(" not among:\n") + log.join(QLatin1Char('\n'))));
    }

    QCOMPARE(results.value("parsed1", -1), 0);
    const qint64 bigText = QByteArray("Subject: big\r\n").size() + bodySize + 1;
    QCOMPARE(results.value("raw1"), rawFits ? bigText : -1);
    // Its header block runs through the zero bytes to the empty line after them.
    QCOMPARE(results.value("headers1"), rawFits ? separator(1).size() + bigText : -1);

    for (const char *index : {"0", "2"}) {
        const QByteArray number(index);
        QCOMPARE(results.value("raw" + number), messageText(number.toInt(), 300).size());
        QCOMPARE(results.value("parsed" + number), 1);
        QVERIFY(results.value("headers" + number) > 0);
    }
}

QTEST_GUILESS_MAIN(tst_ResourceLimits)
#include "tst_resourcelimits.moc"
