// A save and a purge without a place for their journal, or with a journal
// that cannot be written: the one rule both follow.

#include "folderbytes.h"
#include "testfiles.h"
#include "writertext.h"

#include "writeseam_p.h"

#include <quillon/mbox.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <memory>

using namespace Quillon;

namespace {

enum class Fault {
    NoPlace, // neither the folder's directory nor the state directory takes a new file
    DiskFull, // the journal is made, and its first write finds no room
};

bool isJournal(const QString &path)
{
    return path.endsWith(QLatin1String(".quillon-journal"));
}

QString pathOf(int fd)
{
    return QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd));
}

// Closes every place a journal may be made, as directories that cannot be
// written do, or fills the disk under a journal once it is made; every other
// change goes through. Counts the journal's syncs and the folder's writes.
class JournalFaultSeam : public WriteSeam
{
public:
    explicit JournalFaultSeam(Fault fault) : fault(fault) { }

    int journalsCreated = 0;

    int createFile(const QString &path, int flags, unsigned mode) override
    {
        if (fault == Fault::NoPlace && isJournal(path)) {
            errno = EACCES;
            return -1;
        }
        const int fd = WriteSeam::createFile(path, flags, mode);
        journalsCreated += fd >= 0 && isJournal(path) ? 1 : 0;
        return fd;
    }
    bool write(int fd, const char *data, quint64 size, quint64 offset) override
    {
        if (fault == Fault::DiskFull && isJournal(pathOf(fd))) {
            errno = ENOSPC;
            return false;
        }
        return WriteSeam::write(fd, data, size, offset);
    }

private:
    const Fault fault;
};

} // namespace

class tst_JournalPlace : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void writeWithJournalFault_data();
    void writeWithJournalFault();

private:
    QString path(const QString &name) const { return dir->filePath(name); }
    // The journals left at either place.
    QStringList journalsLeft() const;

    std::unique_ptr<QTemporaryDir> dir;
};

void tst_JournalPlace::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // The state directory, the journal's second place, lies in the test's own directory.
    qputenv("XDG_STATE_HOME", path(QStringLiteral("state")).toLocal8Bit());
}

QStringList tst_JournalPlace::journalsLeft() const
{
    QStringList found;
    QDirIterator it(dir->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString name = it.next();
        if (isJournal(name))
            found.append(name);
    }
    return found;
}

void tst_JournalPlace::writeWithJournalFault_data()
{
    QTest::addColumn<bool>("purging");
    QTest::addColumn<bool>("noPlace"); // else the journal's disk is full

    QTest::newRow("save, no place for a journal") << false << true;
    QTest::newRow("save, the journal's disk full") << false << false;
    QTest::newRow("purge, no place for a journal") << true << true;
    QTest::newRow("purge, the journal's disk full") << true << false;
}

// Where no journal can be made at either place, the write goes on without
// one and succeeds; a journal that can be made but not written stops the
// write before the folder changes, with the system's reason, and the write
// succeeds once the journal can be written. Neither leaves a journal.
void tst_JournalPlace::writeWithJournalFault()
{
    QFETCH(bool, purging);
    QFETCH(bool, noPlace);
    const Fault fault = noPlace ? Fault::NoPlace : Fault::DiskFull;

    const QList<QByteArray> texts {messageText(0, 3000), messageText(1, 5000),
                                   messageText(2, 4000)};
    const QByteArray original = folderOf(texts);
    const QString folder = path(QStringLiteral("box"));
    QVERIFY(writeBytes(folder, original));
    const QByteArray appended = messageText(3, 2000);

    MBox box;
    QVERIFY(box.load(folder));
    const QList<MBoxEntry> first {box.entries().constFirst()};
    if (!purging)
        QVERIFY(box.appendMessage(makeMessage(appended)).isValid());
    const auto write = [&] {
        return purging ? box.purge(first) : box.save();
    };

    JournalFaultSeam seam(fault);
    bool written = false;
    {
        const ScopedWriteSeam inPlace(seam);
        written = write();
    }
    QVERIFY(journalsLeft().isEmpty());
    if (noPlace) {
        QVERIFY2(written, qPrintable(box.errorString()));
        QCOMPARE(seam.journalsCreated, 0);
    } else {
        QVERIFY(!written);
        QCOMPARE(box.error(), MBox::JournalWriteError);
        QVERIFY2(box.errorString().contains(QLatin1String("No space left on device")),
                 qPrintable(box.errorString()));
        QCOMPARE(fileBytes(folder), original);
        QVERIFY2(write(), qPrintable(box.errorString()));
    }

    MBox reloaded;
    QVERIFY(reloaded.load(folder));
    const QList<MBoxEntry> entries = reloaded.entries();
    if (purging) {
        QCOMPARE(fileBytes(folder), folderOf(texts.mid(1), 1));
        QCOMPARE(entries.size(), 2);
    } else {
        QCOMPARE(entries.size(), 4);
        QVERIFY(fileBytes(folder).startsWith(original));
        QCOMPARE(subjectOf(reloaded.readRawMessage(entries.constLast())), subjectOf(appended));
    }
    QVERIFY(journalsLeft().isEmpty());
}

QTEST_GUILESS_MAIN(tst_JournalPlace)

#include "tst_journalplace.moc"
