// The child process of the fault tests and tst_sharedspool: runs one mailbox
// operation that the test kills, starves of file space or runs as another
// user. It prints "ready" just before the operation and "result KEY VALUE"
// lines after it. The save, purge, save-each and victim modes also tell
// where the journals they synced lay and with what permissions:
// journalSyncs, journalModes (their permission bits, or-ed), journalsBeside
// (beside FOLDER) and journalsInState (in a state directory's journals).
//
// Usage:
//   tst_faults_helper save FOLDER COUNT SIZE [LINE]
//       appends COUNT messages of about SIZE bytes (body lines of about LINE
//       bytes), then saves
//   tst_faults_helper purge FOLDER [EVERY]
//       purges the first message, or every EVERY-th message from the first on
//   tst_faults_helper purge-appending FOLDER EVERY MESSAGE_FILE...
//       purges as purge does while a shell loop appends each message file to
//       the folder with cat >>, taking no lock; the first sync of the
//       folder's data, which comes once the first window has moved, waits
//       for the loop to end, so that it all lands before the purge's last
//       look at the file's size
//   tst_faults_helper purge-killed FOLDER EVERY marked|recorded|cut
//       purges as purge does and kills itself with SIGKILL at a step of the
//       end: at the first sync of the folder's data, once the mark where the
//       cut goes is written ("marked"); at the cut, once it is recorded
//       ("recorded"); or at the sync after the cut, before the journal goes
//       ("cut")
//   tst_faults_helper save-limited FOLDER COUNT SIZE LIMIT ignore|default
//       saves under a file size limit of LIMIT bytes (SIGXFSZ ignored or not),
//       then saves again without the limit
//   tst_faults_helper unwritable-dir FOLDER LOCKTYPE COPY
//       as an unprivileged user: load, append and save, save a copy, purge
//   tst_faults_helper save-each FOLDER TAG COUNT SIZE
//       appends and saves COUNT messages one by one (texts as writerText()
//       makes them), reading each back through the list after its save
//   tst_faults_helper save-synced FOLDER COUNT SIZE works|fails
//       saves while it watches the syncs of the folder's data, which fail
//       with EIO for "fails" (errorNamesEio: whether errorString says so);
//       then saves again with working syncs
//   tst_faults_helper load-limited FOLDER EXTRA
//       loads with EXTRA bytes of address space left above what it uses
//   tst_faults_helper read-limited FOLDER EXTRA
//       loads, then reads every message raw, its headers and parsed, with
//       EXTRA bytes of address space left
//   tst_faults_helper load FOLDER [TAG SIZE]
//       loads (loaded, entries, error, errorNamesJournal: whether
//       errorString() names a journal); given TAG, then appends one message
//       of about SIZE bytes (its text as writerText() makes it, number 0)
//       and saves it
//   tst_faults_helper victim FOLDER
//       loads read-only (readOnlyLoaded, readOnlyEntries), loads (loaded,
//       entries, and passedOver: whether errorString() names a file passed
//       over at the journal's place), appends and saves a message (saved),
//       purges the first message (purged)
//   tst_faults_helper plant-links NAME TARGET
//       as another user would: puts a symbolic link to TARGET at NAME
//       whenever NAME is free, and takes it away again a moment later,
//       until it is killed
// The library's debug messages come out as "log TEXT" lines, its warnings
// as "warning TEXT" lines.

#include "writertext.h"

#include <quillon/mbox.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <grp.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

using Quillon::MBox;

// The syncs and the cut of the folder's file, as seen from inside the
// process: these take the place of the system's for the library.
namespace syncwatch {

ino_t folderInode = 0;
bool failing = false;
int calls = 0;
qint64 sizeAtLastCall = -1;
// A child the first sync of the folder waits for.
pid_t awaited = 0;
int awaitedStatus = -1;
// The process kills itself at this sync of the folder (counted from 1), or at its cut.
int killAtCall = 0;
bool killAtCut = false;

bool isFolder(int fd)
{
    struct stat status
    {
    };
    return fstat(fd, &status) == 0 && status.st_ino == folderInode;
}

// The journals synced: where they lay and their permission bits.
QByteArray besideJournal;
int journalSyncs = 0;
int journalModes = 0;
int journalsBeside = 0;
int journalsInState = 0;

void noteJournal(int fd, const struct stat &status)
{
    char path[4096];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t length = readlink(link.constData(), path, sizeof path);
    if (length <= 0)
        return;
    const QByteArray name(path, qsizetype(length));
    if (!name.endsWith(".quillon-journal"))
        return;
    ++journalSyncs;
    journalModes |= int(status.st_mode & 07777);
    journalsBeside += name == besideJournal ? 1 : 0;
    journalsInState += name.contains("/quillon-mbox/journals/") ? 1 : 0;
}

int sync(int fd, const char *name)
{
    struct stat status
    {
    };
    if (fstat(fd, &status) == 0)
        noteJournal(fd, status);
    if (fstat(fd, &status) == 0 && status.st_ino == folderInode) {
        ++calls;
        sizeAtLastCall = status.st_size;
        if (calls == killAtCall)
            raise(SIGKILL);
        if (awaited > 0 && waitpid(awaited, &awaitedStatus, 0) == awaited)
            awaited = 0;
        if (failing) {
            errno = EIO;
            return -1;
        }
    }
    using SyncFunction = int (*)(int);
    const auto system = reinterpret_cast<SyncFunction>(dlsym(RTLD_NEXT, name));
    return system(fd);
}

} // namespace syncwatch

// Visible, although the build hides symbols, so that the library's calls find them.
extern "C" __attribute__((visibility("default"))) int fdatasync(int fd)
{
    return syncwatch::sync(fd, "fdatasync");
}

extern "C" __attribute__((visibility("default"))) int fsync(int fd)
{
    return syncwatch::sync(fd, "fsync");
}

extern "C" __attribute__((visibility("default"))) int ftruncate(int fd, off_t length)
{
    if (syncwatch::killAtCut && syncwatch::isFolder(fd))
        raise(SIGKILL);
    using CutFunction = int (*)(int, off_t);
    static const auto system = reinterpret_cast<CutFunction>(dlsym(RTLD_NEXT, "ftruncate"));
    return system(fd, length);
}

namespace {

constexpr int exitUsage = 2;
constexpr int exitSetupFailed = 3;

void say(const QByteArray &line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void result(const char *key, qint64 value)
{
    say(QByteArray("result ") + key + ' ' + QByteArray::number(value));
}

// A parsed message of pendingText(number, size, lineSize).
Vellum::Message::Ptr bulkMessage(int number, qsizetype size, qsizetype lineSize = 0)
{
    const QByteArray text = pendingText(number, size, lineSize);
    auto message = std::make_shared<Vellum::Message>();
    message->setContent(text);
    message->parse();
    return message;
}

// Where the journal of the folder lies beside it, so that the syncs can tell it from others.
void watchJournalsOf(const QString &folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    syncwatch::besideJournal
        = QFile::encodeName(canonical.isEmpty() ? folder : canonical) + ".quillon-journal";
}

void reportJournals()
{
    result("journalSyncs", syncwatch::journalSyncs);
    result("journalModes", syncwatch::journalModes);
    result("journalsBeside", syncwatch::journalsBeside);
    result("journalsInState", syncwatch::journalsInState);
}

bool appendBulk(MBox &box, int count, qsizetype size, qsizetype lineSize = 0)
{
    for (int i = 0; i < count; ++i) {
        if (!box.appendMessage(bulkMessage(i, size, lineSize)).isValid())
            return false;
    }
    return true;
}

int runSave(const QString &folder, int count, qsizetype size, qsizetype lineSize)
{
    MBox box;
    if (!box.load(folder) || !appendBulk(box, count, size, lineSize))
        return exitSetupFailed;
    say("ready");
    QElapsedTimer timer;
    timer.start();
    const bool saved = box.save();
    result("microseconds", timer.nsecsElapsed() / 1000);
    result("saved", saved);
    reportJournals();
    return 0;
}

// The named entries of runPurge: the first, or every every-th from the first on.
QList<Quillon::MBoxEntry> everyNth(const QList<Quillon::MBoxEntry> &entries, int every)
{
    QList<Quillon::MBoxEntry> named;
    const qsizetype step = every > 0 ? every : entries.size();
    for (qsizetype i = 0; i < entries.size(); i += step)
        named.append(entries.at(i));
    return named;
}

int runPurge(const QString &folder, int every)
{
    MBox box;
    if (!box.load(folder) || box.entries().isEmpty())
        return exitSetupFailed;
    const QList<Quillon::MBoxEntry> named = everyNth(box.entries(), every);
    say("ready");
    QElapsedTimer timer;
    timer.start();
    const bool purged = box.purge(named);
    result("microseconds", timer.nsecsElapsed() / 1000);
    result("purged", purged);
    reportJournals();
    if (!purged) {
        result("locks", box.lock());
        result("error", box.error());
        result("entries", box.entries().size());
    }
    return 0;
}

bool setFileSizeLimit(rlim_t bytes)
{
    rlimit limit {};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return false;
    limit.rlim_cur = bytes;
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

int runLimitedSave(const QString &folder, int count, qsizetype size, rlim_t limitBytes,
                   bool ignoreSignal)
{
    MBox box;
    if (!box.load(folder) || !appendBulk(box, count, size))
        return exitSetupFailed;
    if (ignoreSignal)
        std::signal(SIGXFSZ, SIG_IGN);
    if (!setFileSizeLimit(limitBytes))
        return exitSetupFailed;
    say("ready");
    result("saved", box.save());
    result("sizeAfterFailure", QFileInfo(folder).size());
    if (!setFileSizeLimit(RLIM_INFINITY))
        return exitSetupFailed;
    result("savedAgain", box.save());
    return 0;
}

int runSaveEach(const QString &folder, const QByteArray &tag, int count, qsizetype size)
{
    MBox box;
    if (!box.load(folder))
        return exitSetupFailed;
    say("ready");
    int saved = 0;
    int misplaced = 0;
    int failed = 0;
    for (int number = 0; number < count; ++number) {
        const QByteArray text = writerText(tag, number, size);
        auto message = std::make_shared<Vellum::Message>();
        message->setContent(text);
        message->parse();
        if (!box.appendMessage(message).isValid() || !box.save()) {
            if (failed++ == 0)
                result("firstError", box.error());
            continue;
        }
        ++saved;
        // The list, not the entry appendMessage returned, follows the message
        // to where it landed. Another writer's empty line may follow it.
        const QByteArray read = box.readRawMessage(box.entries().constLast());
        if (!read.startsWith(text) || read.size() - text.size() > 1)
            ++misplaced;
    }
    result("saved", saved);
    result("misplaced", misplaced);
    reportJournals();
    return 0;
}

int runSyncedSave(const QString &folder, int count, qsizetype size, bool syncsFail)
{
    MBox box;
    struct stat status
    {
    };
    if (!box.load(folder) || !appendBulk(box, count, size)
        || stat(QFile::encodeName(folder).constData(), &status) != 0)
        return exitSetupFailed;
    syncwatch::folderInode = status.st_ino;
    syncwatch::failing = syncsFail;
    say("ready");
    result("saved", box.save());
    result("errorNamesEio", box.errorString().contains(QString::fromLocal8Bit(strerror(EIO))));
    result("syncs", syncwatch::calls);
    result("sizeAtLastSync", syncwatch::sizeAtLastCall);
    result("sizeAfter", QFileInfo(folder).size());
    syncwatch::failing = false;
    syncwatch::calls = 0;
    result("savedAgain", box.save());
    result("syncsAgain", syncwatch::calls);
    result("sizeAtLastSyncAgain", syncwatch::sizeAtLastCall);
    result("sizeAfterAgain", QFileInfo(folder).size());
    return 0;
}

// Root may write anywhere, so the directory's permissions mean something only
// for another user.
bool becomeUnprivileged()
{
    if (geteuid() != 0)
        return true;
    constexpr uid_t nobody = 65534;
    return setgroups(0, nullptr) == 0 && setgid(nobody) == 0 && setuid(nobody) == 0;
}

int runInUnwritableDirectory(const QString &folder, MBox::LockType lockType, const QString &copy)
{
    if (!becomeUnprivileged())
        return exitSetupFailed;
    MBox box;
    if (!box.setLockType(lockType))
        return exitSetupFailed;
    say("ready");
    result("loaded", box.load(folder));
    result("readOnly", box.isReadOnly());
    result("entries", box.entries().size());
    result("read",
           !box.entries().isEmpty() && !box.readRawMessage(box.entries().first()).isEmpty());
    box.appendMessage(bulkMessage(0, 200));
    result("savedCopy", box.save(copy));
    result("saved", box.save());
    const QList<Quillon::MBoxEntry> first = {box.entries().value(0)};
    result("purged", box.purge(first));
    return 0;
}

// What the owner of a folder in a shared directory does with it, whatever
// another user put at its journal's name.
int runAsVictim(const QString &folder)
{
    say("ready");
    MBox reader;
    reader.setReadOnly(true);
    result("readOnlyLoaded", reader.load(folder));
    result("readOnlyEntries", reader.entries().size());
    MBox box;
    result("loaded", box.load(folder));
    result("entries", box.entries().size());
    result("passedOver", box.errorString().contains(QLatin1String(".quillon-journal")));
    box.appendMessage(bulkMessage(0, 200));
    result("saved", box.save());
    const QList<Quillon::MBoxEntry> first = {box.entries().value(0)};
    result("purged", box.purge(first));
    reportJournals();
    return 0;
}

// Never returns: the test kills it.
int runPlantLinks(const QString &name, const QString &target)
{
    const QByteArray link = QFile::encodeName(name);
    const QByteArray linkTarget = QFile::encodeName(target);
    say("ready");
    for (;;) {
        if (symlink(linkTarget.constData(), link.constData()) != 0) {
            usleep(50);
            continue;
        }
        usleep(500);
        unlink(link.constData());
        usleep(500);
    }
}

void printLibraryMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (qstrcmp(context.category, "org.quillon.mbox") != 0)
        return;
    if (type == QtDebugMsg)
        say("log " + text.toUtf8());
    else if (type == QtWarningMsg)
        say("warning " + text.toUtf8());
}

void printLibraryMessages()
{
    QLoggingCategory::setFilterRules(QStringLiteral("org.quillon.mbox.debug=true"));
    qInstallMessageHandler(printLibraryMessage);
}

// The address space the process has mapped now, from /proc/self/status; -1 when unknown.
qint64 addressSpaceInUse()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

bool limitAddressSpace(qint64 extraBytes)
{
    const qint64 inUse = addressSpaceInUse();
    rlimit limit {};
    if (inUse < 0 || getrlimit(RLIMIT_AS, &limit) != 0)
        return false;
    limit.rlim_cur = rlim_t(inUse + extraBytes);
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

int runLimitedLoad(const QString &folder, qint64 extraBytes)
{
    printLibraryMessages();
    MBox box;
    if (!limitAddressSpace(extraBytes))
        return exitSetupFailed;
    say("ready");
    result("loaded", box.load(folder));
    const QList<Quillon::MBoxEntry> entries = box.entries();
    result("entries", entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QByteArray index = QByteArray::number(i);
        result("offset" + index, qint64(entries.at(i).messageOffset()));
        result("separatorSize" + index, qint64(entries.at(i).separatorSize()));
        result("messageSize" + index, qint64(entries.at(i).messageSize()));
    }
    return 0;
}

// For each message: the sizes of its raw text and header block (-1 for an
// empty result) and whether it parsed, each read on its own, nothing kept.
int runLimitedRead(const QString &folder, qint64 extraBytes)
{
    printLibraryMessages();
    MBox box;
    if (!box.load(folder) || !limitAddressSpace(extraBytes))
        return exitSetupFailed;
    say("ready");
    const QList<Quillon::MBoxEntry> entries = box.entries();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QByteArray index = QByteArray::number(i);
        const qsizetype raw = box.readRawMessage(entries.at(i)).size();
        result("raw" + index, raw == 0 ? -1 : raw);
        const qsizetype headers = box.readMessageHeaders(entries.at(i)).size();
        result("headers" + index, headers == 0 ? -1 : headers);
        result("parsed" + index, box.readMessage(entries.at(i)) != nullptr);
    }
    return 0;
}

// Starts sh appending each file to folder with cat >>; 0 when it cannot start.
pid_t startAppender(const QString &folder, const QStringList &files)
{
    QList<QByteArray> words {"sh", "-c", R"(b=$1; shift; for f; do cat "$f" >> "$b"; done)", "sh",
                             QFile::encodeName(folder)};
    for (const QString &file : files)
        words.append(QFile::encodeName(file));
    std::vector<char *> argv;
    for (QByteArray &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    return posix_spawnp(&pid, "sh", nullptr, nullptr, argv.data(), environ) == 0 ? pid : 0;
}

int runPurgeWhileAppending(const QString &folder, int every, const QStringList &files)
{
    printLibraryMessages();
    MBox box;
    struct stat status
    {
    };
    if (!box.load(folder) || box.entries().isEmpty()
        || stat(QFile::encodeName(folder).constData(), &status) != 0)
        return exitSetupFailed;
    const QList<Quillon::MBoxEntry> named = everyNth(box.entries(), every);
    syncwatch::folderInode = status.st_ino;
    syncwatch::awaited = startAppender(folder, files);
    if (syncwatch::awaited == 0)
        return exitSetupFailed;
    say("ready");
    const bool purged = box.purge(named);
    // A purge that never synced did not wait.
    if (syncwatch::awaited > 0)
        waitpid(syncwatch::awaited, &syncwatch::awaitedStatus, 0);
    result("purged", purged);
    result("appenderExit",
           WIFEXITED(syncwatch::awaitedStatus) ? WEXITSTATUS(syncwatch::awaitedStatus) : -1);
    return 0;
}

// Kills itself at the given step of the purge's end; returns only when the
// purge ended before it.
int runKilledPurge(const QString &folder, int every, const QString &step)
{
    MBox box;
    struct stat status
    {
    };
    if (!box.load(folder) || box.entries().isEmpty()
        || stat(QFile::encodeName(folder).constData(), &status) != 0)
        return exitSetupFailed;
    syncwatch::folderInode = status.st_ino;
    if (step == QLatin1String("marked"))
        syncwatch::killAtCall = 1;
    else if (step == QLatin1String("recorded"))
        syncwatch::killAtCut = true;
    else if (step == QLatin1String("cut"))
        syncwatch::killAtCall = 2;
    else
        return exitUsage;
    say("ready");
    result("purged", box.purge(everyNth(box.entries(), every)));
    return 0;
}

int runLoad(const QString &folder, const QByteArray &tag, qsizetype size)
{
    printLibraryMessages();
    MBox box;
    say("ready");
    QElapsedTimer timer;
    timer.start();
    const bool loaded = box.load(folder);
    result("microseconds", timer.nsecsElapsed() / 1000);
    result("loaded", loaded);
    result("error", box.error());
    result("errorNamesJournal", box.errorString().contains(QLatin1String(".quillon-journal")));
    result("entries", box.entries().size());
    if (tag.isEmpty())
        return 0;
    auto message = std::make_shared<Vellum::Message>();
    message->setContent(writerText(tag, 0, size));
    message->parse();
    result("saved", box.appendMessage(message).isValid() && box.save());
    result("saveError", box.error());
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    watchJournalsOf(args.value(2));
    if (mode == QLatin1String("save") && (args.size() == 5 || args.size() == 6))
        return runSave(args.at(2), args.at(3).toInt(), args.at(4).toLongLong(),
                       args.value(5).toLongLong());
    if (mode == QLatin1String("purge") && (args.size() == 3 || args.size() == 4))
        return runPurge(args.at(2), args.value(3).toInt());
    if (mode == QLatin1String("purge-appending") && args.size() >= 5)
        return runPurgeWhileAppending(args.at(2), args.at(3).toInt(), args.mid(4));
    if (mode == QLatin1String("purge-killed") && args.size() == 5)
        return runKilledPurge(args.at(2), args.at(3).toInt(), args.at(4));
    if (mode == QLatin1String("save-limited") && args.size() == 7)
        return runLimitedSave(args.at(2), args.at(3).toInt(), args.at(4).toLongLong(),
                              rlim_t(args.at(5).toULongLong()),
                              args.at(6) == QLatin1String("ignore"));
    if (mode == QLatin1String("save-each") && args.size() == 6)
        return runSaveEach(args.at(2), args.at(3).toUtf8(), args.at(4).toInt(),
                           args.at(5).toLongLong());
    if (mode == QLatin1String("save-synced") && args.size() == 6)
        return runSyncedSave(args.at(2), args.at(3).toInt(), args.at(4).toLongLong(),
                             args.at(5) == QLatin1String("fails"));
    if (mode == QLatin1String("unwritable-dir") && args.size() == 5)
        return runInUnwritableDirectory(args.at(2), MBox::LockType(args.at(3).toInt()), args.at(4));
    if (mode == QLatin1String("load-limited") && args.size() == 4)
        return runLimitedLoad(args.at(2), args.at(3).toLongLong());
    if (mode == QLatin1String("read-limited") && args.size() == 4)
        return runLimitedRead(args.at(2), args.at(3).toLongLong());
    if (mode == QLatin1String("load") && (args.size() == 3 || args.size() == 5))
        return runLoad(args.at(2), args.value(3).toUtf8(), args.value(4).toLongLong());
    if (mode == QLatin1String("victim") && args.size() == 3)
        return runAsVictim(args.at(2));
    if (mode == QLatin1String("plant-links") && args.size() == 4)
        return runPlantLinks(args.at(2), args.at(3));
    return exitUsage;
}
