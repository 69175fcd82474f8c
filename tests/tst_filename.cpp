// File names whose bytes are not UTF-8 and their QString form.

#include "filename_p.h"
#include "namedfile_p.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace Quillon;

// Checks that file names survive the trip from bytes to QString and back, and that NamedFile
// treats files on disk as QFile does. Valid UTF-8 becomes its usual text, while a byte that fits
// no valid sequence becomes one lone low surrogate, 0xDC00 plus the byte. Valid UTF-8 never
// decodes to a lone surrogate, so the way back is unambiguous. QTest fills the rows from a _data
// function before it runs the test of the same name. The tests that touch the disk make their own
// temporary directory, so no state passes between them.
class tst_FileName : public QObject
{
    Q_OBJECT

private slots:
    void bytesAndTheirText_data();
    void bytesAndTheirText();
    void everyNameTurnsBackIntoItsBytes();
    void opensAsQFileDoes_data();
    void opensAsQFileDoes();
    void opensTheFileOfItsBytes();
};

void tst_FileName::bytesAndTheirText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    // Taking uchar matters: 0xe4 gives U+DCE4, whereas a signed char would hold -28 and give
    // 0xDBE4, outside the escapes.
    const auto escaped = [](uchar byte) {
        return QString(QChar(char16_t(0xDC00 + byte)));
    };
    QTest::newRow("ASCII") << QByteArray("mail/box") << QStringLiteral("mail/box");
    QTest::newRow("UTF-8 of two, three and four bytes")
        << QByteArray("K\xc3\xa4se-\xe2\x82\xac-\xf0\x9f\x93\xab")
        << QString::fromUtf8("K\xc3\xa4se-\xe2\x82\xac-\xf0\x9f\x93\xab");
    // 0xe4 would start a three-byte sequence, but "s" cannot continue it, so only the one byte is
    // escaped and the letters after it stay.
    QTest::newRow("Latin-1 byte") << QByteArray("K\xe4se")
                                  << QStringLiteral("K") + escaped(0xe4) + QStringLiteral("se");
    QTest::newRow("byte 0xff at the end")
        << QByteArray("box\xff") << QStringLiteral("box") + escaped(0xff);
    // A lax decoder would read these two bytes as 0x2f, a slash, which would split the name and
    // turn back into one byte instead of two.
    QTest::newRow("overlong slash")
        << QByteArray("a\xc0\xaf") << QStringLiteral("a") + escaped(0xc0) + escaped(0xaf);
    // These bytes would decode to U+D800, which UTF-8 does not allow, so they become three escapes
    // and not one surrogate.
    QTest::newRow("encoded surrogate")
        << QByteArray("\xed\xa0\x80") << escaped(0xed) + escaped(0xa0) + escaped(0x80);
    QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80")
                                   << escaped(0xf4) + escaped(0x90) + escaped(0x80) + escaped(0x80);
    // The first two bytes of a three-byte sequence are escaped one by one, and the character that
    // broke it off is kept.
    QTest::newRow("sequence cut short, then text")
        << QByteArray("\xe2\x82-") << escaped(0xe2) + escaped(0x82) + QStringLiteral("-");
    // In UTF-16 the character is the pair U+D83D U+DCEB, and its second half looks just like the
    // escape of byte 0xeb. The way back must take the pair as a whole and only the lone U+DCFE as
    // a byte.
    QTest::newRow("escape after a four-byte character")
        << QByteArray("\xf0\x9f\x93\xab\xfe")
        << QString::fromUtf8("\xf0\x9f\x93\xab") + escaped(0xfe);
}

void tst_FileName::bytesAndTheirText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    // Both directions are held against literal values, so two conversions that are wrong in
    // matching ways still fail here, which a round trip alone would not show.
    QCOMPARE(fileNameFromNative(bytes), text);
    QCOMPARE(nativeFileName(text), bytes);
}

// Every pair of bytes, and random runs of bytes, come back as they were.
void tst_FileName::everyNameTurnsBackIntoItsBytes()
{
    // Counting starts at 1 because a file name cannot hold a zero byte. The counters are int, as a
    // uchar would wrap before it reached 256.
    for (int first = 1; first < 256; ++first) {
        for (int second = 1; second < 256; ++second) {
            const QByteArray bytes {char(first), char(second)};
            QCOMPARE(nativeFileName(fileNameFromNative(bytes)), bytes);
        }
    }
    // The fixed seed gives the same names in every run, so a failure can be repeated.
    QRandomGenerator random(17);
    for (int run = 0; run < 20000; ++run) {
        // One to twelve bytes leave room for three- and four-byte sequences, which the pairs above
        // cannot hold.
        QByteArray bytes(1 + random.bounded(12), Qt::Uninitialized);
        for (char &byte : bytes)
            byte = char(1 + random.bounded(255));
        QCOMPARE(nativeFileName(fileNameFromNative(bytes)), bytes);
    }
}

void tst_FileName::opensAsQFileDoes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("exists");

    using Mode = QIODevice::OpenModeFlag;
    const QList<std::pair<const char *, int>> modes {
        {"read", Mode::ReadOnly},
        {"write", Mode::WriteOnly},
        {"read and write", Mode::ReadWrite},
        {"append", Mode::Append},
        {"write, truncate", Mode::WriteOnly | Mode::Truncate},
        {"read and write, truncate", Mode::ReadWrite | Mode::Truncate},
        {"write, existing only", Mode::WriteOnly | Mode::ExistingOnly},
        {"write, new only", Mode::WriteOnly | Mode::NewOnly},
        {"read and write, unbuffered", Mode::ReadWrite | Mode::Unbuffered},
    };
    for (const auto &[name, mode] : modes) {
        // Each mode runs with and without a file, as some outcomes turn on it: NewOnly must fail
        // in the first row, ReadOnly and ExistingOnly in the second.
        QTest::addRow("%s, file there", name) << mode << true;
        QTest::addRow("%s, no file", name) << mode << false;
    }
}

// For every way of opening, a NamedFile ends as a QFile does: opened or
// not, the file made or not (with the same permissions), its bytes kept or
// cut, and writes in place.
void tst_FileName::opensAsQFileDoes()
{
    QFETCH(int, mode);
    QFETCH(bool, exists);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString byQt = dir.filePath(QStringLiteral("qt"));
    const QString byName = dir.filePath(QStringLiteral("named"));
    for (const QString &path : {byQt, byName}) {
        QFile file(path);
        // Without exists the condition is true at once and nothing is created. Otherwise the file
        // closes at the end of each pass, so its nine bytes are written before the opens below.
        QVERIFY(!exists || (file.open(QIODevice::WriteOnly) && file.write("old text\n") == 9));
    }

    QFile qtFile(byQt);
    NamedFile namedFile(byName);
    const auto openMode = QIODevice::OpenMode(mode);
    // What QFile does is the expected value, so the rows need no list of results.
    const bool qtOpened = qtFile.open(openMode);
    QCOMPARE(namedFile.open(openMode), qtOpened);
    QCOMPARE(namedFile.fileName(), byName);
    if (qtOpened && (openMode & QIODevice::WriteOnly)) {
        // ReadWrite without Truncate overwrites from the start: "old text\n" becomes
        // "new\ntext\n", with the position at 4.
        QCOMPARE(namedFile.write("new\n"), qtFile.write("new\n"));
        QCOMPARE(namedFile.pos(), qtFile.pos());
    }
    // Closing flushes buffered writes, so the comparisons below see the final files.
    qtFile.close();
    namedFile.close();
    QCOMPARE(namedFile.fileName(), byName);
    QCOMPARE(fileExists(byName), QFile::exists(byQt));
    QCOMPARE(QFile::permissions(byName), QFile::permissions(byQt));
    QFile qtResult(byQt);
    QFile namedResult(byName);
    if (QFile::exists(byQt)) {
        QVERIFY(qtResult.open(QIODevice::ReadOnly) && namedResult.open(QIODevice::ReadOnly));
        QCOMPARE(namedResult.readAll(), qtResult.readAll());
    }
}

// A name holding a byte that is not UTF-8 opens, sizes and removes the file
// of exactly those bytes, not the one its look-alike with U+FFFD names.
void tst_FileName::opensTheFileOfItsBytes()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString name
        = dir.path() + QStringLiteral("/K") + QChar(char16_t(0xDCE4)) + QStringLiteral("se");
    // The bytes ef bf bd are U+FFFD, which QString::fromUtf8() puts in place of what it cannot
    // decode. A conversion that lost 0xe4 would end up at this file.
    const QString lookalike = dir.path() + QString::fromUtf8("/K\xef\xbf\xbdse");
    {
        QFile other(lookalike);
        QVERIFY(other.open(QIODevice::WriteOnly) && other.write("look-alike\n") == 11);
    }
    NamedFile file(name);
    // The look-alike must not count as this name, and constructing a NamedFile must not create the
    // file.
    QVERIFY(!fileExists(name));
    QVERIFY(file.open(QIODevice::ReadWrite));
    QCOMPARE(file.write("its own\n"), 8);
    file.close();
    // The sizes differ, 8 against 11, so a mix-up of the two files shows.
    QCOMPARE(fileSize(name), 8);
    QCOMPARE(fileSize(lookalike), 11);
    // The directory is made canonical too, since the temporary path may itself lead through a
    // symbolic link.
    QCOMPARE(canonicalFileName(name),
             canonicalFileName(dir.path()) + QStringLiteral("/K") + QChar(char16_t(0xDCE4))
                 + QStringLiteral("se"));
    QVERIFY(file.remove());
    QVERIFY(!fileExists(name));
    QVERIFY(fileExists(lookalike));
}

QTEST_APPLESS_MAIN(tst_FileName)
#include "tst_filename.moc"
