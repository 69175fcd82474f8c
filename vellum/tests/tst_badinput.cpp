/*
 * Feeds malformed, huge and random input to the message parser and the header classes, and checks
 * that the results agree with each other more than what they are. One test sends whole messages
 * through setContent(), parse() and the accessors, then compares the encoded content with the
 * input. The other gives a single value to separate headers and again to a message built around
 * it. Where a result is discarded, getting through the call is the test.
 */
#include <vellum/message.h>

#include <QRandomGenerator>
#include <QTest>

using namespace Vellum;
using Headers::DontCreate;

class TestBadInput : public QObject
{
    Q_OBJECT

private slots:
    void wholeMessage_data();
    void wholeMessage();
    void headerValue_data();
    void headerValue();
};

// Bytes of a string literal that holds NULs.
template<qsizetype N> static QByteArray literal(const char (&text)[N])
{
    // N counts the NUL that ends the literal, hence N - 1. Building from the pointer alone would
    // stop at the first NUL inside the text.
    return QByteArray(text, N - 1);
}

static QByteArray repeated(const QByteArray &piece, qsizetype times)
{
    return piece.repeated(times);
}

static QByteArray randomBytes(quint32 seed, qsizetype size)
{
    // A fixed seed yields the same bytes on each run, so a failure can be repeated. The buffer may
    // start uninitialized because the loop writes each byte.
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(generator.bounded(256));
    return bytes;
}

void TestBadInput::wholeMessage_data()
{
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("only LFs") << QByteArray("\n\n\n");
    QTest::newRow("only CRs") << repeated("\r", 1000);
    QTest::newRow("NUL bytes") << literal("From: a\0b@x.test\0\nSub\0ject: \0\n\n\0body");
    QTest::newRow("lone CRs in header")
        << QByteArray("From: a@x.test\rTo: b@y.test\r\rSubject: s\r\n\r\nbody\r");
    QTest::newRow("colon only") << QByteArray(":\n:\n::\n\n");
    QTest::newRow("continuation only") << QByteArray(" \n\t\n  x\n");
    // 34 bytes times 60000 puts about 2 MB of header lines before From, enough to make work that
    // grows with the square of the header count noticeable.
    QTest::newRow("header block of megabytes")
        << repeated("X-Filler: some value that repeats\n", 60000) + "From: a@x.test\n\nbody";
    QTest::newRow("continuation lines of megabytes")
        << "Subject: start\n" + repeated(" more\n", 300000) + "\nbody";
    QTest::newRow("line of megabytes") << "From: " + repeated("a", 4 << 20) + "\n\nbody";
    QTest::newRow("random bytes") << randomBytes(1, 1 << 16);
    // In 65536 random bytes each value turns up about 256 times, so the two replacements roughly
    // double the line ends and colons and make header-like lines likely.
    QTest::newRow("random bytes with line ends")
        << randomBytes(2, 1 << 16).replace('\x01', '\n').replace('\x02', ':');
}

void TestBadInput::wholeMessage()
{
    QFETCH(QByteArray, text);

    Message message;
    message.setContent(text);
    message.parse();
    for (Headers::Base *header : message.headers()) {
        QVERIFY(header);
        header->text();
        header->isEmpty();
    }
    if (Headers::From *from = message.from(DontCreate))
        from->mailboxes();
    // A date header is empty exactly when its date cannot be read, even if it holds text.
    if (Headers::Date *date = message.date(DontCreate))
        QCOMPARE(date->dateTime().isValid(), !date->isEmpty());
    // The content comes back with LF line ends, so the input is converted before comparing. The
    // next line asks for CR LF and converts that output back too.
    QCOMPARE(message.encodedContent(), CRLFtoLF(text));
    QCOMPARE(CRLFtoLF(message.encodedContent(NewlineCRLF)), CRLFtoLF(text));
}

void TestBadInput::headerValue_data()
{
    QTest::addColumn<QByteArray>("value");

    // Deep enough that code recursing once per parenthesis could exhaust the stack.
    const qsizetype deep = 100000;
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("NUL bytes") << literal("\0<\0@\0>\0(\0)\0\"\0");
    QTest::newRow("unterminated quoted string") << "\"" + repeated("a", 1 << 20);
    QTest::newRow("unterminated comment") << "a@b (" + repeated("x", 1 << 20);
    QTest::newRow("unterminated angle") << "<" + repeated("a@b ", 1 << 18);
    QTest::newRow("unterminated domain literal") << "a@[" + repeated("1.", 1 << 19);
    QTest::newRow("deeply nested comments") << repeated("(", deep) + "x" + repeated(")", deep);
    QTest::newRow("unclosed nested comments") << "a@b " + repeated("(", deep);
    QTest::newRow("only closing parentheses") << repeated(")", deep) + "a@b";
    QTest::newRow("many angles") << repeated("<", deep) + "a@b" + repeated(">", deep);
    QTest::newRow("many separators") << repeated(",;:", deep);
    QTest::newRow("many at signs") << repeated("@", deep);
    QTest::newRow("many addresses") << repeated("Name <a@b.test>, ", deep);
    QTest::newRow("many groups") << repeated("g: a@b, c@d; ", deep / 4);
    // The backslash is the last byte, with nothing after it to escape; a reader that skips ahead
    // blindly would pass the end.
    QTest::newRow("backslash at end") << QByteArray("\"a\\");
    QTest::newRow("encoded-word starts") << repeated("=?", 1 << 19);
    QTest::newRow("encoded-word pieces") << repeated("=?utf-8?q?", 1 << 16);
    QTest::newRow("long encoded-word") << "=?utf-8?b?" + repeated("QUFB", 1 << 18) + "?=";
    // A year of about a million digits overflows an integer unless the digits are bounded.
    QTest::newRow("long date number") << "1 Jan " + repeated("9", 1 << 20) + " 10:00:00";
    QTest::newRow("endless date tokens") << repeated("1 : + Jan ", 1 << 17);
    QTest::newRow("random bytes") << randomBytes(3, 1 << 16);
}

// Every kind of header gets the value; none may fail, loop or crash on it.
void TestBadInput::headerValue()
{
    QFETCH(QByteArray, value);

    Headers::From from;
    from.setRawValue(value);
    QCOMPARE(from.addresses().size(), from.mailboxes().size());
    QCOMPARE(from.isEmpty(), from.addresses().isEmpty());

    Headers::Date date;
    date.setRawValue(value);
    QCOMPARE(date.dateTime().isValid(), !date.isEmpty());

    Headers::MessageID messageID;
    messageID.setRawValue(value);
    Headers::Subject subject;
    subject.setRawValue(value);
    subject.text();

    // A line feed in the value would start a new line or end the header block, and the checks for
    // From and Date below could then fail. The copy leaves the fetched value unchanged.
    const QByteArray oneLine = QByteArray(value).replace('\n', ' ');
    Message message;
    message.setContent("From: " + oneLine + "\nDate: " + oneLine + "\nSubject: " + oneLine
                       + "\n\n");
    message.parse();
    // Both headers must exist after parsing even when their value is empty or unreadable.
    QVERIFY(message.from(DontCreate));
    QVERIFY(message.date(DontCreate));
}

QTEST_GUILESS_MAIN(TestBadInput)
#include "tst_badinput.moc"
