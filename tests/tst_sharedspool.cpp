// Folders in directories that other users share: a sticky one that every
// user may write into (as /var/mail is on many systems), where another user
// can put anything at the name of a folder's journal, and a system spool
// that its users may not write at all (mode 2775, root:mail), where the
// journal lies in the user's state directory instead. The victim and the
// attacker are other users than the test's: it needs root to be them.

#include "folderbytes.h"
#include "helperprocess.h"
#include "testfiles.h"
#include "writertext.h"

#include "journal_p.h"

#include <quillon/mbox.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Quillon;

namespace {

// The child could not become the user it was to run as.
constexpr int exitCannotBecomeUser = 125;

struct User
{
    uid_t uid = 0;
    gid_t gid = 0;
};

QByteArray folderOf(const QList<qsizetype> &sizes)
{
    QByteArray folder;
    for (qsizetype i = 0; i < sizes.size(); ++i)
        folder += separator(int(i)) + messageText(int(i), sizes.at(i)) + '\n';
    return folder;
}

// Some 10 000 bytes in five messages.
QByteArray smallFolder()
{
    return folderOf({1500, 2500, 1800, 2200, 1800});
}

// A process that runs as the user, with its HOME and XDG_STATE_HOME where
// the test puts them.
void startAs(QProcess &process, const User &user, const QString &home, const QString &stateHome,
             const QString &program, const QStringList &arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_STATE_HOME"), stateHome);
    process.setProcessEnvironment(environment);
    process.setChildProcessModifier([user] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0)
            ::_exit(exitCannotBecomeUser);
    });
    process.setReadChannel(QProcess::StandardOutput);
    process.start(program, arguments);
}

struct Run
{
    bool finished = false; // in time, and by itself
    int exitCode = -1;
    QByteArray output;
    QMap<QByteArray, qint64> results;
};

// Runs the program to its end, or kills it once timeoutMs have passed.
Run runAs(const User &user, const QString &home, const QString &stateHome, const QString &program,
          const QStringList &arguments, int timeoutMs = 30000)
{
    QProcess process;
    startAs(process, user, home, stateHome, program, arguments);
    Run run;
    run.finished
        = process.waitForFinished(timeoutMs) && process.exitStatus() == QProcess::NormalExit;
    if (!run.finished) {
        process.kill();
        process.waitForFinished(10000);
    }
    run.exitCode = process.exitCode();
    run.output = process.readAllStandardOutput();
    run.results = helperResults(run.output);
    return run;
}

// Starts the helper as the user, lets it work for delayUs microseconds after
// it began its operation and kills it; false when it never began.
bool runAndKill(const User &user, const QString &home, const QStringList &arguments, qint64 delayUs)
{
    QProcess helper;
    startAs(helper, user, home, home + QStringLiteral("/state"), helperPath(), arguments);
    const bool began = waitForReady(helper);
    if (helper.state() != QProcess::NotRunning)
        killAfter(helper, delayUs);
    return began;
}

bool giveTo(const QString &path, const User &user, mode_t mode)
{
    const QByteArray name = QFile::encodeName(path);
    return ::lchown(name.constData(), user.uid, user.gid) == 0
        && ::chmod(name.constData(), mode) == 0;
}

bool makeDirectory(const QString &path, uid_t owner, gid_t group, mode_t mode)
{
    const QByteArray name = QFile::encodeName(path);
    return ::mkdir(name.constData(), 0700) == 0 && ::chown(name.constData(), owner, group) == 0
        && ::chmod(name.constData(), mode) == 0;
}

// A user id that no account has, for a second user beside nobody.
std::optional<User> unusedUser()
{
    for (uid_t id = 47000; id < 48000; ++id) {
        if (!::getpwuid(id) && !::getgrgid(gid_t(id)))
            return User {id, gid_t(id)};
    }
    return std::nullopt;
}

// Every entry under root, links not followed: its type and permissions, its
// owner, and what it holds (a regular file's bytes, a link's target).
QMap<QString, QByteArray> snapshot(const QString &root, const QStringList &excluded)
{
    QMap<QString, QByteArray> entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (std::any_of(excluded.cbegin(), excluded.cend(), [&](const QString &skipped) {
                return path == skipped || path.startsWith(skipped + QLatin1Char('/'));
            }))
            continue;
        struct stat info
        {
        };
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            continue;
        QByteArray held
            = QByteArray::number(info.st_mode, 8) + ' ' + QByteArray::number(info.st_uid) + ' ';
        if (S_ISREG(info.st_mode))
            held += fileBytes(path);
        else if (S_ISLNK(info.st_mode))
            held += QFile::encodeName(QFileInfo(path).symLinkTarget());
        entries.insert(path, held);
    }
    return entries;
}

// What a forged record asks of the folder it names.
enum class Forgery {
    EmptyingSave, // take back a "save" of every byte
    HalvingSave, // take back a "save" of the second half
    CuttingPurge, // "finish a purge" that moves the last third to the front and cuts there
};

// Writes, as the library would, a record of the folder at its journal's name
// beside it: one that the library applies when it is the folder's own.
bool forgeRecord(const QString &folder, Forgery forgery)
{
    QFile file(folder);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    FolderState state = FolderState::of(file.handle());
    const quint64 size = state.size;
    const QByteArray bytes = file.readAll();
    Journal journal(folder, file.handle());
    // A "save" that claims the bytes from start on and one byte more, the
    // writer's size limit at the file's end: its bytes end exactly where the
    // file does, so the part that reached the file is proven and taken back.
    const auto forgedSave = [&](quint64 start) {
        state.size = start;
        const SaveChunks chunks(start, size + 1, size);
        const QByteArray data = bytes.mid(qsizetype(start)) + '\n';
        return journal.beginSave(state, chunks, 1, chunks.hashes(data.constData(), 1)).isSuccess();
    };
    switch (forgery) {
    case Forgery::EmptyingSave:
        return forgedSave(0);
    case Forgery::HalvingSave:
        return forgedSave(size / 2);
    case Forgery::CuttingPurge: {
        const quint64 kept = size / 3;
        return journal.beginPurge(state, kept, 1, {MoveRun {0, size - kept, kept}}).isSuccess();
    }
    }
    return false;
}

enum class Attack {
    ForgedSave,
    ForgedPurge,
    Junk,
    Fifo,
    DanglingLink,
    LinkToVictimsFile,
    HardLink,
    WritableByOthers,
    OtherUsersJournal,
};

} // namespace

Q_DECLARE_METATYPE(Attack)
Q_DECLARE_METATYPE(Forgery)

class tst_SharedSpool : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void attackAtTheJournalsName_data();
    void attackAtTheJournalsName();
    void linkSwappedInDuringSaves();
    void ownRecordInSharedDirectoryIsApplied_data();
    void ownRecordInSharedDirectoryIsApplied();
    void otherWriterWaitsForTheOwnersRecord();

    void killedWriteInSystemSpool_data();
    void killedWriteInSystemSpool();
    void writeWithoutEitherPlace();
    void checkReportsJournalLeft_data();
    void checkReportsJournalLeft();

private:
    QString path(const QString &name) const { return dir->filePath(name); }
    QString home() const { return path(QStringLiteral("home")); }
    QString stateHome() const { return home() + QStringLiteral("/state"); }
    QString stateJournals() const { return stateHome() + QStringLiteral("/quillon-mbox/journals"); }
    QStringList journalsInState() const;
    bool makeStickySpool();
    bool makeSystemSpool();
    bool placeFolder(const QString &folder, const QByteArray &bytes, mode_t mode);
    bool plant(Attack attack, const QString &folder);
    Run runVictim(const QStringList &arguments, int timeoutMs = 30000) const
    {
        return runAs(victim, home(), stateHome(), helperPath(), arguments, timeoutMs);
    }
    Run runToolAsVictim(const QStringList &arguments) const
    {
        return runAs(victim, home(), stateHome(), QStringLiteral(MBOX_TOOL_PATH), arguments);
    }

    User victim;
    User attacker;
    gid_t mailGroup = 0;
    std::unique_ptr<QTemporaryDir> dir;
};

void tst_SharedSpool::initTestCase()
{
    QVERIFY2(QFileInfo(helperPath()).isExecutable(), qPrintable(helperPath()));
    if (::geteuid() != 0)
        QSKIP("acting as the owner of a folder and as another user needs root");
    const passwd *nobody = ::getpwnam("nobody");
    if (!nobody)
        QSKIP("there is no user nobody to act as the attacker");
    attacker = {nobody->pw_uid, nobody->pw_gid};
    const std::optional<User> unused = unusedUser();
    if (!unused)
        QSKIP("no unused user id for the victim");
    victim = *unused;
    const group *mail = ::getgrnam("mail");
    mailGroup = mail ? mail->gr_gid : 0;
}

void tst_SharedSpool::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    QVERIFY(::chmod(QFile::encodeName(dir->path()).constData(), 0755) == 0);
    QVERIFY(makeDirectory(home(), victim.uid, victim.gid, 0700));
    // A file of the victim's that an attacker would like written.
    QVERIFY(writeBytes(home() + QStringLiteral("/precious"), "the victim's own file\n"));
    QVERIFY(giveTo(home() + QStringLiteral("/precious"), victim, 0600));
}

QStringList tst_SharedSpool::journalsInState() const
{
    return QDir(stateJournals())
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

bool tst_SharedSpool::makeStickySpool()
{
    return makeDirectory(path(QStringLiteral("spool")), 0, 0, 01777);
}

// As Debian makes /var/mail: its users may not create files in it.
bool tst_SharedSpool::makeSystemSpool()
{
    return makeDirectory(path(QStringLiteral("mail")), 0, mailGroup, 02775);
}

bool tst_SharedSpool::placeFolder(const QString &folder, const QByteArray &bytes, mode_t mode)
{
    return writeBytes(folder, bytes) && giveTo(folder, {victim.uid, mailGroup}, mode);
}

// Puts at the name of the folder's journal what another user could.
bool tst_SharedSpool::plant(Attack attack, const QString &folder)
{
    const QString name = folder + QStringLiteral(".quillon-journal");
    const QByteArray native = QFile::encodeName(name);
    switch (attack) {
    case Attack::ForgedSave:
        return forgeRecord(folder, Forgery::EmptyingSave) && giveTo(name, attacker, 0644);
    case Attack::ForgedPurge:
        return forgeRecord(folder, Forgery::CuttingPurge) && giveTo(name, attacker, 0644);
    case Attack::Junk:
        return writeBytes(name, QByteArray(5000, 'j')) && giveTo(name, attacker, 0644);
    case Attack::Fifo:
        return ::mkfifo(native.constData(), 0666) == 0 && giveTo(name, attacker, 0666);
    case Attack::DanglingLink:
        return QFile::link(home() + QStringLiteral("/planted"), name)
            && ::lchown(native.constData(), attacker.uid, attacker.gid) == 0;
    case Attack::LinkToVictimsFile:
        return QFile::link(home() + QStringLiteral("/precious"), name)
            && ::lchown(native.constData(), attacker.uid, attacker.gid) == 0;
    case Attack::HardLink:
        return ::link(QFile::encodeName(home() + QStringLiteral("/precious")).constData(),
                      native.constData())
            == 0;
    case Attack::WritableByOthers:
        // The victim's own, but anyone may have written into it.
        return forgeRecord(folder, Forgery::EmptyingSave) && giveTo(name, victim, 0666);
    case Attack::OtherUsersJournal:
        return forgeRecord(folder, Forgery::HalvingSave) && giveTo(name, attacker, 0600);
    }
    return false;
}

void tst_SharedSpool::attackAtTheJournalsName_data()
{
    QTest::addColumn<Attack>("attack");
    // The name holds a file of the victim's own, which its save may remove.
    QTest::addColumn<bool>("victimsName");

    QTest::newRow("forged save record") << Attack::ForgedSave << false;
    QTest::newRow("forged purge record") << Attack::ForgedPurge << false;
    QTest::newRow("junk") << Attack::Junk << false;
    QTest::newRow("FIFO") << Attack::Fifo << false;
    QTest::newRow("dangling symbolic link") << Attack::DanglingLink << false;
    QTest::newRow("link to another file of the victim's") << Attack::LinkToVictimsFile << false;
    QTest::newRow("hard link to another file of the victim's") << Attack::HardLink << true;
    QTest::newRow("record others may write") << Attack::WritableByOthers << true;
    QTest::newRow("another user's journal") << Attack::OtherUsersJournal << false;
}

// Another user of a sticky directory puts something at the name of the
// victim's journal before the victim's mailbox loads, saves and purges its
// folder. It is passed over and left as it is: the folder ends as it would
// without it, no other file changes, nothing waits, and the journals the
// victim makes are its own to read.
void tst_SharedSpool::attackAtTheJournalsName()
{
    QFETCH(Attack, attack);
    QFETCH(bool, victimsName);
    QVERIFY(makeStickySpool());
    const QString folder = path(QStringLiteral("spool/victim"));
    const QString journal = folder + QStringLiteral(".quillon-journal");
    const QString unattacked = path(QStringLiteral("spool/unattacked"));
    QVERIFY(placeFolder(folder, smallFolder(), 0600));
    QVERIFY(placeFolder(unattacked, smallFolder(), 0600));

    // What the same work leaves in a folder that no one attacks.
    const Run plain = runVictim({QStringLiteral("victim"), unattacked});
    QVERIFY(plain.finished);
    QCOMPARE(plain.results.value("saved"), 1);
    QCOMPARE(plain.results.value("purged"), 1);
    QVERIFY(plain.results.value("journalsBeside") >= 2);
    QCOMPARE(plain.results.value("journalModes"), 0600);
    const QByteArray expected = fileBytes(unattacked);

    QVERIFY(plant(attack, folder));
    QStringList changing {folder, unattacked, stateHome()};
    if (victimsName)
        changing.append(journal);
    const QMap<QString, QByteArray> before = snapshot(dir->path(), changing);

    const Run listed
        = runToolAsVictim({QStringLiteral("list"), QStringLiteral("--read-only"), folder});
    QVERIFY2(listed.finished, "mbox-tool list --read-only hung or crashed");
    QCOMPARE(listed.exitCode, 0);
    const Run checked = runToolAsVictim({QStringLiteral("check"), folder});
    QVERIFY2(checked.finished, "mbox-tool check hung or crashed");
    QCOMPARE(checked.exitCode, 1);
    QVERIFY2(checked.output.contains("lies at the journal's place, and is passed over"),
             checked.output.constData());

    const Run attacked = runVictim({QStringLiteral("victim"), folder});
    QVERIFY2(attacked.finished, "the victim's mailbox hung or crashed");
    const QMap<QByteArray, qint64> &results = attacked.results;
    QCOMPARE(results.value("readOnlyLoaded"), 1);
    QCOMPARE(results.value("readOnlyEntries"), 5);
    QCOMPARE(results.value("loaded"), 1);
    QCOMPARE(results.value("entries"), 5);
    QCOMPARE(results.value("passedOver"), 1);
    QCOMPARE(results.value("saved"), 1);
    QCOMPARE(results.value("purged"), 1);
    QCOMPARE(fileBytes(folder), expected);
    QCOMPARE(snapshot(dir->path(), changing), before);

    // The save's and the purge's journals: beside the folder where the name
    // was the victim's own, else in its state directory.
    QCOMPARE(results.value("journalModes"), 0600);
    QVERIFY(results.value("journalsBeside") + results.value("journalsInState") >= 2);
    QCOMPARE(results.value("journalsBeside") > 0, victimsName);
    QVERIFY(journalsInState().isEmpty());
}

// Another user puts a link to a file of the victim's at the journal's name
// whenever it is free, and takes it away again, while the victim saves one
// message after another. No journal is ever written through the link: the
// victim's file stays as it was and every save lands whole.
void tst_SharedSpool::linkSwappedInDuringSaves()
{
    constexpr int saves = 150;
    QVERIFY(makeStickySpool());
    const QString folder = path(QStringLiteral("spool/victim"));
    QVERIFY(placeFolder(folder, smallFolder(), 0600));
    const QString precious = home() + QStringLiteral("/precious");
    const QByteArray preciousBytes = fileBytes(precious);

    QProcess planter;
    startAs(planter, attacker, path(QStringLiteral("attacker")),
            path(QStringLiteral("attacker/state")), helperPath(),
            {QStringLiteral("plant-links"), folder + QStringLiteral(".quillon-journal"), precious});
    QVERIFY(waitForReady(planter, 10000));

    const Run saving = runVictim({QStringLiteral("save-each"), folder, QStringLiteral("victim"),
                                  QString::number(saves), QStringLiteral("600")},
                                 60000);
    planter.kill();
    planter.waitForFinished(10000);
    QVERIFY2(saving.finished, "the victim's saves hung or crashed");
    QCOMPARE(saving.results.value("saved"), saves);
    QCOMPARE(saving.results.value("misplaced"), 0);
    QCOMPARE(fileBytes(precious), preciousBytes);
    QCOMPARE(QFileInfo(precious).size(), preciousBytes.size());
    QCOMPARE(saving.results.value("journalModes"), 0600);
    qInfo("of %d journals, %lld lay beside the folder and %lld in the state directory", saves,
          saving.results.value("journalsBeside"), saving.results.value("journalsInState"));
    QVERIFY(saving.results.value("journalsInState") > 0);
    QVERIFY(journalsInState().isEmpty());

    MBox box;
    QVERIFY(box.load(folder));
    QCOMPARE(box.entries().size(), 5 + saves);
    for (int number = 0; number < saves; number += 37)
        QVERIFY(box.readRawMessage(box.entries().at(5 + number))
                    .startsWith(writerText("victim", number, 600)));
}

void tst_SharedSpool::ownRecordInSharedDirectoryIsApplied_data()
{
    QTest::addColumn<Forgery>("record");
    QTest::addColumn<qint64>("sizeAfter");
    const qint64 size = smallFolder().size();
    QTest::newRow("save record") << Forgery::EmptyingSave << qint64(0);
    QTest::newRow("purge record") << Forgery::CuttingPurge << size / 3;
}

// The same records, the victim's own, are applied: what keeps the others'
// out is whose they are, not what they hold.
void tst_SharedSpool::ownRecordInSharedDirectoryIsApplied()
{
    QFETCH(Forgery, record);
    QFETCH(qint64, sizeAfter);
    QVERIFY(makeStickySpool());
    const QString folder = path(QStringLiteral("spool/victim"));
    const QString journal = folder + QStringLiteral(".quillon-journal");
    QVERIFY(placeFolder(folder, smallFolder(), 0600));
    QVERIFY(forgeRecord(folder, record));
    QVERIFY(giveTo(journal, victim, 0600));

    const Run loaded = runVictim({QStringLiteral("load"), folder});
    QVERIFY(loaded.finished);
    QCOMPARE(QFileInfo(folder).size(), sizeAfter);
    QVERIFY(!QFileInfo::exists(journal));
}

// A user who may write the folder but not read the owner's journal neither
// loads the folder as it is nor passes the journal over: it waits for the
// owner, whose next load applies it.
void tst_SharedSpool::otherWriterWaitsForTheOwnersRecord()
{
    QVERIFY(makeStickySpool());
    const QString folder = path(QStringLiteral("spool/victim"));
    const QString journal = folder + QStringLiteral(".quillon-journal");
    QVERIFY(placeFolder(folder, smallFolder(), 0666));
    QVERIFY(forgeRecord(folder, Forgery::HalvingSave));
    QVERIFY(giveTo(journal, victim, 0600));

    const Run other
        = runAs(attacker, path(QStringLiteral("other")), path(QStringLiteral("other/state")),
                helperPath(), {QStringLiteral("load"), folder});
    QVERIFY(other.finished);
    QCOMPARE(other.results.value("loaded"), 0);
    QCOMPARE(other.results.value("error"), qint64(MBox::UnfinishedWriteError));
    QCOMPARE(other.results.value("errorNamesJournal"), 1);
    QCOMPARE(fileBytes(folder), smallFolder());
    QVERIFY(QFileInfo::exists(journal));

    const Run owner = runVictim({QStringLiteral("load"), folder});
    QVERIFY(owner.finished);
    QCOMPARE(owner.results.value("loaded"), 1);
    QCOMPARE(fileBytes(folder), smallFolder().first(smallFolder().size() / 2));
}

void tst_SharedSpool::killedWriteInSystemSpool_data()
{
    QTest::addColumn<QStringList>("arguments"); // the helper's, after the folder
    QTest::addColumn<QList<qsizetype>>("sizes");

    QList<qsizetype> sizes {256 * 1024};
    for (int i = 1; i < 24; ++i)
        sizes.append(192 * 1024 + (i * 37 % 11) * 32 * 1024);
    QTest::newRow("save") << QStringList {QStringLiteral("16"), QString::number(512 * 1024)}
                          << QList<qsizetype> {1500, 2500, 1800};
    QTest::newRow("purge of the first message") << QStringList {QStringLiteral("0")} << sizes;
    QTest::newRow("purge of every fourth message") << QStringList {QStringLiteral("4")} << sizes;
}

// A save or a purge of a folder in a spool that its users may not write,
// killed at random moments: its journal lies in the user's state directory
// while it runs, and after the next load the folder is byte for byte as it
// was or as the write meant to leave it.
void tst_SharedSpool::killedWriteInSystemSpool()
{
    QFETCH(QStringList, arguments);
    QFETCH(QList<qsizetype>, sizes);
    constexpr int runs = 10;
    QVERIFY(makeSystemSpool());
    const QString folder = path(QStringLiteral("mail/victim"));
    const QByteArray original = folderOf(sizes);
    QVERIFY(placeFolder(folder, original, 0660));
    const bool saving = arguments.size() == 2;
    arguments.prepend(folder);
    arguments.prepend(saving ? QStringLiteral("save") : QStringLiteral("purge"));

    const Run calibration = runVictim(arguments, 60000);
    QVERIFY(calibration.finished);
    QCOMPARE(calibration.results.value(saving ? "saved" : "purged"), 1);
    QVERIFY(calibration.results.value("journalsInState") > 0);
    QCOMPARE(calibration.results.value("journalsBeside"), 0);
    QCOMPARE(calibration.results.value("journalModes"), 0600);
    const QByteArray finished = fileBytes(folder);
    QVERIFY(finished != original);
    const qint64 writeUs = qMax<qint64>(calibration.results.value("microseconds"), 1000);

    const QString beside = folder + QStringLiteral(".quillon-journal");
    int interrupted = 0;
    for (int run = 0; run < runs; ++run) {
        QVERIFY(writeBytes(folder, original));
        const qint64 delayUs = qint64(QRandomGenerator::global()->bounded(quint64(writeUs)));
        QVERIFY(runAndKill(victim, home(), arguments, delayUs));
        const QByteArray killed = fileBytes(folder);
        QVERIFY(!QFileInfo::exists(beside));
        const bool journalLeft = !journalsInState().isEmpty();
        QVERIFY2(killed == original || killed == finished || journalLeft,
                 "the folder changed without a journal");
        interrupted += journalLeft ? 1 : 0;

        const Run next = runVictim({QStringLiteral("load"), folder});
        QVERIFY(next.finished);
        QCOMPARE(next.results.value("loaded"), 1);
        const QByteArray after = fileBytes(folder);
        QVERIFY2(after == original || after == finished, "the folder is neither before nor after");
        QVERIFY(journalsInState().isEmpty());
    }
    qInfo("the write takes %lld us; %d of %d kills left a journal in the state directory", writeUs,
          interrupted, runs);
}

// Neither the spool nor the state directory may be written: the save and
// the purge go on without a journal.
void tst_SharedSpool::writeWithoutEitherPlace()
{
    QVERIFY(makeSystemSpool());
    const QString folder = path(QStringLiteral("mail/victim"));
    QVERIFY(placeFolder(folder, smallFolder(), 0660));
    const QString closed = path(QStringLiteral("closed"));
    QVERIFY(makeDirectory(closed, 0, 0, 0755));

    const Run run = runAs(victim, closed, closed + QStringLiteral("/state"), helperPath(),
                          {QStringLiteral("victim"), folder});
    QVERIFY(run.finished);
    QCOMPARE(run.results.value("loaded"), 1);
    QCOMPARE(run.results.value("saved"), 1);
    QCOMPARE(run.results.value("purged"), 1);
    QCOMPARE(run.results.value("journalSyncs"), 0);
    MBox box;
    QVERIFY(box.load(folder));
    QCOMPARE(box.entries().size(), 5);
}

void tst_SharedSpool::checkReportsJournalLeft_data()
{
    QTest::addColumn<bool>("inState");
    QTest::newRow("beside the folder") << false;
    QTest::newRow("in the state directory") << true;
}

// A journal of the victim's that names another file is not applied, and
// mbox-tool check names it, wherever it lies.
void tst_SharedSpool::checkReportsJournalLeft()
{
    QFETCH(bool, inState);
    QVERIFY(makeSystemSpool());
    const QString folder = path(QStringLiteral("mail/victim"));
    QVERIFY(placeFolder(folder, smallFolder(), 0660));
    const QString other = path(QStringLiteral("other"));
    QVERIFY(writeBytes(other, smallFolder()));
    QVERIFY(forgeRecord(other, Forgery::EmptyingSave));

    QString journal = folder + QStringLiteral(".quillon-journal");
    if (inState) {
        QVERIFY(makeDirectory(stateHome(), victim.uid, victim.gid, 0700));
        QVERIFY(makeDirectory(stateHome() + QStringLiteral("/quillon-mbox"), victim.uid, victim.gid,
                              0700));
        QVERIFY(makeDirectory(stateJournals(), victim.uid, victim.gid, 0700));
        struct stat info
        {
        };
        QVERIFY(::stat(QFile::encodeName(folder).constData(), &info) == 0);
        journal = QStringLiteral("%1/%2-%3.quillon-journal")
                      .arg(stateJournals())
                      .arg(quint64(info.st_dev), 0, 16)
                      .arg(quint64(info.st_ino), 0, 16);
    }
    QVERIFY(QFile::rename(other + QStringLiteral(".quillon-journal"), journal));
    QVERIFY(giveTo(journal, victim, 0600));

    const Run checked = runToolAsVictim({QStringLiteral("check"), folder});
    QVERIFY(checked.finished);
    QCOMPARE(checked.exitCode, 1);
    const QByteArray report = (inState ? "left in the state directory, not applied: "
                                       : "left beside the folder, not applied: ")
        + QFile::encodeName(journal);
    QVERIFY2(checked.output.contains(report), checked.output.constData());
    QCOMPARE(fileBytes(folder), smallFolder());
}

QTEST_GUILESS_MAIN(tst_SharedSpool)
#include "tst_sharedspool.moc"
