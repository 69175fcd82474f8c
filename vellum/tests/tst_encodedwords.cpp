/*
 * Feeds raw header values to a Subject and compares the text it decodes, for MIME encoded-words,
 * plain text and raw 8-bit bytes. Qt Test calls text() once for each row that text_data() adds,
 * and the two are tied together by the column names. A header object takes its raw value directly,
 * so no message has to be built or parsed. Malformed or unknown words are expected back unchanged,
 * not as an error or an empty string.
 */
#include <vellum/message.h>

#include <QTest>

class TestEncodedWords : public QObject
{
    Q_OBJECT

private slots:
    void text_data();
    void text();
};

void TestEncodedWords::text_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain") << QByteArray("Hello world") << QStringLiteral("Hello world");
    QTest::newRow("Q") << QByteArray("=?iso-8859-1?q?caf=E9?=") << QStringLiteral("caf\u00e9");
    QTest::newRow("Q underscore") << QByteArray("=?UTF-8?Q?a_b?=") << QStringLiteral("a b");
    QTest::newRow("B") << QByteArray("=?UTF-8?B?w6TDtsO8?=")
                       << QStringLiteral("\u00e4\u00f6\u00fc");
    QTest::newRow("text around") << QByteArray("Re: =?UTF-8?Q?M=C3=BCnchen?= trip")
                                 << QStringLiteral("Re: M\u00fcnchen trip");
    // Blanks between two encoded-words only separate them, so a sender who wants a blank there has
    // to encode it inside a word.
    QTest::newRow("blanks between words dropped")
        << QByteArray("=?UTF-8?Q?a?=  \t =?UTF-8?Q?b?=") << QStringLiteral("ab");
    QTest::newRow("blanks between word and text kept")
        << QByteArray("=?UTF-8?Q?a?= b =?UTF-8?Q?c?=") << QStringLiteral("a b c");
    QTest::newRow("different charsets")
        << QByteArray("=?UTF-8?Q?=C3=A4?= =?ISO-8859-1?Q?=E4?=") << QStringLiteral("\u00e4\u00e4");
    QTest::newRow("Windows charset")
        << QByteArray("=?windows-1252?Q?=80?=") << QStringLiteral("\u20ac");
    QTest::newRow("us-ascii") << QByteArray("=?us-ascii?Q?plain?=") << QStringLiteral("plain");
    QTest::newRow("language suffix") << QByteArray("=?UTF-8*en?Q?hi?=") << QStringLiteral("hi");
    QTest::newRow("unknown charset kept")
        << QByteArray("=?x-unknown?Q?abc?=") << QStringLiteral("=?x-unknown?Q?abc?=");
    QTest::newRow("unknown encoding kept")
        << QByteArray("=?UTF-8?X?abc?=") << QStringLiteral("=?UTF-8?X?abc?=");
    QTest::newRow("unterminated kept")
        << QByteArray("=?UTF-8?Q?abc") << QStringLiteral("=?UTF-8?Q?abc");
    QTest::newRow("blank inside kept")
        << QByteArray("=?UTF-8?Q?a b?=") << QStringLiteral("=?UTF-8?Q?a b?=");
    QTest::newRow("lone markers") << QByteArray("=? ?= =?=?") << QStringLiteral("=? ?= =?=?");
    // The final e is written as \x65 because a plain e after \x9f would be read as one more hex
    // digit.
    QTest::newRow("8-bit UTF-8") << QByteArray("Gr\xc3\xbc\xc3\x9f\x65")
                                 << QStringLiteral("Gr\u00fc\u00dfe");
    // The bytes fc df are not valid UTF-8, so here each byte stands for one Latin-1 character.
    QTest::newRow("8-bit Latin-1")
        << QByteArray("Gr\xfc\xdf\x65") << QStringLiteral("Gr\u00fc\u00dfe");
}

void TestEncodedWords::text()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, expected);

    Vellum::Headers::Subject subject;
    subject.setRawValue(value);
    QCOMPARE(subject.text(), expected);
}

QTEST_GUILESS_MAIN(TestEncodedWords)
#include "tst_encodedwords.moc"
