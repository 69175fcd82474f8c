#include "folderbytes.h"
#include "folderchecks.h"
#include "helperprocess.h"
#include "logcapture.h"
#include "otherprogram.h"
#include "pythonpeer.h"
#include "testfiles.h"
#include "writertext.h"

#include <quillon/mbox.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace Quillon;

namespace {

using Entries = QList<MBoxEntry>;

bool appendBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::Append) && file.write(bytes) == bytes.size();
}

// How another process changes the folder between the load and the next operation.
enum class Change {
    CutBeforeEntry, // the file ends where the entry began
    CutInSeparator, // the file ends inside the entry's separator line
    CutInText, // the file ends inside the entry's text
    CutAfterEntry, // the file ends after the entry, before the ones after it
    Emptied,
    GrownByProgram, // another program appended a message
    GrownByMailbox, // another mailbox of this library appended and saved a message
    ReplacedShifted, // rewritten with a message more at the front
    ReplacedShorterFirst, // rewritten, the first message shorter, the others longer
};

// Who else writes the folder while a mailbox saves to it.
enum class Peer {
    Library, // this library in another process
    PythonLocking, // Python's mailbox with lock()
    ShellAppender, // a shell loop of cat >> folder, which takes no lock
};

} // namespace

Q_DECLARE_METATYPE(Change)
Q_DECLARE_METATYPE(Peer)

class tst_ConcurrentChanges : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void readAfterTheFileChanged_data();
    void readAfterTheFileChanged();
    void saveAfterTheFileChanged_data();
    void saveAfterTheFileChanged();
    void purgeAfterTheFileChanged_data();
    void purgeAfterTheFileChanged();

    void purgeWhileAnotherProgramCutsTheFile();
    void writeToAFolderReplacedWhileLocked_data();
    void writeToAFolderReplacedWhileLocked();
    void purgeWithEntriesAnotherPurgeMadeStale_data();
    void purgeWithEntriesAnotherPurgeMadeStale();
    void concurrentWritersLoseNothing_data();
    void concurrentWritersLoseNothing();
    void kernelLockWaitIsBounded_data();
    void kernelLockWaitIsBounded();
    void loadWhileAnotherProgramAppends();
    void copyWhileItsNameIsSwappedForALink();

private:
    QString path(const QString &name) const { return dir->filePath(name); }
    bool applyChange(Change change, const Entries &entries, int entryIndex);

    std::unique_ptr<QTemporaryDir> dir;
};

void tst_ConcurrentChanges::initTestCase()
{
    QVERIFY2(QFileInfo(helperPath()).isExecutable(), qPrintable(helperPath()));
}

void tst_ConcurrentChanges::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

bool tst_ConcurrentChanges::applyChange(Change change, const Entries &entries, int entryIndex)
{
    const QString box = path("box");
    const quint64 offset = entries.at(entryIndex).messageOffset();
    const quint64 textStart = offset + entries.at(entryIndex).separatorSize();
    QFile file(box);
    switch (change) {
    case Change::CutBeforeEntry:
        return file.resize(qint64(offset));
    case Change::CutInSeparator:
        return file.resize(qint64(offset + 10));
    case Change::CutInText:
        return file.resize(qint64(textStart + 20));
    case Change::CutAfterEntry:
        return file.resize(qint64(entries.at(entryIndex + 1).messageOffset()));
    case Change::Emptied:
        return file.resize(0);
    case Change::GrownByProgram:
        return appendBytes(box, '\n' + separator(8) + messageText(8, 400) + '\n');
    case Change::GrownByMailbox: {
        MBox other;
        return other.load(box) && other.appendMessage(makeMessage(messageText(8, 400))).isValid()
            && other.save();
    }
    case Change::ReplacedShifted:
        return replaceFile(box, folderOf({messageText(9, 350)}, 9) + folderOf(smallTexts()));
    case Change::ReplacedShorterFirst:
        return replaceFile(box,
                           folderOf({messageText(0, 100), messageText(1, 150), messageText(2, 1400),
                                     messageText(3, 900)}));
    }
    return false;
}

void tst_ConcurrentChanges::readAfterTheFileChanged_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<int>("entryIndex");
    QTest::addColumn<bool>("readsNothing");

    QTest::newRow("cut before the entry") << Change::CutBeforeEntry << 2 << true;
    QTest::newRow("cut before an earlier entry") << Change::CutBeforeEntry << 1 << true;
    QTest::newRow("cut in its separator line") << Change::CutInSeparator << 2 << true;
    QTest::newRow("emptied") << Change::Emptied << 0 << true;
    QTest::newRow("replaced, messages shifted") << Change::ReplacedShifted << 1 << true;
    QTest::newRow("cut in its text") << Change::CutInText << 2 << false;
    QTest::newRow("grown") << Change::GrownByProgram << 3 << false;
}

// Reading an entry whose message is no longer where the load found it gives
// an empty result and says so; a message cut short reads as far as it goes.
void tst_ConcurrentChanges::readAfterTheFileChanged()
{
    QFETCH(Change, change);
    QFETCH(int, entryIndex);
    QFETCH(bool, readsNothing);
    QVERIFY(writeBytes(path("box"), folderOf(smallTexts())));
    MBox box;
    QVERIFY(box.load(path("box")));
    Entries entries = box.entries();
    QCOMPARE(entries.size(), 4);

    // The entry read is the one after the cut, for the row that cuts before an earlier one.
    QVERIFY(applyChange(change, entries, entryIndex));
    const MBoxEntry entry
        = entries.at(change == Change::CutBeforeEntry && entryIndex == 1 ? 3 : entryIndex);
    const QByteArray now = fileBytes(path("box"));

    LogCapture log;
    const QByteArray text = box.readRawMessage(entry);
    QVERIFY(!box.locked());
    if (readsNothing) {
        QVERIFY(text.isEmpty());
        QCOMPARE(box.error(), MBox::InvalidEntryError);
        QVERIFY(!box.readMessage(entry));
        QCOMPARE(
            log.messages.value(0),
            QStringLiteral("[MBox::readEntry] Invalid entry at: %1").arg(entry.messageOffset()));
        return;
    }
    QVERIFY(log.messages.isEmpty());
    const QByteArray stored = now.mid(qsizetype(entry.messageOffset() + entry.separatorSize()));
    QVERIFY2(stored.startsWith(text) && !text.isEmpty(), text.constData());
    if (change == Change::GrownByProgram)
        QCOMPARE(text, smallTexts().at(entryIndex) + '\n');
}

void tst_ConcurrentChanges::saveAfterTheFileChanged_data()
{
    QTest::addColumn<Change>("change");
    QTest::newRow("cut") << Change::CutBeforeEntry;
    QTest::newRow("emptied") << Change::Emptied;
    QTest::newRow("grown by another program") << Change::GrownByProgram;
    QTest::newRow("grown by another mailbox") << Change::GrownByMailbox;
    QTest::newRow("replaced, messages shifted") << Change::ReplacedShifted;
}

// A save writes at the file's real end, so nothing another process left in
// the file is overwritten; the mailbox's list then names the saved message
// where it was written, and a purge of it removes nothing else.
void tst_ConcurrentChanges::saveAfterTheFileChanged()
{
    QFETCH(Change, change);
    QVERIFY(writeBytes(path("box"), folderOf(smallTexts())));
    MBox box;
    QVERIFY(box.load(path("box")));
    const QByteArray ours = messageText(7, 600);
    QVERIFY(box.appendMessage(makeMessage(ours)).isValid());

    QVERIFY(applyChange(change, box.entries(), 2));
    const QByteArray changed = fileBytes(path("box"));
    QVERIFY(box.save());
    const QByteArray saved = fileBytes(path("box"));
    QVERIFY2(saved.startsWith(changed), "the save overwrote what another process wrote");
    QVERIFY(saved.endsWith(ours + '\n'));

    MBox reloaded;
    QVERIFY(reloaded.load(path("box")));
    QCOMPARE(reloaded.readRawMessage(reloaded.entries().constLast()), ours);

    // The list names the saved message where it was written, not where the file ended at the load.
    QCOMPARE(box.readRawMessage(box.entries().constLast()), ours);

    // Purged or refused, what the other process left stays.
    box.purge({box.entries().constLast()});
    QVERIFY2(fileBytes(path("box")).startsWith(changed),
             "purging our message removed another process's bytes");
}

void tst_ConcurrentChanges::purgeAfterTheFileChanged_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<int>("entryIndex");
    QTest::addColumn<bool>("refused");

    QTest::newRow("cut before the named entry") << Change::CutBeforeEntry << 2 << true;
    QTest::newRow("cut in its separator line") << Change::CutInSeparator << 2 << true;
    QTest::newRow("emptied") << Change::Emptied << 0 << true;
    QTest::newRow("replaced, messages shifted") << Change::ReplacedShifted << 1 << true;
    QTest::newRow("cut after the named entry") << Change::CutAfterEntry << 1 << true;
    QTest::newRow("replaced, separator still at the offset")
        << Change::ReplacedShorterFirst << 0 << true;
    QTest::newRow("grown by another program") << Change::GrownByProgram << 0 << false;
    QTest::newRow("grown by another mailbox") << Change::GrownByMailbox << 3 << false;
}

// A purge with entries of a file that has changed since the load either
// refuses, changing nothing and saying that the folder changed, or, for a file that only grew,
// removes the named message and no other: every other message of the file as
// it is now stays whole, the appended ones too.
void tst_ConcurrentChanges::purgeAfterTheFileChanged()
{
    QFETCH(Change, change);
    QFETCH(int, entryIndex);
    QFETCH(bool, refused);
    QVERIFY(writeBytes(path("box"), folderOf(smallTexts())));
    MBox box;
    QVERIFY(box.load(path("box")));
    const Entries entries = box.entries();
    const MBoxEntry named = entries.at(entryIndex);
    QVERIFY(applyChange(change, entries, entryIndex));
    const QByteArray changed = fileBytes(path("box"));

    QList<QByteArray> present;
    {
        MBox now;
        if (now.load(path("box"))) {
            for (const MBoxEntry &entry : now.entries()) {
                if (entry.messageOffset() != named.messageOffset())
                    present.append(now.readRawMessage(entry));
            }
        }
    }

    LogCapture log;
    const bool purged = box.purge({named});
    QVERIFY(!box.locked());
    if (refused) {
        QVERIFY(!purged);
        QCOMPARE(fileBytes(path("box")), changed);
        QCOMPARE(box.entries(), entries);
        // The entries are stale whether or not a separator line is left at
        // the named one's offset: only a new load helps.
        QCOMPARE(box.error(), MBox::FolderChangedError);
        QVERIFY(logContains(log, QStringLiteral("was changed by another program")));
        return;
    }
    QVERIFY(purged);

    MBox reloaded;
    QVERIFY(reloaded.load(path("box")));
    const QList<QByteArray> after = readAll(reloaded);
    QCOMPARE(after.size(), present.size());
    for (const QByteArray &text : std::as_const(present)) {
        const bool whole = std::any_of(after.cbegin(), after.cend(),
                                       [&](const QByteArray &read) { return read.contains(text); });
        QVERIFY2(whole, text.left(40).constData());
    }
    // The list names the messages of this mailbox, at their new places.
    const Entries listed = box.entries();
    QCOMPARE(listed.size(), entries.size() - 1);
    for (const MBoxEntry &entry : listed)
        QVERIFY(reloaded.entries().contains(entry));
}

enum class StaleBy { OtherPurge, RewrittenInPlace, ReplacedByRename };

// Another program that ignores every lock cuts the folder in half while a
// purge moves it. The purge cannot fault on the vanished bytes: it ends,
// false or true, and the folder loads afterwards, the journal not applied
// to a file it no longer fits. A purge that failed leaves its mailbox
// without entries and refusing to lock until the folder is loaded again:
// the old entries name places that no longer hold their messages.
void tst_ConcurrentChanges::purgeWhileAnotherProgramCutsTheFile()
{
    QList<QByteArray> texts;
    for (int i = 0; i < 32; ++i)
        texts.append(messageText(i, 1024 * 1024));
    const QByteArray original = folderOf(texts);
    for (int run = 0; run < 8; ++run) {
        QVERIFY(writeBytes(path("box"), original));
        QProcess helper;
        QVERIFY(startHelper(helper, {"purge", path("box")}));
        std::this_thread::sleep_for(
            std::chrono::microseconds(QRandomGenerator::global()->bounded(20000)));
        QVERIFY(QFile::resize(path("box"), original.size() / 2));
        QVERIFY(helper.waitForFinished(30000));
        QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
        QCOMPARE(helper.exitCode(), 0);
        const QByteArray report = helper.readAllStandardOutput();
        if (report.contains("result purged 0\n") && report.contains("result locks 1\n")) {
            // The cut came before the purge began to move: it refused, the
            // mailbox kept its entries, and the file is as the cut left it.
            QVERIFY2(report.contains("result entries 32\n"), report.constData());
            QCOMPARE(fileBytes(path("box")), original.left(original.size() / 2));
        } else if (report.contains("result purged 0\n")) {
            QVERIFY2(report.contains("result error " + QByteArray::number(MBox::NoFolderError)),
                     report.constData());
            QVERIFY2(report.contains("result entries 0\n"), report.constData());
        }
        MBox box;
        QVERIFY(box.load(path("box")));
        QVERIFY(!box.entries().isEmpty());
        QFile::remove(path("box") + QStringLiteral(".quillon-journal"));
    }
}

enum class Replacement { Removed, RenamedOver, PurgedByPython };

void tst_ConcurrentChanges::writeToAFolderReplacedWhileLocked_data()
{
    QTest::addColumn<bool>("saving"); // else purging
    QTest::addColumn<Replacement>("replacement");
    QTest::newRow("save, folder removed") << true << Replacement::Removed;
    QTest::newRow("save, another file renamed over it") << true << Replacement::RenamedOver;
    QTest::newRow("save, purged by Python's mailbox") << true << Replacement::PurgedByPython;
    QTest::newRow("purge, folder removed") << false << Replacement::Removed;
    QTest::newRow("purge, another file renamed over it") << false << Replacement::RenamedOver;
    QTest::newRow("purge, purged by Python's mailbox") << false << Replacement::PurgedByPython;
}

// The caller holds the lock, so the mailbox keeps its file open; meanwhile
// another program removes the folder, or puts a new file in its place as
// Python's mailbox does when it purges. A write to the file held open would
// land where no reader of the folder looks: the save or purge fails, says
// that the folder changed, leaves what now bears the name as it is and keeps
// the messages pending; loaded again, the mailbox writes to the new folder.
void tst_ConcurrentChanges::writeToAFolderReplacedWhileLocked()
{
    QFETCH(bool, saving);
    QFETCH(Replacement, replacement);
    if (replacement == Replacement::PurgedByPython && pythonPath().isEmpty())
        QSKIP("python3 with its mailbox module is not installed");
    QVERIFY(writeBytes(path("box"), folderOf(smallTexts())));
    MBox box;
    QVERIFY(box.load(path("box")));
    QVERIFY(box.lock());
    const QByteArray text = messageText(9, 500);
    const MBoxEntry pending = box.appendMessage(makeMessage(text));
    switch (replacement) {
    case Replacement::Removed:
        QVERIFY(QFile::remove(path("box")));
        break;
    case Replacement::RenamedOver:
        QVERIFY(replaceFile(path("box"), folderOf(smallTexts().mid(1))));
        break;
    case Replacement::PurgedByPython:
        QCOMPARE(QProcess::execute(pythonPath(),
                                   {"-c",
                                    "import mailbox, sys\n"
                                    "box = mailbox.mbox(sys.argv[1], create=False)\n"
                                    "box.lock(); box.remove(sorted(box.keys())[0])\n"
                                    "box.flush(); box.unlock()\n",
                                    path("box")}),
                 0);
        break;
    }
    const bool exists = QFile::exists(path("box"));
    const QByteArray replaced = fileBytes(path("box"));

    LogCapture log;
    QVERIFY(!(saving ? box.save() : box.purge({box.entries().at(1)})));
    QCOMPARE(box.error(), MBox::FolderChangedError);
    QVERIFY(logContains(log, QStringLiteral("was removed or replaced since it was opened")));
    QCOMPARE(QFile::exists(path("box")), exists);
    QCOMPARE(fileBytes(path("box")), replaced);
    if (saving)
        QCOMPARE(box.readRawMessage(pending), text);
    QVERIFY(box.unlock());

    QVERIFY(box.load(path("box")));
    const qsizetype count = box.entries().size();
    QVERIFY(box.appendMessage(makeMessage(text)).isValid());
    QVERIFY(box.save());
    MBox reloaded;
    QVERIFY(reloaded.load(path("box")));
    QCOMPARE(reloaded.entries().size(), count + 1);
    QCOMPARE(reloaded.readRawMessage(reloaded.entries().constLast()), text);
}

void tst_ConcurrentChanges::purgeWithEntriesAnotherPurgeMadeStale_data()
{
    QTest::addColumn<int>("staleBy");
    QTest::addColumn<bool>("equalSizes");
    QTest::newRow("another mailbox purged the first message") << int(StaleBy::OtherPurge) << true;
    QTest::newRow("another mailbox purged the first of messages of other sizes")
        << int(StaleBy::OtherPurge) << false;
    QTest::newRow("rewritten in place, the same size, another order")
        << int(StaleBy::RewrittenInPlace) << true;
    QTest::newRow("replaced by a renamed copy in another order")
        << int(StaleBy::ReplacedByRename) << true;
    QTest::newRow("replaced by a renamed copy, messages of other sizes")
        << int(StaleBy::ReplacedByRename) << false;
}

// A mailbox loads a folder; then another purges its first message, or
// rewrites it in another order. With messages of one size the entries now
// name other messages, each still at a separator line; with messages of
// other sizes they name no separator line at all. Either way the purge must
// refuse rather than remove the wrong one, and say that the folder changed.
void tst_ConcurrentChanges::purgeWithEntriesAnotherPurgeMadeStale()
{
    QFETCH(int, staleBy);
    QFETCH(bool, equalSizes);
    QList<QByteArray> texts;
    for (int i = 0; i < 6; ++i)
        texts.append(messageText(i, equalSizes ? 300 : 300 + 97 * i));
    QVERIFY(writeBytes(path("box"), folderOf(texts)));
    MBox stale;
    MBox other;
    QVERIFY(stale.load(path("box")));
    QVERIFY(other.load(path("box")));
    const Entries entries = stale.entries();
    QList<QByteArray> reordered = texts;
    std::swap(reordered[0], reordered[2]);
    switch (StaleBy(staleBy)) {
    case StaleBy::OtherPurge:
        QVERIFY(other.purge({other.entries().constFirst()}));
        break;
    case StaleBy::RewrittenInPlace:
        QVERIFY(writeBytes(path("box"), folderOf(reordered)));
        break;
    case StaleBy::ReplacedByRename:
        QVERIFY(replaceFile(path("box"), folderOf(reordered)));
        break;
    }
    const QByteArray changed = fileBytes(path("box"));

    LogCapture log;
    QVERIFY(!stale.purge({entries.at(2)}));
    QCOMPARE(stale.error(), MBox::FolderChangedError);
    QCOMPARE(fileBytes(path("box")), changed);
    QCOMPARE(stale.entries(), entries);
    QVERIFY(logContains(log, QStringLiteral("was changed by another program")));

    // Loaded again, it names the message it means.
    QVERIFY(stale.load(path("box")));
    const QByteArray meant = stale.readRawMessage(stale.entries().at(1));
    QVERIFY(stale.purge({stale.entries().at(1)}));
    MBox reloaded;
    QVERIFY(reloaded.load(path("box")));
    QCOMPARE(reloaded.entries().size(), stale.entries().size());
    for (const MBoxEntry &entry : reloaded.entries())
        QVERIFY(reloaded.readRawMessage(entry) != meant);
}

void tst_ConcurrentChanges::concurrentWritersLoseNothing_data()
{
    QTest::addColumn<Peer>("peer");
    QTest::newRow("this library in another process") << Peer::Library;
    QTest::newRow("Python's mailbox, locking") << Peer::PythonLocking;
    QTest::newRow("a shell appending with >>") << Peer::ShellAppender;
}

// This library saves 150 messages one by one under the default NoLocking
// while another writer adds 150 of its own. Python's mailbox then finds every
// message once and whole, and after each save the mailbox's list named its
// message where it landed.
void tst_ConcurrentChanges::concurrentWritersLoseNothing()
{
    QFETCH(Peer, peer);
    if (pythonPath().isEmpty())
        QSKIP("python3 with its mailbox module is not installed");
    constexpr int count = 150;
    constexpr qsizetype size = 2000;
    QVERIFY(writeBytes(path("box"), folderOf(smallTexts())));
    ExpectedTexts expected;
    expectTexts(expected, smallTexts());
    for (int number = 0; number < count; ++number)
        expected.insert("ours " + QByteArray::number(number), writerText("ours", number, size));

    const QString helper = helperPath();
    const QString countText = QString::number(count);
    const QString sizeText = QString::number(size);
    QProcess other;
    if (peer == Peer::Library) {
        other.start(helper, {"save-each", path("box"), "theirs", countText, sizeText});
        for (int number = 0; number < count; ++number)
            expected.insert("theirs " + QByteArray::number(number),
                            writerText("theirs", number, size));
    } else {
        QStringList files;
        for (int number = 0; number < count; ++number) {
            const QByteArray text = writerText("theirs", number, size);
            expected.insert(subjectOf(text), text);
            const QString file = path(QStringLiteral("message%1").arg(number));
            QVERIFY(
                writeBytes(file,
                           peer == Peer::PythonLocking
                               ? text
                               : "\nFrom theirs@example.org Mon Jan 05 10:00:00 2026\n" + text));
            files.append(file);
        }
        if (peer == Peer::PythonLocking)
            other.start(pythonPath(), QStringList {"-c", pythonWriter(), path("box")} + files);
        else
            other.start("sh",
                        QStringList {"-c", R"(b=$1; shift; for f; do cat "$f" >> "$b"; done)", "sh",
                                     path("box")}
                            + files);
    }
    // A slower starter than this library's helper has begun to write before
    // our saves begin, so that the two run side by side.
    const qint64 sizeBefore = QFileInfo(path("box")).size();
    QElapsedTimer waiting;
    waiting.start();
    while (peer != Peer::Library && QFileInfo(path("box")).size() == sizeBefore
           && waiting.elapsed() < 30000)
        std::this_thread::sleep_for(std::chrono::microseconds(200));

    const HelperRun ours = runHelper({"save-each", path("box"), "ours", countText, sizeText});
    QVERIFY(other.waitForFinished(60000));
    QVERIFY(ours.finished);
    QCOMPARE(ours.results.value("firstError", -1), -1);
    QCOMPARE(ours.results.value("saved"), count);
    QCOMPARE(ours.results.value("misplaced", -1), 0);
    QCOMPARE(other.exitCode(), 0);
    if (peer == Peer::Library) {
        const auto theirs = helperResults(other.readAllStandardOutput());
        QCOMPARE(theirs.value("saved"), count);
        QCOMPARE(theirs.value("misplaced", -1), 0);
    }
    verifyEachOnceAndWhole(path("box"), expected);
}

void tst_ConcurrentChanges::kernelLockWaitIsBounded_data()
{
    QTest::addColumn<int>("lockType");
    QTest::addColumn<QString>("program");
    QTest::addColumn<int>("holdMs");
    QTest::addColumn<bool>("saved");
    QTest::newRow("released after a second") << int(MBox::NoLocking) << QString() << 1000 << true;
    QTest::newRow("held past the wait") << int(MBox::NoLocking) << QString() << 9000 << false;
    QTest::newRow("held past the wait, under lockfile")
        << int(MBox::LockfileProgram) << "lockfile" << 9000 << false;
}

// Another program holds the kernel's lock on the folder (as Python's mailbox
// does during its lock()). A save waits for it a few seconds at most: it
// saves once the lock is released, or gives up, saying so, with the folder
// unchanged and the message still pending.
void tst_ConcurrentChanges::kernelLockWaitIsBounded()
{
    QFETCH(int, lockType);
    QFETCH(QString, program);
    QFETCH(int, holdMs);
    QFETCH(bool, saved);
    if (pythonPath().isEmpty())
        QSKIP("python3 is not installed");
    if (!program.isEmpty() && QStandardPaths::findExecutable(program).isEmpty())
        QSKIP(qPrintable(program + QLatin1String(" is not installed")));
    const QByteArray original = folderOf(smallTexts());
    QVERIFY(writeBytes(path("box"), original));
    MBox box;
    QVERIFY(box.setLockType(MBox::LockType(lockType)));
    QVERIFY(box.load(path("box")));
    const QByteArray text = messageText(7, 600);
    QVERIFY(box.appendMessage(makeMessage(text)).isValid());

    QProcess holder;
    holder.start(pythonPath(),
                 {"-c",
                  "import fcntl, sys, time\n"
                  "folder = open(sys.argv[1], 'rb+')\n"
                  "fcntl.lockf(folder, fcntl.LOCK_EX)\n"
                  "print('locked', flush=True)\n"
                  "time.sleep(float(sys.argv[2]))\n",
                  path("box"), QString::number(holdMs / 1000.0)});
    while (!holder.canReadLine() && holder.waitForReadyRead(10000)) { }
    QCOMPARE(holder.readLine(), QByteArray("locked\n"));

    LogCapture log;
    QElapsedTimer timer;
    timer.start();
    const bool result = box.save();
    const qint64 elapsedMs = timer.elapsed();
    holder.kill();
    holder.waitForFinished(10000);
    QCOMPARE(result, saved);
    QVERIFY(!box.locked());
    if (saved) {
        QVERIFY2(elapsedMs >= holdMs * 3 / 4, "the save did not wait for the lock");
        const QByteArray now = fileBytes(path("box"));
        QVERIFY(now.startsWith(original) && now.endsWith(text + '\n'));
        QCOMPARE(box.readRawMessage(box.entries().constLast()), text);
        return;
    }
    QVERIFY2(elapsedMs >= 3000 && elapsedMs < holdMs - 1000,
             qPrintable(QStringLiteral("gave up after %1 ms").arg(elapsedMs)));
    QCOMPARE(fileBytes(path("box")), original);
    QCOMPARE(box.error(), MBox::KernelLockError);
    QVERIFY2(logContains(log,
                         QStringLiteral("Gave up waiting for the kernel's write lock on \"")
                             + path("box")),
             qPrintable(log.messages.join(u'\n')));
    QCOMPARE(box.readRawMessage(box.entries().constLast()), text);
    QVERIFY(box.save());
    QVERIFY(fileBytes(path("box")).endsWith(text + '\n'));
}

// Another program appends messages while load() scans the folder. Whatever
// the load lists lies in the file as the load measured it: its last entry
// reads back, a message appended afterwards gets an offset past every listed
// one, and saving that message, once the other program is done, loses none
// of the other program's messages.
void tst_ConcurrentChanges::loadWhileAnotherProgramAppends()
{
    if (pythonPath().isEmpty())
        QSKIP("python3 with its mailbox module is not installed");
    QList<QByteArray> texts;
    for (int i = 0; i < 2000; ++i)
        texts.append(messageText(i, 8000));
    QVERIFY(writeBytes(path("box"), folderOf(texts)));
    ExpectedTexts expected;
    expectTexts(expected, texts);

    // One write per message, with append semantics, until told to stop.
    QProcess appender;
    appender.start(pythonPath(),
                   {"-c",
                    "import os, sys\n"
                    "folder = open(sys.argv[1], 'ab', buffering=0)\n"
                    "line = b' says something on this line of its body\\n'\n"
                    "number = 0\n"
                    "while number < 20000 and not os.path.exists(sys.argv[2]):\n"
                    "    name = b'theirs %d' % number\n"
                    "    text = (b'Subject: ' + name + b'\\nFrom: theirs@example.org\\n'\n"
                    "            b'Date: Mon, 05 Jan 2026 10:00:00 +0000\\n\\n')\n"
                    "    while len(text) < 1000:\n"
                    "        text += name + line\n"
                    "    folder.write(b'\\nFrom theirs@example.org Mon Jan 05 10:00:00 2026\\n'"
                    " + text)\n"
                    "    number += 1\n"
                    "print(number, flush=True)\n",
                    path("box"), path("stop")});
    QVERIFY(appender.waitForStarted(10000));
    const qint64 sizeBefore = QFileInfo(path("box")).size();
    QElapsedTimer waiting;
    waiting.start();
    while (QFileInfo(path("box")).size() == sizeBefore && waiting.elapsed() < 30000)
        std::this_thread::sleep_for(std::chrono::microseconds(200));

    const QByteArray ours = messageText(9999, 700);
    std::unique_ptr<MBox> box;
    int grewDuringLoad = 0;
    for (int load = 0; load < 30 && appender.state() == QProcess::Running; ++load) {
        box = std::make_unique<MBox>();
        const qint64 sizeAtStart = QFileInfo(path("box")).size();
        QVERIFY(box->load(path("box")));
        if (QFileInfo(path("box")).size() > sizeAtStart)
            ++grewDuringLoad;
        const MBoxEntry last = box->entries().constLast();
        QVERIFY2(!box->readRawMessage(last).isEmpty(),
                 qPrintable(QStringLiteral("load %1: the last entry reads nothing").arg(load)));
        const MBoxEntry appended = box->appendMessage(makeMessage(ours));
        QVERIFY(appended.messageOffset() > last.messageOffset());
        QCOMPARE(box->readRawMessage(appended), ours);
    }
    QVERIFY(writeBytes(path("stop"), {}));
    QVERIFY(appender.waitForFinished(30000));
    const int appended = appender.readAllStandardOutput().trimmed().toInt();
    qInfo("%d of the loads ran while the folder grew; the other program appended %d messages",
          grewDuringLoad, appended);
    if (grewDuringLoad == 0)
        QSKIP("the other program never wrote while a load ran");

    QVERIFY(box->save());
    expected.insert(subjectOf(ours), ours);
    for (int number = 0; number < appended; ++number) {
        const QByteArray name = "theirs " + QByteArray::number(number);
        QByteArray text = "Subject: " + name
            + "\nFrom: theirs@example.org\nDate: Mon, 05 Jan 2026 10:00:00 +0000\n\n";
        while (text.size() < 1000)
            text += name + " says something on this line of its body\n";
        expected.insert(name, text);
    }
    verifyEachOnceAndWhole(path("box"), expected);
}

// Another user of a shared directory waits for the copy to appear under its
// name and swaps it at once for a link to a file of the victim's. The save
// works on the file it created, so the victim's file never changes; a save
// that saw its name taken reports failure.
void tst_ConcurrentChanges::copyWhileItsNameIsSwappedForALink()
{
    constexpr int saves = 300;
    QVERIFY(writeBytes(path("box"), folderOf(smallTexts())));
    const QByteArray victimBytes = "the victim's own file\n";
    QVERIFY(writeBytes(path("victim"), victimBytes));
    QVERIFY(
        QFile::setPermissions(path("victim"), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QFileDevice::Permissions victimMode = QFile::permissions(path("victim"));
    const QByteArray copy = QFile::encodeName(path("copy"));
    const QByteArray link = QFile::encodeName(path("link"));
    const QByteArray victim = QFile::encodeName(path("victim"));

    std::atomic<bool> stop {false};
    std::atomic<int> swaps {0};
    std::thread swapper([&] {
        while (!stop) {
            struct stat info
            {
            };
            if (::lstat(copy.constData(), &info) != 0 || !S_ISREG(info.st_mode))
                continue;
            if ((::symlink(victim.constData(), link.constData()) == 0 || errno == EEXIST)
                && std::rename(link.constData(), copy.constData()) == 0)
                ++swaps;
        }
    });

    MBox box;
    QVERIFY(box.load(path("box")));
    QVERIFY(box.appendMessage(makeMessage(messageText(7, 5000))).isValid());
    int saved = 0;
    for (int i = 0; i < saves; ++i) {
        ::unlink(copy.constData());
        saved += box.save(path("copy"));
    }
    stop = true;
    swapper.join();

    QCOMPARE(fileBytes(path("victim")), victimBytes);
    QCOMPARE(QFile::permissions(path("victim")), victimMode);
    qInfo("of %d saves %d succeeded; the name was swapped %d times", saves, saved, swaps.load());
    QVERIFY(swaps > 0);
}

QTEST_GUILESS_MAIN(tst_ConcurrentChanges)
#include "tst_concurrentchanges.moc"
