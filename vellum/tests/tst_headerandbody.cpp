/*
 * Checks how extractHeaderAndBody() splits a text at its first empty line, through its return
 * value and its two output arguments. Each row of extract_data() gives a content with the expected
 * header, body and result, and extract() compares all three. The rows cover LF text and text whose
 * line ends are lone CRs; CR LF text is not split, so callers convert it first.
 */
#include <vellum/message.h>

#include <QTest>

class TestHeaderAndBody : public QObject
{
    Q_OBJECT

private slots:
    void extract_data();
    void extract();
};

void TestHeaderAndBody::extract_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("found");

    QTest::newRow("empty") << QByteArray() << QByteArray() << QByteArray() << false;
    // The line end of the last header line and the empty line itself belong to neither part.
    QTest::newRow("header and body") << QByteArray("A: 1\nB: 2\n\nbody\n")
                                     << QByteArray("A: 1\nB: 2") << QByteArray("body\n") << true;
    QTest::newRow("first empty line splits")
        << QByteArray("A: 1\n\nx\n\ny\n") << QByteArray("A: 1") << QByteArray("x\n\ny\n") << true;
    QTest::newRow("empty body") << QByteArray("A: 1\n\n") << QByteArray("A: 1") << QByteArray()
                                << true;
    // Without an empty line everything goes to the header, including the final line end, and the
    // result is false.
    QTest::newRow("no empty line")
        << QByteArray("A: 1\nB: 2\n") << QByteArray("A: 1\nB: 2\n") << QByteArray() << false;
    QTest::newRow("no final line end")
        << QByteArray("A: 1") << QByteArray("A: 1") << QByteArray() << false;
    QTest::newRow("starts with empty line")
        << QByteArray("\nbody") << QByteArray() << QByteArray("body") << true;
    QTest::newRow("only an empty line") << QByteArray("\n") << QByteArray() << QByteArray() << true;
    QTest::newRow("blank line is not empty")
        << QByteArray("A: 1\n \nB: 2\n\nbody") << QByteArray("A: 1\n \nB: 2") << QByteArray("body")
        << true;
    // The line between the two LFs holds a CR, so it is not empty.
    QTest::newRow("CR LF empty line is not LF empty line")
        << QByteArray("A: 1\r\n\r\nbody") << QByteArray("A: 1\r\n\r\nbody") << QByteArray()
        << false;
    QTest::newRow("lone CR line ends")
        << QByteArray("A: 1\rB: 2\r\rbody\r\rmore\r") << QByteArray("A: 1\rB: 2")
        << QByteArray("body\r\rmore\r") << true;
    QTest::newRow("lone CR line ends, starts with empty line")
        << QByteArray("\rbody\r") << QByteArray() << QByteArray("body\r") << true;
    QTest::newRow("lone CR line ends, no empty line")
        << QByteArray("A: 1\rB: 2\r") << QByteArray("A: 1\rB: 2\r") << QByteArray() << false;
    // One LF anywhere makes this LF text, and the CR pair before it is then ordinary header data.
    QTest::newRow("lone CRs in LF text are no line ends")
        << QByteArray("A: 1\r\rB: 2\n\nbody") << QByteArray("A: 1\r\rB: 2") << QByteArray("body")
        << true;
}

void TestHeaderAndBody::extract()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, body);
    QFETCH(bool, found);

    // Both outputs start with a wrong value, so a call that leaves one untouched fails even in
    // rows that expect an empty header or body.
    QByteArray actualHeader = "stale";
    QByteArray actualBody = "stale";
    QCOMPARE(Vellum::HeaderParsing::extractHeaderAndBody(content, actualHeader, actualBody), found);
    QCOMPARE(actualHeader, header);
    QCOMPARE(actualBody, body);
}

QTEST_GUILESS_MAIN(TestHeaderAndBody)
#include "tst_headerandbody.moc"
