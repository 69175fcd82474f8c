/*
 * Checks that CRLFtoLF() turns each CR LF pair into a single LF and leaves all other bytes alone,
 * lone CRs and NULs included.
 */
#include <vellum/message.h>

#include <QTest>

class TestCRLFtoLF : public QObject
{
    Q_OBJECT

private slots:
    void convert_data();
    void convert();
};

void TestCRLFtoLF::convert_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("LF only") << QByteArray("a\nb\n") << QByteArray("a\nb\n");
    QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << QByteArray("a\nb\n");
    QTest::newRow("mixed") << QByteArray("a\r\nb\nc\r\n") << QByteArray("a\nb\nc\n");
    QTest::newRow("lone CR kept") << QByteArray("a\rb\r") << QByteArray("a\rb\r");
    // Only the CR directly before the LF goes, so the result again contains a CR LF pair and a
    // second call would shorten it further.
    QTest::newRow("CR CR LF") << QByteArray("a\r\r\nb") << QByteArray("a\r\nb");
    QTest::newRow("LF CR is no pair") << QByteArray("a\n\rb") << QByteArray("a\n\rb");
    QTest::newRow("empty lines") << QByteArray("\r\n\r\n\r\n") << QByteArray("\n\n\n");
    QTest::newRow("no final line end") << QByteArray("a\r\nb") << QByteArray("a\nb");
    QTest::newRow("CR at end") << QByteArray("a\r\nb\r") << QByteArray("a\nb\r");
    // Explicit lengths keep the bytes after the first NUL: six go in, and five come out once the
    // CR is gone.
    QTest::newRow("NUL bytes kept") << QByteArray("a\0\r\n\0b", 6) << QByteArray("a\0\n\0b", 5);
    QTest::newRow("8-bit kept") << QByteArray("\xe4\xf6\r\n\xff") << QByteArray("\xe4\xf6\n\xff");
}

void TestCRLFtoLF::convert()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);

    QCOMPARE(Vellum::CRLFtoLF(input), expected);
}

QTEST_GUILESS_MAIN(TestCRLFtoLF)
#include "tst_crlftolf.moc"
