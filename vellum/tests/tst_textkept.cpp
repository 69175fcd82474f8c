#include <vellum/message.h>

#include <QTest>

using namespace Vellum;
using Headers::DontCreate;

// Text that is in a message must come out of it: nothing cut off, collapsed or left over.
class TestTextKept : public QObject
{
    Q_OBJECT

private slots:
    void subjectText_data();
    void subjectText();
    void displayName_data();
    void displayName();
};

void TestTextKept::subjectText_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("expected");

    QTest::newRow("Latin-1 at the end") << QByteArray("caf\xe9") << QStringLiteral("caf\u00e9");
    QTest::newRow("Latin-1 inside")
        << QByteArray("caf\xe9 au lait") << QStringLiteral("caf\u00e9 au lait");
    QTest::newRow("UTF-8 at the end") << QByteArray("caf\xc3\xa9") << QStringLiteral("caf\u00e9");
    QTest::newRow("UTF-8 cut off reads as Latin-1")
        << QByteArray("caf\xc3") << QStringLiteral("caf\u00c3");
    QTest::newRow("UTF-8 and Latin-1 read as Latin-1 as a whole")
        << QByteArray("M\xc3\xbcller Ren\xe9") << QStringLiteral("M\u00c3\u00bcller Ren\u00e9");
    QTest::newRow("Latin-1 around an encoded-word")
        << QByteArray("Ren\xe9 =?UTF-8?Q?M=C3=BCller?= \xc3\xa9")
        << QStringLiteral("Ren\u00e9 M\u00fcller \u00c3\u00a9");
    QTest::newRow("UTF-8 after an encoded-word")
        << QByteArray("=?UTF-8?Q?a?= caf\xc3\xa9") << QStringLiteral("a caf\u00e9");
    QTest::newRow("encoded-word invalid at the end")
        << QByteArray("=?UTF-8?Q?caf=E9?=") << QStringLiteral("caf\ufffd");
    QTest::newRow("encoded-word invalid inside")
        << QByteArray("=?UTF-8?Q?caf=E9_au_lait?=") << QStringLiteral("caf\ufffd au lait");
    QTest::newRow("B encoded-word cut off inside a character")
        << QByteArray("=?UTF-8?B?Y2Fmww==?=") << QStringLiteral("caf\ufffd");
    QTest::newRow("character split over two words")
        << QByteArray("=?UTF-8?Q?caf=C3?= =?UTF-8?Q?=A9?=") << QStringLiteral("caf\u00e9");
    QTest::newRow("character cut off before plain text")
        << QByteArray("=?UTF-8?Q?caf=C3?= au lait") << QStringLiteral("caf\ufffd au lait");
    QTest::newRow("UTF-16 word with an odd byte")
        << QByteArray("=?UTF-16BE?B?AGEA?=") << QStringLiteral("a\ufffd");
}

void TestTextKept::subjectText()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, expected);

    const QByteArray text = "Subject: " + value + "\n\nbody\n";
    Message message;
    message.setContent(text);
    message.parse();
    QVERIFY(message.subject(DontCreate));
    QCOMPARE(message.subject(DontCreate)->text(), expected);
    QCOMPARE(message.encodedContent(), text);
}

void TestTextKept::displayName_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("expected");

    QTest::newRow("Latin-1 at the end")
        << QByteArray("Ren\xe9 <r@example.org>") << QStringLiteral("Ren\u00e9");
    QTest::newRow("quoted Latin-1 at the end")
        << QByteArray("\"Andr\xe9\" <a@example.org>") << QStringLiteral("Andr\u00e9");
    QTest::newRow("encoded-word invalid at the end")
        << QByteArray("=?UTF-8?Q?Ren=E9?= <r@example.org>") << QStringLiteral("Ren\ufffd");
    QTest::newRow("two blanks inside quotes")
        << QByteArray("\"a  b\" <x@example.org>") << QStringLiteral("a  b");
    QTest::newRow("tab inside quotes")
        << QByteArray("\"a\tb\" <x@example.org>") << QStringLiteral("a\tb");
    QTest::newRow("folded inside quotes")
        << QByteArray("\"a\n  b\" <x@example.org>") << QStringLiteral("a  b");
    QTest::newRow("quoted then a word")
        << QByteArray("\"a  b\"   c <x@example.org>") << QStringLiteral("a  b c");
    QTest::newRow("blanks at the ends of the quotes go")
        << QByteArray("\"  a  b  \" <x@example.org>") << QStringLiteral("a  b");
    QTest::newRow("blanks between words are one")
        << QByteArray("John  \t  Doe <x@example.org>") << QStringLiteral("John Doe");
}

void TestTextKept::displayName()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, expected);

    const QByteArray text = "From: " + value + "\n\nbody\n";
    Message message;
    message.setContent(text);
    message.parse();
    Headers::From *from = message.from(DontCreate);
    QVERIFY(from);
    QCOMPARE(from->mailboxes().size(), 1);
    QCOMPARE(from->mailboxes().first().displayName, expected);
    QCOMPARE(message.encodedContent(), text);
}

QTEST_GUILESS_MAIN(TestTextKept)
#include "tst_textkept.moc"
