/*
 * Checks what MBox::load makes of a file: the entries it finds, the file it makes when none is
 * there, and the state it leaves after a failure. Each test works in its own temporary directory,
 * on copies of the fixtures or on files it writes there, so tests share only the source fixtures.
 * Functions ending in _data fill a table, and Qt Test runs the function of the same name once per
 * row. Entries are compared as text or as bare offsets, which needs no comparison of MBoxEntry
 * itself.
 */
#include "testfiles.h"

#include <quillon/mbox.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using Quillon::MBox;
using Quillon::MBoxEntry;

namespace {

const QString fixtureDir = QStringLiteral(QUILLON_TEST_DATA_DIR "/load");

// Entries as "offset separatorSize messageSize", the form of the .entries fixtures.
QStringList describe(const QList<MBoxEntry> &entries)
{
    QStringList lines;
    for (const MBoxEntry &entry : entries)
        lines.append(QStringLiteral("%1 %2 %3")
                         .arg(entry.messageOffset())
                         .arg(entry.separatorSize())
                         .arg(entry.messageSize()));
    return lines;
}

QList<quint64> offsetsOf(const QList<MBoxEntry> &entries)
{
    QList<quint64> offsets;
    for (const MBoxEntry &entry : entries)
        offsets.append(entry.messageOffset());
    return offsets;
}

// Sets the process's umask for as long as it lives.
class UmaskGuard
{
public:
    explicit UmaskGuard(mode_t mask) : saved(::umask(mask)) { }
    // The umask belongs to the whole process, so the old one has to come back even when a QVERIFY
    // returns early; the destructor runs on that path too. A copy would restore it twice, hence no
    // copying.
    ~UmaskGuard() { ::umask(saved); }
    Q_DISABLE_COPY_MOVE(UmaskGuard)

private:
    const mode_t saved;
};

// Copies a fixture into dir, so that no test can change the sources.
QString copyFixture(const QTemporaryDir &dir, const QString &name)
{
    const QString target = dir.filePath(name);
    // QFile::copy does not overwrite, so a name already in dir counts as a failure. The null
    // string it turns into is what callers test with isEmpty().
    if (!QFile::copy(fixtureDir + u'/' + name, target))
        return QString();
    return target;
}

} // namespace

class tst_MBoxLoad : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void loadsFixture_data();
    void loadsFixture();
    void missingFileIsCreatedEmpty();
    void newFolderIsPrivate_data();
    void newFolderIsPrivate();
    void loadingAgainStartsFromNothing();
    void entriesLeavesOutNamedOffsets_data();
    void entriesLeavesOutNamedOffsets();
    void failedLoadLeavesNoFolder_data();
    void failedLoadLeavesNoFolder();
};

// Each tests/data/load/NAME.mbox comes with NAME.entries: the result of load
// ("true" or "false"), then one line per entry.
void tst_MBoxLoad::loadsFixture_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("entries");

    const QStringList fixtures = QDir(fixtureDir).entryList({QStringLiteral("*.mbox")});
    // A wrong fixture directory lists no files. Without this check no fixture would be compared
    // and nobody would be told.
    QVERIFY(!fixtures.isEmpty());
    for (const QString &fixture : fixtures) {
        QFile expected(
            fixtureDir + u'/'
            + QString(fixture).replace(QStringLiteral(".mbox"), QStringLiteral(".entries")));
        QVERIFY2(expected.open(QIODevice::ReadOnly | QIODevice::Text),
                 qPrintable(expected.fileName()));
        // The empty part after the final line feed is dropped, or it would count as one more
        // entry.
        QStringList lines
            = QString::fromLatin1(expected.readAll()).split(u'\n', Qt::SkipEmptyParts);
        QVERIFY2(!lines.isEmpty(), qPrintable(expected.fileName()));
        // takeFirst() removes the result line, so what is left in lines is the entries alone. For
        // a fixture without entries, this list and the one from describe() are both empty.
        const bool result = lines.takeFirst() == QLatin1String("true");
        QTest::newRow(qPrintable(fixture)) << fixture << result << lines;
    }
}

void tst_MBoxLoad::loadsFixture()
{
    QFETCH(QString, fileName);
    QFETCH(bool, result);
    QFETCH(QStringList, entries);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = copyFixture(dir, fileName);
    QVERIFY(!path.isEmpty());

    MBox box;
    QCOMPARE(box.load(path), result);
    QCOMPARE(describe(box.entries()), entries);
    // An entry is valid exactly when its message has a size, so the check covers both directions.
    for (const MBoxEntry &entry : box.entries())
        QCOMPARE(entry.isValid(), entry.messageSize() != 0);
    QCOMPARE(box.fileName(), path);
    QVERIFY(!box.locked());
}

void tst_MBoxLoad::missingFileIsCreatedEmpty()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("new.mbox"));

    MBox box;
    QVERIFY(box.fileName().isEmpty());
    QVERIFY(box.load(path));
    QVERIFY(box.entries().isEmpty());
    QVERIFY(!box.locked());
    QVERIFY(!box.isReadOnly());
    QVERIFY(QFile::exists(path));
    QCOMPARE(QFileInfo(path).size(), 0);
}

void tst_MBoxLoad::newFolderIsPrivate_data()
{
    QTest::addColumn<int>("lockType");
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("mode");

    const QList<std::pair<const char *, MBox::LockType>> lockTypes {
        {"no locking", MBox::NoLocking},
        {"lockfile", MBox::LockfileProgram},
        {"mutt_dotlock", MBox::DotlockProgram},
    };
    // The mode is 0600 less the umask's bits: 0600 & ~0277 leaves 0400, while 022, 077 and 0 take
    // nothing away from the owner. With umask 0, group and others are kept out by the load alone.
    for (const auto &[name, lockType] : lockTypes) {
        QTest::addRow("%s, umask 022", name) << int(lockType) << 0022 << 0600;
        QTest::addRow("%s, umask 077", name) << int(lockType) << 0077 << 0600;
        QTest::addRow("%s, umask 0", name) << int(lockType) << 0 << 0600;
        QTest::addRow("%s, umask 0277", name) << int(lockType) << 0277 << 0400;
    }
}

// A folder that a load makes is its owner's alone, as mail programs make
// them, whatever the lock type; the umask may take away more.
void tst_MBoxLoad::newFolderIsPrivate()
{
    QFETCH(int, lockType);
    QFETCH(int, umask);
    QFETCH(int, mode);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("new.mbox"));

    MBox box;
    if (!box.setLockType(MBox::LockType(lockType)))
        QSKIP("the lock program of this lock type is not installed");
    {
        // The braces end the guard before anything else runs, so stat and the removal of the
        // directory see the usual umask again.
        const UmaskGuard mask(mode_t(umask & 0777));
        QVERIFY(box.load(path));
    }
    struct stat info
    {
    };
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The mask drops the file type from st_mode and keeps the setuid, setgid and sticky bits, so
    // an extra bit there fails the test as well.
    QCOMPARE(int(info.st_mode & 07777), mode);
}

void tst_MBoxLoad::loadingAgainStartsFromNothing()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString first = copyFixture(dir, QStringLiteral("two-messages.mbox"));
    const QString second = copyFixture(dir, QStringLiteral("single-separator.mbox"));
    const QString withoutSeparator = copyFixture(dir, QStringLiteral("no-separator.mbox"));
    QVERIFY(!first.isEmpty() && !second.isEmpty() && !withoutSeparator.isEmpty());

    MBox box;
    QVERIFY(box.load(first));
    QCOMPARE(box.entries().size(), 2);
    QVERIFY(box.load(second));
    // One entry, not three: the second load replaces the entries of the first.
    QCOMPARE(describe(box.entries()), QStringList {QStringLiteral("0 0 44")});
    QCOMPARE(box.fileName(), second);

    // A failed load leaves no entry of the file before behind.
    QVERIFY(!box.load(withoutSeparator));
    QVERIFY(box.entries().isEmpty());
    QCOMPARE(box.fileName(), withoutSeparator);
}

void tst_MBoxLoad::entriesLeavesOutNamedOffsets_data()
{
    // Only the offset of an entry in deleted counts; no row gives a size. An offset inside a
    // message, such as 71, names none.
    QTest::addColumn<QList<MBoxEntry>>("deleted");
    QTest::addColumn<QList<quint64>>("remaining");

    // no-final-line-break.mbox is loaded after two-messages.mbox: three
    // messages at 0, 70 and 142.
    QTest::newRow("nothing named") << QList<MBoxEntry>() << QList<quint64> {0, 70, 142};
    QTest::newRow("second named") << QList<MBoxEntry> {MBoxEntry(70)} << QList<quint64> {0, 142};
    QTest::newRow("first and last named, in reverse")
        << QList<MBoxEntry> {MBoxEntry(142), MBoxEntry(0)} << QList<quint64> {70};
    QTest::newRow("default entry names offset 0")
        << QList<MBoxEntry> {MBoxEntry()} << QList<quint64> {70, 142};
    QTest::newRow("unknown offsets")
        << QList<MBoxEntry> {MBoxEntry(1), MBoxEntry(71)} << QList<quint64> {0, 70, 142};
    QTest::newRow("all named") << QList<MBoxEntry> {MBoxEntry(0), MBoxEntry(70), MBoxEntry(142)}
                               << QList<quint64>();
}

void tst_MBoxLoad::entriesLeavesOutNamedOffsets()
{
    QFETCH(QList<MBoxEntry>, deleted);
    QFETCH(QList<quint64>, remaining);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("three.mbox"));
    QFile three(path);
    QVERIFY(three.open(QIODevice::WriteOnly));
    // The order matters: the first file's two messages stay at 0 and 70, and its length, 142,
    // becomes the offset of the message in the second.
    for (const QString &name :
         {QStringLiteral("two-messages.mbox"), QStringLiteral("no-final-line-break.mbox")}) {
        QFile part(fixtureDir + u'/' + name);
        QVERIFY(part.open(QIODevice::ReadOnly));
        const QByteArray bytes = part.readAll();
        QCOMPARE(three.write(bytes), bytes.size());
    }
    // Closing flushes the buffered bytes, without which the load could see a shorter file.
    three.close();

    MBox box;
    QVERIFY(box.load(path));
    QCOMPARE(offsetsOf(box.entries(deleted)), remaining);
    QCOMPARE(box.entries().size(), 3); // the filter changes nothing
}

void tst_MBoxLoad::failedLoadLeavesNoFolder_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("folderFirst");
    QTest::newRow("text file") << "text" << false;
    QTest::newRow("text file, after a folder") << "text" << true;
    QTest::newRow("binary data") << "binary" << false;
    QTest::newRow("directory") << "directory" << true;
    QTest::newRow("in a missing directory") << "missing directory" << false;
}

// A load that finds no folder leaves the mailbox without one. It keeps the
// file's name, but saves, purges and locks refuse and change nothing, neither
// in that file nor in a folder loaded before; the next load of a folder
// works as ever.
void tst_MBoxLoad::failedLoadLeavesNoFolder()
{
    QFETCH(QString, kind);
    QFETCH(bool, folderFirst);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = copyFixture(dir, QStringLiteral("two-messages.mbox"));
    QVERIFY(!folder.isEmpty());
    const QByteArray folderBytes = fileBytes(folder);
    QString path = dir.filePath(QStringLiteral("notes.txt"));
    QByteArray content;
    if (kind == QLatin1String("text")) {
        // Two lines begin with "From " but are no separator lines, so a load that looked at that
        // prefix alone would take this for a folder.
        content = "Notes\nFrom now on we meet at ten.\n\nFrom the minutes: nothing.\n";
    } else if (kind == QLatin1String("binary")) {
        // 7 has no factor in common with 256, so the 4096 bytes hold every byte value, 16 times
        // each.
        for (int i = 0; i < 4096; ++i)
            content += char(i * 7 % 256);
    } else if (kind == QLatin1String("directory")) {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("notes.txt")));
    } else {
        path = dir.filePath(QStringLiteral("missing/notes.txt"));
    }
    if (!content.isEmpty())
        QVERIFY(writeBytes(path, content));

    MBox box;
    if (folderFirst)
        QVERIFY(box.load(folder));
    QVERIFY(!box.load(path));
    QCOMPARE(box.fileName(), path);
    QVERIFY(box.entries().isEmpty());

    const QByteArray text = "From: ann@example.org\nSubject: kept out\n\nbody\n";
    // Appending works without a folder, as the message only waits for a save; it is writing it out
    // that has to be refused.
    const MBoxEntry pending = box.appendMessage(makeMessage(text));
    QVERIFY(pending.isValid());
    QVERIFY(!box.save());
    QVERIFY(!box.save(dir.filePath(QStringLiteral("copy.mbox"))));
    QVERIFY(!box.purge({pending}));
    // Offset 0 is a real message in the folder loaded before, so a purge that still reached that
    // file would show in its bytes below.
    QVERIFY(!box.purge({MBoxEntry(0)}));
    QVERIFY(!box.lock());
    QVERIFY(!box.locked());

    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("copy.mbox"))));
    QCOMPARE(fileBytes(folder), folderBytes);
    if (!content.isEmpty())
        QCOMPARE(fileBytes(path), content);
    else if (kind == QLatin1String("directory"))
        QVERIFY(QDir(path).isEmpty());
    else
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));

    // The same box loads the folder now, so the refusals above came from the failed load and did
    // not stick.
    QVERIFY(box.load(folder));
    QCOMPARE(box.entries().size(), 2);
    const MBoxEntry saved = box.appendMessage(makeMessage(text));
    QVERIFY(box.save());
    QCOMPARE(box.readRawMessage(saved), text);
}

QTEST_GUILESS_MAIN(tst_MBoxLoad)

#include "tst_mboxload.moc"
