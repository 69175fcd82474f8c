// The child process of tst_faults: runs one mailbox operation that the test
// kills, starves of file space or runs as another user. It prints "ready" just
// before the operation and "result KEY VALUE" lines after it.
//
// Usage:
//   tst_faults_helper save FOLDER COUNT SIZE
//       appends COUNT messages of about SIZE bytes, then saves
//   tst_faults_helper purge FOLDER
//       purges the first message
//   tst_faults_helper save-limited FOLDER COUNT SIZE LIMIT ignore|default
//       saves under a file size limit of LIMIT bytes (SIGXFSZ ignored or not),
//       then saves again without the limit
//   tst_faults_helper unwritable-dir FOLDER LOCKTYPE COPY
//       as an unprivileged user: load, append and save, save a copy, purge
//   tst_faults_helper load-limited FOLDER EXTRA
//       loads with EXTRA bytes of address space left above what it uses
//   tst_faults_helper read-limited FOLDER EXTRA
//       loads, then reads every message raw, its headers and parsed, with
//       EXTRA bytes of address space left
// The library's debug messages come out as "log TEXT" lines.
#include <quillon/mbox.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

using Quillon::MBox;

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

// A message whose lines all carry its number, so that a torn copy can be told apart.
Vellum::Message::Ptr bulkMessage(int number, qsizetype size)
{
    const QByteArray id = QByteArray::number(number);
    QByteArray text = "Subject: pending " + id + "\nFrom: writer" + id
        + "@example.org\nDate: Mon, 05 Jan 2026 10:00:00 +0000\n\n";
    const QByteArray line = "pending " + id + " body line of some length to fill the message\n";
    while (text.size() < size)
        text += line;
    auto message = std::make_shared<Vellum::Message>();
    message->setContent(text);
    message->parse();
    return message;
}

bool appendBulk(MBox &box, int count, qsizetype size)
{
    for (int i = 0; i < count; ++i) {
        if (!box.appendMessage(bulkMessage(i, size)).isValid())
            return false;
    }
    return true;
}

int runSave(const QString &folder, int count, qsizetype size)
{
    MBox box;
    if (!box.load(folder) || !appendBulk(box, count, size))
        return exitSetupFailed;
    say("ready");
    QElapsedTimer timer;
    timer.start();
    const bool saved = box.save();
    result("microseconds", timer.nsecsElapsed() / 1000);
    result("saved", saved);
    return 0;
}

int runPurge(const QString &folder)
{
    MBox box;
    if (!box.load(folder) || box.entries().isEmpty())
        return exitSetupFailed;
    const QList<Quillon::MBoxEntry> first = {box.entries().constFirst()};
    say("ready");
    QElapsedTimer timer;
    timer.start();
    const bool purged = box.purge(first);
    result("microseconds", timer.nsecsElapsed() / 1000);
    result("purged", purged);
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

void printLibraryMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtDebugMsg && qstrcmp(context.category, "org.quillon.mbox") == 0)
        say("log " + text.toUtf8());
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

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    if (mode == QLatin1String("save") && args.size() == 5)
        return runSave(args.at(2), args.at(3).toInt(), args.at(4).toLongLong());
    if (mode == QLatin1String("purge") && args.size() == 3)
        return runPurge(args.at(2));
    if (mode == QLatin1String("save-limited") && args.size() == 7)
        return runLimitedSave(args.at(2), args.at(3).toInt(), args.at(4).toLongLong(),
                              rlim_t(args.at(5).toULongLong()),
                              args.at(6) == QLatin1String("ignore"));
    if (mode == QLatin1String("unwritable-dir") && args.size() == 5)
        return runInUnwritableDirectory(args.at(2), MBox::LockType(args.at(3).toInt()), args.at(4));
    if (mode == QLatin1String("load-limited") && args.size() == 4)
        return runLimitedLoad(args.at(2), args.at(3).toLongLong());
    if (mode == QLatin1String("read-limited") && args.size() == 4)
        return runLimitedRead(args.at(2), args.at(3).toLongLong());
    return exitUsage;
}
