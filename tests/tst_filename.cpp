// File names whose bytes are not UTF-8 and their QString form.

#include "filename_p.h"

#include <QRandomGenerator>
#include <QTest>

using namespace Quillon;

class tst_FileName : public QObject
{
    Q_OBJECT

private slots:
    void bytesAndTheirText_data();
    void bytesAndTheirText();
    void everyNameTurnsBackIntoItsBytes();
};

void tst_FileName::bytesAndTheirText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    const auto escaped = [](uchar byte) {
        return QString(QChar(char16_t(0xDC00 + byte)));
    };
    QTest::newRow("ASCII") << QByteArray("mail/box") << QStringLiteral("mail/box");
    QTest::newRow("UTF-8 of two, three and four bytes")
        << QByteArray("K\xc3\xa4se-\xe2\x82\xac-\xf0\x9f\x93\xab")
        << QString::fromUtf8("K\xc3\xa4se-\xe2\x82\xac-\xf0\x9f\x93\xab");
    QTest::newRow("Latin-1 byte") << QByteArray("K\xe4se")
                                  << QStringLiteral("K") + escaped(0xe4) + QStringLiteral("se");
    QTest::newRow("byte 0xff at the end")
        << QByteArray("box\xff") << QStringLiteral("box") + escaped(0xff);
    QTest::newRow("overlong slash")
        << QByteArray("a\xc0\xaf") << QStringLiteral("a") + escaped(0xc0) + escaped(0xaf);
    QTest::newRow("encoded surrogate")
        << QByteArray("\xed\xa0\x80") << escaped(0xed) + escaped(0xa0) + escaped(0x80);
    QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80")
                                   << escaped(0xf4) + escaped(0x90) + escaped(0x80) + escaped(0x80);
    QTest::newRow("sequence cut short, then text")
        << QByteArray("\xe2\x82-") << escaped(0xe2) + escaped(0x82) + QStringLiteral("-");
    QTest::newRow("escape after a four-byte character")
        << QByteArray("\xf0\x9f\x93\xab\xfe")
        << QString::fromUtf8("\xf0\x9f\x93\xab") + escaped(0xfe);
}

void tst_FileName::bytesAndTheirText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(fileNameFromNative(bytes), text);
    QCOMPARE(nativeFileName(text), bytes);
}

// Every pair of bytes, and random runs of bytes, come back as they were.
void tst_FileName::everyNameTurnsBackIntoItsBytes()
{
    for (int first = 1; first < 256; ++first) {
        for (int second = 1; second < 256; ++second) {
            const QByteArray bytes {char(first), char(second)};
            QCOMPARE(nativeFileName(fileNameFromNative(bytes)), bytes);
        }
    }
    QRandomGenerator random(17);
    for (int run = 0; run < 20000; ++run) {
        QByteArray bytes(1 + random.bounded(12), Qt::Uninitialized);
        for (char &byte : bytes)
            byte = char(1 + random.bounded(255));
        QCOMPARE(nativeFileName(fileNameFromNative(bytes)), bytes);
    }
}

QTEST_APPLESS_MAIN(tst_FileName)
#include "tst_filename.moc"
