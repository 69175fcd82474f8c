/*
 * Checks what text comes out of messages built in memory: decoded subjects, display names of
 * senders, and bodies that follow the header with no empty line between. The table tests put each
 * value into a small message, parse it, compare the result and then encode the message again,
 * which must give the input back with LF line ends. The last test changes and removes headers
 * after parsing, so that the head has to be written anew in front of such a body.
 */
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
    void bodyWithoutEmptyLine_data();
    void bodyWithoutEmptyLine();
    void changedHeaderBeforeBodyWithoutEmptyLine();
};

// The rows fix one rule for raw 8-bit bytes: they are read as UTF-8 if all of them in the value
// are valid, otherwise all as Latin-1. Encoded-words follow the charset they name instead.
void TestTextKept::subjectText_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("expected");

    QTest::newRow("Latin-1 at the end") << QByteArray("caf\xe9") << QStringLiteral("caf\u00e9");
    QTest::newRow("Latin-1 inside")
        << QByteArray("caf\xe9 au lait") << QStringLiteral("caf\u00e9 au lait");
    QTest::newRow("UTF-8 at the end") << QByteArray("caf\xc3\xa9") << QStringLiteral("caf\u00e9");
    // The byte C3 opens a two-byte UTF-8 character, but nothing follows it, so it is read as the
    // Latin-1 letter U+00C3.
    QTest::newRow("UTF-8 cut off reads as Latin-1")
        << QByteArray("caf\xc3") << QStringLiteral("caf\u00c3");
    // C3 BC alone would be a valid u with diaeresis. The lone E9 at the end makes the whole value
    // Latin-1, so those two bytes become two letters.
    QTest::newRow("UTF-8 and Latin-1 read as Latin-1 as a whole")
        << QByteArray("M\xc3\xbcller Ren\xe9") << QStringLiteral("M\u00c3\u00bcller Ren\u00e9");
    // The E9 before the encoded-word also decides how the C3 A9 after it is read, so the raw parts
    // can't be judged one by one.
    QTest::newRow("Latin-1 around an encoded-word")
        << QByteArray("Ren\xe9 =?UTF-8?Q?M=C3=BCller?= \xc3\xa9")
        << QStringLiteral("Ren\u00e9 M\u00fcller \u00c3\u00a9");
    QTest::newRow("UTF-8 after an encoded-word")
        << QByteArray("=?UTF-8?Q?a?= caf\xc3\xa9") << QStringLiteral("a caf\u00e9");
    // The word names UTF-8, so there is no falling back to Latin-1: the incomplete character
    // becomes U+FFFD and isn't dropped.
    QTest::newRow("encoded-word invalid at the end")
        << QByteArray("=?UTF-8?Q?caf=E9?=") << QStringLiteral("caf\ufffd");
    // E9 announces two more bytes, but the blank that comes next, written as an underscore, must
    // survive as text.
    QTest::newRow("encoded-word invalid inside")
        << QByteArray("=?UTF-8?Q?caf=E9_au_lait?=") << QStringLiteral("caf\ufffd au lait");
    // Y2Fm gives "caf" and ww== gives the single byte C3, which is left without its second half.
    QTest::newRow("B encoded-word cut off inside a character")
        << QByteArray("=?UTF-8?B?Y2Fmww==?=") << QStringLiteral("caf\ufffd");
    // The blank between two encoded-words isn't text. The bytes C3 and A9 have to be joined before
    // decoding to give one letter.
    QTest::newRow("character split over two words")
        << QByteArray("=?UTF-8?Q?caf=C3?= =?UTF-8?Q?=A9?=") << QStringLiteral("caf\u00e9");
    // Plain text can't complete the character begun by C3, so U+FFFD must come out before the
    // blank.
    QTest::newRow("character cut off before plain text")
        << QByteArray("=?UTF-8?Q?caf=C3?= au lait") << QStringLiteral("caf\ufffd au lait");
    // AGEA holds the bytes 00 61 00: the first two are "a", the odd third one becomes U+FFFD.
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
    // Reading the text must not rewrite the header, even where decoding had to replace bytes.
    QCOMPARE(message.encodedContent(), text);
}

// White space inside quotes is kept apart from that at their ends; outside quotes a run of it
// becomes one blank.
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
    // Unfolding takes away only the line end, so both blanks after it stay.
    QTest::newRow("folded inside quotes")
        << QByteArray("\"a\n  b\" <x@example.org>") << QStringLiteral("a  b");
    // Both rules in one name: two blanks inside the quotes stay, the three after them become one.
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

// The head ends at the first line that is neither a field nor a continuation, and the line end
// before that line belongs to neither head nor body.
void TestTextKept::bodyWithoutEmptyLine_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("headerCount");

    QTest::newRow("text after the fields")
        << QByteArray("Subject: s\nFrom: a@x.test\nHello there,\nsecond line\n")
        << QByteArray("Subject: s\nFrom: a@x.test") << QByteArray("Hello there,\nsecond line\n")
        << 2;
    QTest::newRow("text after a folded field")
        << QByteArray("Subject: s\n folded\nHello") << QByteArray("Subject: s\n folded")
        << QByteArray("Hello") << 1;
    QTest::newRow("fields after the text are body")
        << QByteArray("From: a@x.test\nHello\nSubject: not a header\n")
        << QByteArray("From: a@x.test") << QByteArray("Hello\nSubject: not a header\n") << 1;
    // The time in this line contains colons, so a colon somewhere in a line isn't enough to make
    // it a field.
    QTest::newRow("separator line ends the fields")
        << QByteArray("From: a@x.test\nFrom b@y.test Mon Jan  7 10:20:30 2019\nSubject: x")
        << QByteArray("From: a@x.test")
        << QByteArray("From b@y.test Mon Jan  7 10:20:30 2019\nSubject: x") << 1;
    QTest::newRow("line without a field name")
        << QByteArray("From: a@x.test\n: no name\n") << QByteArray("From: a@x.test")
        << QByteArray(": no name\n") << 1;
    QTest::newRow("no field at all") << QByteArray("Hello world\nFrom: a@x.test\n") << QByteArray()
                                     << QByteArray("Hello world\nFrom: a@x.test\n") << 0;
    QTest::newRow("CR LF line ends") << QByteArray("Subject: s\r\nHello\r\n")
                                     << QByteArray("Subject: s") << QByteArray("Hello\n") << 1;
    // With no body to split off, the head keeps its last line end, unlike in the rows above.
    QTest::newRow("only fields stay the head")
        << QByteArray("From: a@x.test\nSubject: s\n") << QByteArray("From: a@x.test\nSubject: s\n")
        << QByteArray() << 2;
    // The first line continues no field, so it counts as no header but is still kept in the head.
    QTest::newRow("leading continuation stays in the head")
        << QByteArray(" stray\nSubject: s\nHello") << QByteArray(" stray\nSubject: s")
        << QByteArray("Hello") << 1;
    // With an empty line the block ends there: lines before it that are no field stay in the
    // head and the fields after them are still read.
    QTest::newRow("empty line further down")
        << QByteArray("Subject: s\nno colon\nFrom: a@x.test\n\nbody\n")
        << QByteArray("Subject: s\nno colon\nFrom: a@x.test") << QByteArray("body\n") << 2;
}

void TestTextKept::bodyWithoutEmptyLine()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, body);
    QFETCH(int, headerCount);

    Message message;
    message.setContent(text);
    message.parse();
    QCOMPARE(message.head(), head);
    QCOMPARE(message.body(), body);
    QCOMPARE(message.headers().size(), headerCount);
    // No empty line may be put between head and body, since the input had none.
    QCOMPARE(message.encodedContent(), CRLFtoLF(text));
    QCOMPARE(CRLFtoLF(message.encodedContent(NewlineCRLF)), CRLFtoLF(text));
}

void TestTextKept::changedHeaderBeforeBodyWithoutEmptyLine()
{
    Message message;
    message.setContent("Subject: old\nFrom: a@x.test\nHello\n");
    message.parse();
    message.subject()->setRawValue("new");
    // The new value takes the old header's place in the order, and the body still follows without
    // an empty line.
    QCOMPARE(message.encodedContent(), QByteArray("Subject: new\nFrom: a@x.test\nHello\n"));
    message.removeHeader("Subject");
    message.removeHeader("From");
    // With no header left, the body must not be preceded by a leftover line end.
    QCOMPARE(message.encodedContent(), QByteArray("Hello\n"));
}

QTEST_GUILESS_MAIN(TestTextKept)
#include "tst_textkept.moc"
