// The public form of file names whose bytes are not UTF-8, as a program
// outside the library uses it.

#include <quillon/filenames.h>
#include <quillon/mbox.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using Quillon::FileNames;

namespace {

// Checks that the public FileNames functions and MBox reach the file of exactly the given bytes.
// Conversions are compared with literal bytes first. The later tests then create or read files
// through C stdio, which takes a name as plain bytes, and compare that with what the library did.
// The name here, shared by several tests, holds U+DCE4 for the single byte 0xe4.
const QString latin1Name = QStringLiteral("K") + QChar(char16_t(0xDCE4)) + QStringLiteral("se");

// Removes a file that QTemporaryDir cannot name when the test ends.
class RemovedAtEnd
{
public:
    explicit RemovedAtEnd(const QByteArray &path) : path(path) { }
    // The destructor also runs when a failed QVERIFY or QCOMPARE returns early. The result of the
    // removal is ignored, since some rows never make the file.
    ~RemovedAtEnd() { std::remove(path.constData()); }
    // A copy would remove the file as soon as the copy went out of scope.
    Q_DISABLE_COPY_MOVE(RemovedAtEnd)

private:
    const QByteArray path;
};

} // namespace

class tst_FileNames : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void namesAndTheirBytes_data();
    void namesAndTheirBytes();
    void opensTheFileOfTheBytes_data();
    void opensTheFileOfTheBytes();
    void failureSaysWhy();
    void folderOfADecodedName();
};

void tst_FileNames::namesAndTheirBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("name");

    QTest::newRow("ASCII") << QByteArray("mail/box") << QStringLiteral("mail/box");
    QTest::newRow("UTF-8") << QByteArray("K\xc3\xa4se") << QString::fromUtf8("K\xc3\xa4se");
    QTest::newRow("a Latin-1 byte") << QByteArray("K\xe4se") << latin1Name;
    // Two low surrogates stand in a row here: U+DCEB ends the pair of the four-byte character, and
    // U+DCFE alone is the byte 0xfe.
    QTest::newRow("a four-byte character, then a stray byte")
        << QByteArray("\xf0\x9f\x93\xab\xfe")
        << QString::fromUtf8("\xf0\x9f\x93\xab") + QChar(char16_t(0xDCFE));
}

void tst_FileNames::namesAndTheirBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);
    QCOMPARE(FileNames::decodeName(bytes), name);
    QCOMPARE(FileNames::encodeName(name), bytes);
}

void tst_FileNames::opensTheFileOfTheBytes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QByteArray>("after"); // the file's bytes afterwards; null: no file

    using Mode = QIODevice::OpenModeFlag;
    const QByteArray old = "old\n";
    QTest::newRow("read") << int(Mode::ReadOnly) << true << true << old;
    // The default QByteArray is null, not merely empty, and the test tells the two apart with
    // isNull(). An empty file would need a non-null empty array.
    QTest::newRow("read, no file") << int(Mode::ReadOnly) << false << false << QByteArray();
    QTest::newRow("append") << int(Mode::Append) << true << true << old + "new\n";
    QTest::newRow("write, made") << int(Mode::WriteOnly) << false << true << QByteArray("new\n");
    QTest::newRow("write truncates") << int(Mode::WriteOnly) << true << true << QByteArray("new\n");
    // A failed open must not leave a new file behind, hence the null result.
    QTest::newRow("existing only, no file")
        << int(Mode::WriteOnly | Mode::ExistingOnly) << false << false << QByteArray();
    QTest::newRow("new only, file there")
        << int(Mode::WriteOnly | Mode::NewOnly) << true << false << old;
}

// The file of exactly the name's bytes is opened as QFile::open() would
// open it, never the one whose name has U+FFFD in their place.
void tst_FileNames::opensTheFileOfTheBytes()
{
    QFETCH(int, mode);
    QFETCH(bool, exists);
    QFETCH(bool, opens);
    QFETCH(QByteArray, after);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString name = dir.path() + u'/' + latin1Name;
    const QString lookalike = dir.path() + QString::fromUtf8("/K\xef\xbf\xbdse");
    // The look-alike exists in every row, so in "read, no file" a lookup that strayed to it would
    // open and fail the test.
    QFile other(lookalike);
    QVERIFY(other.open(QIODevice::WriteOnly) && other.write("look-alike\n") == 11);
    other.close();
    const QByteArray bytes = FileNames::encodeName(name);
    // Declared after dir and so destroyed before it, which empties the directory of this file
    // before QTemporaryDir removes it.
    const RemovedAtEnd removed(bytes);
    if (exists) {
        // A null file stops the check before fputs, and fclose must return 0 because buffered
        // bytes may reach the disk only then.
        std::FILE *file = std::fopen(bytes.constData(), "wb");
        QVERIFY(file && std::fputs("old\n", file) >= 0 && std::fclose(file) == 0);
    }

    QFile file;
    QString reason;
    QCOMPARE(FileNames::open(file, name, QIODevice::OpenMode(mode), &reason), opens);
    QCOMPARE(file.isOpen(), opens);
    // A reason must be given exactly when the open fails, so it stays empty on success.
    QCOMPARE(reason.isEmpty(), opens);
    // False for the read-only row and for files that did not open, so only the rows that expect
    // "new\n" write it.
    if (file.isWritable())
        QCOMPARE(file.write("new\n"), 4);
    file.close();

    QFile result;
    if (after.isNull()) {
        // With null expected, failing to open by the same name shows that no file was made.
        QVERIFY(!FileNames::open(result, name, QIODevice::ReadOnly));
    } else {
        QVERIFY(FileNames::open(result, name, QIODevice::ReadOnly));
        QCOMPARE(result.readAll(), after);
    }
    QVERIFY(other.open(QIODevice::ReadOnly));
    QCOMPARE(other.readAll(), QByteArray("look-alike\n"));
}

void tst_FileNames::failureSaysWhy()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file;
    QString reason;
    // The directory "missing" does not exist, so the open fails with the system's text for that
    // error.
    QVERIFY(!FileNames::open(file, dir.filePath(QStringLiteral("missing/box")), QIODevice::ReadOnly,
                             &reason));
    QCOMPARE(reason, QStringLiteral("No such file or directory"));
    QVERIFY(!file.isOpen());

    QVERIFY(FileNames::open(file, dir.path(), QIODevice::ReadOnly));
    // The file is still open from the call before, so this one must refuse and leave it open.
    QVERIFY(!FileNames::open(file, dir.path(), QIODevice::ReadOnly, &reason));
    QVERIFY(file.isOpen());
}

// A name decoded from the command line's bytes loads and saves the folder
// of those bytes.
void tst_FileNames::folderOfADecodedName()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The last part is added as a raw byte string, so the expected file name does not depend on
    // the FileNames conversion under test.
    const QByteArray bytes = QFile::encodeName(dir.path()) + "/K\xe4se";
    const RemovedAtEnd removed(bytes);
    Quillon::MBox box;
    // No file exists yet, and loading must still succeed so that the save can create it.
    QVERIFY(box.load(FileNames::decodeName(bytes)));
    QVERIFY(
        box.appendStoredMessage("From ann@example.org Mon Jan 05 10:00:00 2026\n\nA\n").isValid());
    QVERIFY(box.save());
    // Opening by the raw bytes shows that the save used that very name and not a converted one.
    std::FILE *file = std::fopen(bytes.constData(), "rb");
    QVERIFY(file);
    char start[5] = {};
    QCOMPARE(std::fread(start, 1, 5, file), size_t(5));
    std::fclose(file);
    // The array has no terminating zero, so the view is given its length of 5, that of "From ",
    // which begins the separator line.
    QCOMPARE(QByteArrayView(start, 5), QByteArrayView("From "));
}

// Runs the tests without creating an application object.
QTEST_APPLESS_MAIN(tst_FileNames)
#include "tst_filenames.moc"
