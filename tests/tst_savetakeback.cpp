// A save that fails takes back what of it reached the file, and has the
// file's old end on disk before its journal goes: a power loss after the
// failure then finds the folder as it was, never a part of the save with no
// journal left to take it back.

#include "folderbytes.h"
#include "testfiles.h"
#include "writerecorder.h"
#include "writertext.h"

#include <quillon/mbox.h>

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Quillon;

namespace {

enum ChildResult {
    TakenBackDurably = 1,
    TakenBackUnsynced,
    SavedAnyway,
    LoadFailed,
    LimitRefused,
};

bool isJournal(const QString &path)
{
    return path.endsWith(QLatin1String(".quillon-journal"));
}

// Whether the folder's last cut is followed by a data sync of the folder
// that succeeded, before the journal is removed.
bool cutSyncedBeforeJournalGoes(const QList<WriteOp> &ops, const QString &folder)
{
    qsizetype cut = -1;
    qsizetype removal = -1;
    for (qsizetype i = 0; i < ops.size(); ++i) {
        if (ops.at(i).kind == WriteOp::Truncate && ops.at(i).path == folder)
            cut = i;
        if (ops.at(i).kind == WriteOp::Remove && isJournal(ops.at(i).path))
            removal = i;
    }
    if (cut < 0 || removal < cut)
        return false;
    for (qsizetype i = cut + 1; i < removal; ++i) {
        const WriteOp &op = ops.at(i);
        if (op.kind == WriteOp::SyncData && op.path == folder && op.succeeded)
            return true;
    }
    return false;
}

// Fails the first data sync of the folder after the data went out, as an I/O
// error does; every other change goes through and is recorded.
class FailingFolderSync : public WriteRecorder
{
public:
    explicit FailingFolderSync(const QString &folder) : folder(folder) { }

    bool syncData(int fd) override
    {
        if (failed || pathOf(fd) != folder || !appended())
            return WriteRecorder::syncData(fd);
        failed = true;
        ops.append({WriteOp::SyncData, folder, inodeOf(fd), 0, {}, false});
        errno = EIO;
        return false;
    }

private:
    bool appended() const
    {
        return std::any_of(ops.cbegin(), ops.cend(),
                           [](const WriteOp &op) { return op.kind == WriteOp::Append; });
    }

    const QString folder;
    bool failed = false;
};

// In a child: a save of a message of some 20 KiB that fails, at the file
// size limit in the middle of its write or at the sync after it.
int failedSave(const QString &folderPath, bool sizeLimit)
{
    MBox box;
    if (!box.load(folderPath))
        return LoadFailed;
    if (!box.appendMessage(makeMessage(messageText(9, 20000))).isValid())
        return LoadFailed;
    const QString folder = canonicalPathOf(folderPath);
    FailingFolderSync recorder(sizeLimit ? QString() : folder);
    if (sizeLimit) {
        // The write stops some 6 KiB into the save, with EFBIG rather than the signal.
        const quint64 limit = quint64(QFileInfo(folderPath).size()) + 6000;
        const rlimit fileSize {rlim_t(limit), RLIM_INFINITY};
        if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || ::setrlimit(RLIMIT_FSIZE, &fileSize) != 0)
            return LimitRefused;
    }
    const ScopedWriteSeam inPlace(recorder);
    if (box.save())
        return SavedAnyway;
    return cutSyncedBeforeJournalGoes(recorder.ops, folder) ? TakenBackDurably : TakenBackUnsynced;
}

} // namespace

class tst_SaveTakeBack : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void failedSaveIsTakenBackOnDisk_data();
    void failedSaveIsTakenBackOnDisk();

private:
    QString path(const QString &name) const { return dir->filePath(name); }

    std::unique_ptr<QTemporaryDir> dir;
};

void tst_SaveTakeBack::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void tst_SaveTakeBack::failedSaveIsTakenBackOnDisk_data()
{
    QTest::addColumn<bool>("sizeLimit"); // else the sync after the write fails

    QTest::newRow("the file size limit inside the write") << true;
    QTest::newRow("the sync after the write fails") << false;
}

// The save fails, its part is cut off again, and that cut is synced before
// the journal is removed: the page cache may otherwise write back the part
// and drop the cut, with the journal gone.
void tst_SaveTakeBack::failedSaveIsTakenBackOnDisk()
{
    QFETCH(bool, sizeLimit);

    const QByteArray original = folderOf({messageText(0, 3000), messageText(1, 5000)});
    const QString folder = path(QStringLiteral("box"));
    QVERIFY(writeBytes(folder, original));

    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // Nothing of the test framework may run on in the child.
        int result = LoadFailed;
        try {
            result = failedSave(folder, sizeLimit);
        } catch (...) { }
        _exit(result);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY2(WIFEXITED(status), "the saving child was killed by a signal");
    QCOMPARE(WEXITSTATUS(status), int(TakenBackDurably));
    QCOMPARE(fileBytes(folder), original);
    QVERIFY(!QFile::exists(folder + QStringLiteral(".quillon-journal")));
}

QTEST_GUILESS_MAIN(tst_SaveTakeBack)

#include "tst_savetakeback.moc"
