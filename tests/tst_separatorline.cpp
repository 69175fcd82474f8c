#include "loading_p.h"

#include <QRegularExpression>
#include <QTest>

class tst_SeparatorLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void separatorLines_data();
    void separatorLines();
};

void tst_SeparatorLine::separatorLines_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("separator");

    const auto bytes = [](const char *data, qsizetype size) {
        return QByteArray(data, size);
    };

    QTest::newRow("classic") << QByteArray("From ada@example.org Mon Mar 02 09:15:00 2026\n")
                             << true;
    QTest::newRow("CR LF") << QByteArray("From ada@example.org Mon Mar 02 09:15:00 2026\r\n")
                           << true;
    QTest::newRow("no line break") << QByteArray("From a 10:20") << true;
    QTest::newRow("time right after From") << QByteArray("From 00:00\n") << true;
    QTest::newRow("time at the very end") << QByteArray("From the meeting at 10:20\n") << true;
    QTest::newRow("CR before the time") << QByteArray("From a\r 10:20\n") << true;
    QTest::newRow("NUL before the time") << bytes("From a\0 10:20\n", 14) << true;
    QTest::newRow("0xFF before the time") << QByteArray("From \xff\xfe 10:20\n") << true;
    QTest::newRow("UTF-8 sender") << QByteArray("From J\xc3\xb6rg 10:20\n") << true;

    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("From alone") << QByteArray("From \n") << false;
    QTest::newRow("no time") << QByteArray("From here on we agree\n") << false;
    QTest::newRow("one-digit hour") << QByteArray("From a 1:20\n") << false;
    QTest::newRow("one-digit minute") << QByteArray("From a 10:2\n") << false;
    QTest::newRow("superscript two is no digit") << QByteArray("From a 1\xb2:20\n") << false;
    QTest::newRow("lower case") << QByteArray("from a 10:20\n") << false;
    QTest::newRow("quoted") << QByteArray(">From a 10:20\n") << false;
    QTest::newRow("leading space") << QByteArray(" From a 10:20\n") << false;
    QTest::newRow("no space after From") << QByteArray("From:a 10:20\n") << false;
    QTest::newRow("time after a line break") << QByteArray("From a\n10:20\n") << false;
    QTest::newRow("NUL in the prefix") << bytes("From\0 10:20\n", 12) << false;
}

void tst_SeparatorLine::separatorLines()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, separator);

    QCOMPARE(Quillon::isSeparatorLine(line), separator);

    // The fast prefix test must never disagree with the pattern itself.
    static const QRegularExpression pattern(QStringLiteral("^From .*[0-9][0-9]:[0-9][0-9]"));
    QCOMPARE(pattern.match(QString::fromLatin1(line)).hasMatch(), separator);
}

QTEST_APPLESS_MAIN(tst_SeparatorLine)

#include "tst_separatorline.moc"
