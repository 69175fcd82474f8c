/*
 * Drives a mailbox through successes and provoked failures, and checks that the returned result,
 * error() and the state left behind agree. The usual path is that makeFile() puts something at
 * path("box"), the mailbox loads it, the file or a setting is changed afterwards, and the
 * operation under test runs. The tables give only the expected error; the expected result is
 * derived from it, with NoError meaning success. A new directory for every test row keeps files,
 * locks and journals from carrying over.
 */
#include "standinprograms.h"
#include "testfiles.h"

#include <quillon/mbox.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <memory>

#include <sys/stat.h>

using Quillon::MBox;
using Quillon::MBoxEntry;

namespace {

// Tests compute offsets from these sizes. A separator line has 44 bytes and the text after it 20,
// so the messages start at 0, 64 and 128 and the whole folder has 192 bytes.
const QByteArray sep1 = "From a@example.org Mon Jan 05 10:00:00 2026\n";
const QByteArray sep2 = "From b@example.org Tue Jan 06 11:30:00 2026\n";
const QByteArray sep3 = "From c@example.org Wed Jan 07 12:45:00 2026\n";
// Built from the separators at start-up, so it has to stay below them: within one source file,
// globals are initialized in the order of their definitions.
const QByteArray threeMessages = sep1 + "Subject: a\n\nbody a\n\n" + sep2
    + "Subject: b\n\nbody b\n\n" + sep3 + "Subject: c\n\nbody c\n\n";

} // namespace

// Lets the error enum travel through the meta-type system, which addColumn() and QFETCH use for
// the values of a table.
Q_DECLARE_METATYPE(MBox::Error)

// Every failure of an operation says why through error(), and the next
// operation starts without it.
class tst_MBoxError : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before every test function and again before every row of a table.
    void init();
    void load_data();
    void load();
    void loadWhileLocked();
    void lock_data();
    void lock();
    void lockProgramFails();
    void lockLostWhileHeld();
    void setLockType();
    void reads_data();
    void reads();
    void appendMessage_data();
    void appendMessage();
    void save_data();
    void save();
    void saveWhileAnotherHoldsTheKernelLock();
    void purge_data();
    void purge();
    void errorString_data();
    void errorString();
    void nextOperationResetsTheError();

private:
    // Only joins the names; nothing is created, so a name in a missing directory such as
    // "nowhere/box" is fine too.
    QString path(const QString &name) const { return dir->filePath(name); }
    // Prepares the file at path("box") as kind names it.
    bool makeFile(const QString &kind);

    // Owns the directory of the current row. Replacing or destroying it deletes the directory with
    // all that the row left there.
    std::unique_ptr<QTemporaryDir> dir;
};

void tst_MBoxError::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

// Clears path("box") first, so it can also replace the file of a mailbox that is already loaded.
// Returns false if the file could not be made or the kind is unknown, so a misspelt kind in a
// table fails the test's QVERIFY.
bool tst_MBoxError::makeFile(const QString &kind)
{
    const QString box = path("box");
    // One of these two calls fails whenever the other one applies, or both do when nothing is
    // there, so their results are ignored. rmdir() removes the empty directory that the kind
    // "directory" makes.
    QFile::remove(box);
    QDir(dir->path()).rmdir("box");
    if (kind == "folder")
        return writeBytes(box, threeMessages);
    if (kind == "empty")
        return writeBytes(box, QByteArray());
    if (kind == "text")
        return writeBytes(box, "Dear reader,\nthis is no folder.\n");
    if (kind == "directory")
        return QDir(dir->path()).mkdir("box");
    // Nobody opens the other end of this FIFO, so a plain blocking open for reading would hang the
    // test.
    if (kind == "fifo")
        return ::mkfifo(QFile::encodeName(box).constData(), 0600) == 0;
    // The removal above has done the work already.
    if (kind == "missing")
        return true;
    // A folder with a journal beside it that was never written whole: the
    // write it announced had not begun, so even a read-only mailbox reads on.
    if (kind == "journal")
        return writeBytes(box, threeMessages)
            && writeBytes(box + ".quillon-journal", "half a journal");
    return false;
}

void tst_MBoxError::load_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name"); // empty: path("box")
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<MBox::Error>("error");

    QTest::newRow("folder") << "folder" << QString() << false << MBox::NoError;
    QTest::newRow("empty file") << "empty" << QString() << false << MBox::NoError;
    // A missing file is no error for a writable mailbox, which starts it as a new folder. The
    // read-only row further down expects OpenError for the same path, because nothing may be
    // created there.
    QTest::newRow("missing file, created") << "missing" << QString() << false << MBox::NoError;
    QTest::newRow("text file") << "text" << QString() << false << MBox::NotMboxError;
    QTest::newRow("text file, read-only") << "text" << QString() << true << MBox::NotMboxError;
    QTest::newRow("directory") << "directory" << QString() << false << MBox::NotRegularFileError;
    QTest::newRow("FIFO") << "fifo" << QString() << false << MBox::NotRegularFileError;
    QTest::newRow("missing file, read-only") << "missing" << QString() << true << MBox::OpenError;
    // Here even a writable mailbox fails: it makes the file but not the directory above it.
    QTest::newRow("in a missing directory") << "missing"
                                            << "nowhere/box" << false << MBox::OpenError;
    QTest::newRow("a journal never written whole, read-only")
        << "journal" << QString() << true << MBox::NoError;
}

void tst_MBoxError::load()
{
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(bool, readOnly);
    QFETCH(MBox::Error, error);
    QVERIFY(makeFile(kind));

    MBox box;
    box.setReadOnly(readOnly);
    // One comparison serves both outcomes: load() has to return true exactly when the row expects
    // NoError.
    QCOMPARE(box.load(name.isEmpty() ? path("box") : path(name)), error == MBox::NoError);
    QCOMPARE(box.error(), error);
    // A failed load leaves no folder behind.
    if (error != MBox::NoError) {
        // The lock fails for want of a folder, and its own error takes the place of the one from
        // load().
        QVERIFY(!box.lock());
        QCOMPARE(box.error(), MBox::NoFolderError);
    }
}

void tst_MBoxError::loadWhileLocked()
{
    QVERIFY(makeFile("folder"));
    MBox box;
    QVERIFY(box.load(path("box")));
    QVERIFY(box.lock());
    // Loading is refused while the lock is held, even for the same file. The refusal must not cost
    // the lock, which is why locked() is checked before unlock().
    QVERIFY(!box.load(path("box")));
    QCOMPARE(box.error(), MBox::LockedError);
    QVERIFY(box.locked());
    QVERIFY(box.unlock());
    QCOMPARE(box.error(), MBox::NoError);
}

void tst_MBoxError::lock_data()
{
    QTest::addColumn<QString>("kindAfterLoad"); // what the folder becomes after its load
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<MBox::Error>("error");

    QTest::newRow("unchanged") << "folder" << false << MBox::NoError;
    // lock() works on the file as it is now, not as it was loaded: a writable mailbox makes the
    // missing file anew, while the read-only one in the next row cannot.
    QTest::newRow("removed, created again") << "missing" << false << MBox::NoError;
    QTest::newRow("removed, read-only") << "missing" << true << MBox::OpenError;
    QTest::newRow("replaced by a directory") << "directory" << false << MBox::NotRegularFileError;
    QTest::newRow("replaced by a FIFO") << "fifo" << false << MBox::NotRegularFileError;
    QTest::newRow("a journal never written whole, read-only") << "journal" << true << MBox::NoError;
}

void tst_MBoxError::lock()
{
    QFETCH(QString, kindAfterLoad);
    QFETCH(bool, readOnly);
    QFETCH(MBox::Error, error);

    MBox box;
    // Before the first load there is nothing to lock.
    QVERIFY(!box.lock());
    QCOMPARE(box.error(), MBox::NoFolderError);

    QVERIFY(makeFile("folder"));
    QVERIFY(box.load(path("box")));
    // The swap comes after the load and before the lock, so the load has seen a proper folder and
    // any failure belongs to lock() alone.
    QVERIFY(makeFile(kindAfterLoad));
    box.setReadOnly(readOnly);
    QCOMPARE(box.lock(), error == MBox::NoError);
    QCOMPARE(box.error(), error);
    // Also runs in the rows where lock() failed. Unlocking without a lock counts as a success and
    // clears the error.
    QVERIFY(box.unlock());
    QCOMPARE(box.error(), MBox::NoError);
}

void tst_MBoxError::lockProgramFails()
{
    if (QStandardPaths::findExecutable(QStringLiteral("lockfile")).isEmpty())
        QSKIP("lockfile is not installed");
    QVERIFY(makeFile("folder"));
    MBox box;
    // Succeeds because the program was found above; a missing one would be refused here and the
    // load never reached.
    QVERIFY(box.setLockType(MBox::LockfileProgram));
    // lockfile cannot make a lock file in a directory that does not exist.
    box.setLockFile(path("nowhere/box.lock"));
    // load() takes the lock itself, so a lock that cannot be made already fails the load.
    QVERIFY(!box.load(path("box")));
    QCOMPARE(box.error(), MBox::LockError);
    // The test never asked for read-only, so the failed lock has switched the mailbox over.
    QVERIFY(box.isReadOnly());
}

void tst_MBoxError::lockLostWhileHeld()
{
    if (QStandardPaths::findExecutable(QStringLiteral("lockfile")).isEmpty())
        QSKIP("lockfile is not installed");
    QVERIFY(makeFile("folder"));
    MBox box;
    QVERIFY(box.setLockType(MBox::LockfileProgram));
    QVERIFY(box.load(path("box")));
    QVERIFY(box.lock());
    // Stands for another program taking the lock file away. No lock file was set, so it lies
    // beside the folder under the folder's name with ".lock" added.
    QVERIFY(QFile::remove(path("box.lock")));
    QVERIFY(!box.unlock());
    QCOMPARE(box.error(), MBox::LockLostError);
    // The loss is reported once, by unlock(); afterwards the mailbox no longer counts as locked,
    // although that call returned false.
    QVERIFY(!box.locked());
}

void tst_MBoxError::setLockType()
{
    QVERIFY(makeFile("folder"));
    MBox box;
    QVERIFY(box.load(path("box")));
    QVERIFY(box.lock());
    // The type cannot change under a held lock, not even to no locking at all. The same change
    // succeeds at the end of the test, once the lock is released.
    QVERIFY(!box.setLockType(MBox::NoLocking));
    QCOMPARE(box.error(), MBox::LockedError);
    QVERIFY(box.unlock());

    // Without the program on the search path.
    const StandInPrograms noPrograms(dir->path(), StandInPrograms::SearchPath::StandInsOnly);
    // Without this check, a failed setup could leave the real program in reach and make the next
    // result meaningless.
    QVERIFY(noPrograms.ready);
    QVERIFY(!box.setLockType(MBox::DotlockProgram));
    QCOMPARE(box.error(), MBox::LockProgramMissingError);
    // Needs no program, so it works with the bare search path and clears the error of the refused
    // call.
    QVERIFY(box.setLockType(MBox::NoLocking));
    QCOMPARE(box.error(), MBox::NoError);
}

void tst_MBoxError::reads_data()
{
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<qint64>("offset"); // -1: the entry of an appended message
    QTest::addColumn<MBox::Error>("rawError");
    QTest::addColumn<MBox::Error>("headersError");

    // Start of the second message: sizeof counts the closing null byte, hence the 1 taken off, and
    // 44 + 21 - 1 gives 64.
    const qint64 second = sep1.size() + qint64(sizeof "Subject: a\n\nbody a\n\n") - 1;
    QTest::newRow("an entry") << true << second << MBox::NoError << MBox::NoError;
    // The cast is needed because Qt Test checks that a value has exactly the type of its column; a
    // plain -1 would be an int.
    QTest::newRow("an appended entry") << true << qint64(-1) << MBox::NoError << MBox::NoError;
    // The headers of a place inside a message are read as they are; its text is no message.
    QTest::newRow("inside a message")
        << true << qint64(sep1.size()) << MBox::InvalidEntryError << MBox::NoError;
    // The folder has 192 bytes, so 1000 lies beyond it and not even headers can be read there.
    QTest::newRow("past the end") << true << qint64(1000) << MBox::InvalidEntryError
                                  << MBox::InvalidEntryError;
    QTest::newRow("not loaded") << false << qint64(0) << MBox::NoFolderError << MBox::NoFolderError;
}

void tst_MBoxError::reads()
{
    QFETCH(bool, loaded);
    QFETCH(qint64, offset);
    QFETCH(MBox::Error, rawError);
    QFETCH(MBox::Error, headersError);

    QVERIFY(makeFile("folder"));
    MBox box;
    if (loaded)
        QVERIFY(box.load(path("box")));
    // Never saved, so in the row for the appended entry the message has to be readable before it
    // reaches the file. Where the row gives an offset, the returned entry goes unused.
    const MBoxEntry appended = box.appendMessage(makeMessage("Subject: d\n\nbody d\n"));
    const MBoxEntry entry = offset < 0 ? appended : MBoxEntry(quint64(offset));

    // The three ways of reading are checked one after the other, with error() after each, since
    // the next call overwrites it. An empty or null result has to come with an error, and a filled
    // one without.
    QCOMPARE(box.readRawMessage(entry).isEmpty(), rawError != MBox::NoError);
    QCOMPARE(box.error(), rawError);
    QCOMPARE(box.readMessage(entry) == nullptr, rawError != MBox::NoError);
    QCOMPARE(box.error(), rawError);
    QCOMPARE(box.readMessageHeaders(entry).isEmpty(), headersError != MBox::NoError);
    QCOMPARE(box.error(), headersError);
    // Reading, whether it worked or not, leaves no lock behind.
    QVERIFY(!box.locked());
}

void tst_MBoxError::appendMessage_data()
{
    QTest::addColumn<QByteArray>("message"); // "null": no message at all
    QTest::addColumn<MBox::Error>("error");
    QTest::newRow("message") << QByteArray("Subject: a\n\nbody\n") << MBox::NoError;
    QTest::newRow("no data") << QByteArray() << MBox::EmptyMessageError;
    // The text is a marker that the test turns into a null pointer. The row before it passes a
    // message made from no bytes, and both are refused with the same error.
    QTest::newRow("null") << QByteArray("null") << MBox::EmptyMessageError;
}

void tst_MBoxError::appendMessage()
{
    QFETCH(QByteArray, message);
    QFETCH(MBox::Error, error);
    QVERIFY(makeFile("folder"));
    MBox box;
    QVERIFY(box.load(path("box")));
    const Vellum::Message::Ptr given = message == "null" ? nullptr : makeMessage(message);
    // A refused message yields an invalid entry, so callers can notice the failure without asking
    // for the error.
    QCOMPARE(box.appendMessage(given).isValid(), error == MBox::NoError);
    QCOMPARE(box.error(), error);
}

void tst_MBoxError::save_data()
{
    QTest::addColumn<QString>("target"); // empty: the own file
    QTest::addColumn<QString>("kindAfterLoad");
    QTest::addColumn<QString>("targetKind"); // "none", "file", "link"
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<MBox::Error>("error");

    QTest::newRow("own file") << QString() << "folder"
                              << "none" << true << false << MBox::NoError;
    // Read-only protects the mailbox's own file only; the row that saves to another file succeeds
    // in the same state.
    QTest::newRow("own file, read-only") << QString() << "folder"
                                         << "none" << true << true << MBox::ReadOnlyError;
    QTest::newRow("own file, not loaded") << QString() << "folder"
                                          << "none" << false << false << MBox::NoFolderError;
    QTest::newRow("own file replaced by a FIFO")
        << QString() << "fifo"
        << "none" << true << false << MBox::NotRegularFileError;
    QTest::newRow("other file") << "copy"
                                << "folder"
                                << "none" << true << false << MBox::NoError;
    QTest::newRow("other file, read-only mailbox") << "copy"
                                                   << "folder"
                                                   << "none" << true << true << MBox::NoError;
    // An existing target is refused, not overwritten.
    QTest::newRow("other file exists") << "copy"
                                       << "folder"
                                       << "file" << true << false << MBox::TargetExistsError;
    // The link points to a name that does not exist. A check that follows links would find nothing
    // there, so the link itself has to count as an existing target.
    QTest::newRow("other file is a symbolic link")
        << "copy"
        << "folder"
        << "link" << true << false << MBox::TargetExistsError;
    QTest::newRow("other file in a missing directory")
        << "nowhere/copy"
        << "folder"
        << "none" << true << false << MBox::WriteError;
    // A copy is made from the folder's file as well as from memory, so it fails once that file is
    // gone, though the target could be written.
    QTest::newRow("other file, folder removed") << "copy"
                                                << "missing"
                                                << "none" << true << false << MBox::OpenError;
    QTest::newRow("other file, folder replaced by a FIFO")
        << "copy"
        << "fifo"
        << "none" << true << false << MBox::NotRegularFileError;
}

void tst_MBoxError::save()
{
    QFETCH(QString, target);
    QFETCH(QString, kindAfterLoad);
    QFETCH(QString, targetKind);
    QFETCH(bool, loaded);
    QFETCH(bool, readOnly);
    QFETCH(MBox::Error, error);

    // A text file makes the load fail, which is how the row without a loaded folder gets its
    // state.
    QVERIFY(makeFile(loaded ? "folder" : "text"));
    MBox box;
    QCOMPARE(box.load(path("box")), loaded);
    // Gives save() something that is not in the file yet. The result is not checked, as the row
    // without a folder comes through here too.
    box.appendMessage(makeMessage("Subject: d\n\nbody d\n"));
    QVERIFY(makeFile(kindAfterLoad));
    if (targetKind == "file")
        QVERIFY(writeBytes(path(target), "keep me"));
    else if (targetKind == "link")
        QVERIFY(QFile::link(path("elsewhere"), path(target)));
    // Set only now, so that the load and the append before it ran on a writable mailbox.
    box.setReadOnly(readOnly);

    QCOMPARE(box.save(target.isEmpty() ? QString() : path(target)), error == MBox::NoError);
    QCOMPARE(box.error(), error);
    QVERIFY(!box.locked());
    // Beyond reporting the error, the refused save must leave the existing file's bytes alone.
    if (targetKind == "file")
        QCOMPARE(fileBytes(path(target)), QByteArray("keep me"));
}

// Another program holds the kernel's write lock past the few seconds a save waits for it.
void tst_MBoxError::saveWhileAnotherHoldsTheKernelLock()
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        QSKIP("python3 is not installed");
    QVERIFY(makeFile("folder"));
    MBox box;
    QVERIFY(box.load(path("box")));
    QVERIFY(box.appendMessage(makeMessage("Subject: d\n\nbody d\n")).isValid());

    QProcess holder;
    // The lock has to belong to another process, because these locks never conflict within one.
    // The file is opened for writing since an exclusive lock requires it, and the flush is needed
    // because output to a pipe is otherwise held back. The sleep outlasts the save's wait.
    holder.start(python,
                 {"-c",
                  "import fcntl, sys, time\n"
                  "folder = open(sys.argv[1], 'rb+')\n"
                  "fcntl.lockf(folder, fcntl.LOCK_EX)\n"
                  "print('locked', flush=True)\n"
                  "time.sleep(30)\n",
                  path("box")});
    // Waits for a whole line, as output may arrive in pieces. The loop also ends on a timeout or
    // when the program exits, and the comparison below then fails.
    while (!holder.canReadLine() && holder.waitForReadyRead(10000)) { }
    QCOMPARE(holder.readLine(), QByteArray("locked\n"));
    // Kept for later so that the holder is stopped before any check can leave the function.
    const bool saved = box.save();
    holder.kill();
    holder.waitForFinished(10000);
    QVERIFY(!saved);
    QCOMPARE(box.error(), MBox::KernelLockError);
    // The appended message has not reached the file, not even in part.
    QCOMPARE(fileBytes(path("box")), threeMessages);
}

void tst_MBoxError::purge_data()
{
    QTest::addColumn<QString>("change"); // what happens to the file after the load
    QTest::addColumn<qint64>("named"); // offset of the named entry; -1: none
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<MBox::Error>("error");

    const qint64 second = sep1.size() + qint64(sizeof "Subject: a\n\nbody a\n\n") - 1;
    QTest::newRow("an entry") << "none" << second << false << MBox::NoError;
    // An empty list is a valid request and succeeds.
    QTest::newRow("nothing named") << "none" << qint64(-1) << false << MBox::NoError;
    QTest::newRow("not loaded") << "not loaded" << second << false << MBox::NoFolderError;
    QTest::newRow("read-only") << "none" << second << true << MBox::ReadOnlyError;
    // Offset 44 is where the first message's headers begin. An entry has to start at a separator
    // line, so this one is refused, though its headers could be read.
    QTest::newRow("inside a message")
        << "none" << qint64(sep1.size()) << false << MBox::InvalidEntryError;
    // The cut shortens the file from 192 to 189 bytes and touches only the third message. The
    // named one, from 64 to 127, is still whole, so the error comes from the changed file and not
    // from the entry.
    QTest::newRow("file cut since the load")
        << "cut" << second << false << MBox::FolderChangedError;
    QTest::newRow("replaced by a FIFO") << "fifo" << second << false << MBox::NotRegularFileError;
}

void tst_MBoxError::purge()
{
    QFETCH(QString, change);
    QFETCH(qint64, named);
    QFETCH(bool, readOnly);
    QFETCH(MBox::Error, error);

    QVERIFY(makeFile(change == "not loaded" ? "text" : "folder"));
    MBox box;
    QCOMPARE(box.load(path("box")), change != "not loaded");
    box.setReadOnly(readOnly);
    if (change == "cut")
        QVERIFY(writeBytes(path("box"), threeMessages.chopped(3)));
    else if (change == "fifo")
        QVERIFY(makeFile("fifo"));
    // A FIFO has no content to compare, and reading it would block for want of a writer. The check
    // at the end leaves it out for the same reason.
    const QByteArray before = change == "fifo" ? QByteArray() : fileBytes(path("box"));

    const QList<MBoxEntry> deleted
        = named < 0 ? QList<MBoxEntry>() : QList<MBoxEntry> {MBoxEntry(quint64(named))};
    QCOMPARE(box.purge(deleted), error == MBox::NoError);
    QCOMPARE(box.error(), error);
    QVERIFY(!box.locked());
    // A purge that fails must not have changed a byte, even where it noticed the problem only
    // after looking at the file.
    if (error != MBox::NoError && change != "fifo")
        QCOMPARE(fileBytes(path("box")), before);
}

void tst_MBoxError::errorString_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << "folder"
                          << "no error";
    QTest::newRow("not an mbox folder") << "text"
                                        << "not an mbox folder";
    QTest::newRow("not a regular file") << "directory"
                                        << "not a regular file";
    // With the system's reason.
    QTest::newRow("cannot be opened")
        << "missing"
        << "cannot be opened: " + QString::fromLocal8Bit(std::strerror(ENOENT));
}

void tst_MBoxError::errorString()
{
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QVERIFY(makeFile(kind));
    MBox box;
    // A writable mailbox would create the missing file and report no error.
    box.setReadOnly(kind == "missing");
    // The result is ignored on purpose: one row succeeds, the others fail, and only the text
    // counts here.
    box.load(path("box"));
    QCOMPARE(box.errorString(), text);
}

void tst_MBoxError::nextOperationResetsTheError()
{
    QVERIFY(makeFile("folder"));
    MBox box;
    QVERIFY(box.load(path("box")));
    // Offset 1 lies inside the first separator line, so no message starts there.
    QVERIFY(box.readRawMessage(MBoxEntry(1)).isEmpty());
    QCOMPARE(box.error(), MBox::InvalidEntryError);
    // Calls that cannot fail leave it as it is.
    QCOMPARE(box.entries().size(), 3);
    box.setReadOnly(false);
    QCOMPARE(box.error(), MBox::InvalidEntryError);
    // Only an operation that can fail resets the error, and this one succeeds.
    QVERIFY(!box.readRawMessage(box.entries().first()).isEmpty());
    QCOMPARE(box.error(), MBox::NoError);
    QCOMPARE(box.errorString(), QStringLiteral("no error"));
}

// Provides a core application object without a GUI. The include below it is needed because the
// class with Q_OBJECT is defined in a source file, so its generated code has to be compiled here.
QTEST_GUILESS_MAIN(tst_MBoxError)
#include "tst_mboxerror.moc"
