/*
 * Checks the Message class: splitting head from body, access to header objects, and writing back
 * without touching what was not changed. setContent(), or setHead() with setBody(), stores the
 * text, parse() makes the fields available as objects, and encodedContent() puts the message
 * together again. Fields that were not changed keep their folding and their 8-bit bytes. Lookups
 * with DontCreate return null for a missing header, while Create and the plain call add an empty
 * one. The header pointers belong to the message and go on pointing to the same objects through
 * later lookups and additions.
 */
#include <vellum/message.h>

#include <QTest>

#include <type_traits>

using namespace Vellum;
using Headers::Create;
using Headers::DontCreate;

// Checked at compile time: a Message can stand wherever a Content is expected, and From offers
// what every mailbox list does.
static_assert(std::is_same_v<Message::Ptr, std::shared_ptr<Message>>);
static_assert(std::is_base_of_v<Content, Message>);
static_assert(std::is_base_of_v<Headers::Generics::MailboxList, Headers::From>);

class TestMessage : public QObject
{
    Q_OBJECT

private slots:
    void builtFromHeadAndBody_data();
    void builtFromHeadAndBody();
    void contentWithoutParse();
    void emptyMessage();
    void headerNamesIgnoreCase();
    void linesWithoutColonAreKept();
    void unknownHeaderIsUnstructured();
    void createPolicy();
    void createdHeaderIsWrittenOnceSet();
    void changedHeaderReplacesOnlyItsLine();
    void headerAddedBeforeParseKeepsBlock_data();
    void headerAddedBeforeParseKeepsBlock();
    void removeHeader();
    void setContentDropsParsedHeaders();
    void separatorLineCallSequence();
    void messageID_data();
    void messageID();
    void crLineEndsKeptOnChange();
    void crLineEndsOfHeadAlone();
    void crlfTextSplitAtFirstEmptyLine_data();
    void crlfTextSplitAtFirstEmptyLine();
    void headerObjectsOutliveLaterLookups();
};

void TestMessage::builtFromHeadAndBody_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("expected");

    // With or without a final LF on the head, exactly one empty line is written between head and
    // body.
    QTest::newRow("head without final LF")
        << QByteArray("A: 1\nB: 2") << QByteArray("body\n") << QByteArray("A: 1\nB: 2\n\nbody\n");
    QTest::newRow("head with final LF")
        << QByteArray("A: 1\n") << QByteArray("body") << QByteArray("A: 1\n\nbody");
    QTest::newRow("empty body") << QByteArray("A: 1") << QByteArray() << QByteArray("A: 1\n\n");
    // With no header lines the text still starts with the empty line, or the first body line would
    // be read as a header.
    QTest::newRow("empty head") << QByteArray() << QByteArray("body") << QByteArray("\nbody");
    QTest::newRow("CR LF given") << QByteArray("A: 1\r\nB: 2") << QByteArray("x\r\ny\r\n")
                                 << QByteArray("A: 1\nB: 2\n\nx\ny\n");
}

void TestMessage::builtFromHeadAndBody()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, expected);

    Message message;
    message.setHead(head);
    message.setBody(body);
    QCOMPARE(message.encodedContent(), expected);
    // Parsing must not alter the output, so the same comparison is made before and after it.
    message.parse();
    QCOMPARE(message.encodedContent(), expected);
    QByteArray crlfExpected = expected;
    crlfExpected.replace("\n", "\r\n");
    QCOMPARE(message.encodedContent(NewlineCRLF), crlfExpected);
}

void TestMessage::contentWithoutParse()
{
    Message message;
    message.setContent("Subject: a\r\n\r\nbody\r\n");
    // Head and body can be read as soon as the content is set, already with LF line ends. Header
    // objects need parse(), so the lookups below find nothing.
    QCOMPARE(message.head(), QByteArray("Subject: a"));
    QCOMPARE(message.body(), QByteArray("body\n"));
    QCOMPARE(message.encodedContent(), QByteArray("Subject: a\n\nbody\n"));
    QVERIFY(message.headers().isEmpty());
    QVERIFY(!message.subject(DontCreate));
}

void TestMessage::emptyMessage()
{
    Message message;
    QVERIFY(message.encodedContent().isEmpty());
    message.parse();
    QVERIFY(message.encodedContent().isEmpty());
    QVERIFY(!message.from(DontCreate));
    QVERIFY(!message.date(DontCreate));
    QVERIFY(message.headers().isEmpty());
}

void TestMessage::headerNamesIgnoreCase()
{
    Message message;
    message.setHead("FROM: a@x.test\nreceived: one\nReceived: two\nsUbJeCt: Hi");
    message.parse();
    QVERIFY(message.from(DontCreate));
    QCOMPARE(message.from(DontCreate)->addresses(), QList<QByteArray> {"a@x.test"});
    QCOMPARE(message.subject(DontCreate)->text(), QStringLiteral("Hi"));
    QCOMPARE(message.headersByType("RECEIVED").size(), 2);
    // Of several fields with one name headerByType() gives the first in text order;
    // headersByType() gives them all.
    QCOMPARE(message.headerByType("received")->rawValue(), QByteArray("one"));
    // Compares pointers: the general lookup and the typed one return the same object.
    QCOMPARE(message.headerByType("Subject"), message.subject(DontCreate));
    QVERIFY(!message.headerByType("X-Missing"));
}

void TestMessage::linesWithoutColonAreKept()
{
    // The second line has no colon. The third has colons in its time of day, but blanks stand
    // before the first one, so that part is no field name. Neither line becomes a header, and both
    // are still written back in place.
    const QByteArray text = "Subject: a\nno colon here\nFrom b@y.test Mon Jan  7 10:20:30 2019\n"
                            "From: c@z.test\n\nbody";
    Message message;
    message.setContent(text);
    message.parse();
    QCOMPARE(message.headers().size(), 2);
    QCOMPARE(message.from(DontCreate)->addresses(), QList<QByteArray> {"c@z.test"});
    QCOMPARE(message.encodedContent(), text);
}

void TestMessage::unknownHeaderIsUnstructured()
{
    Message message;
    message.setHead("X-Mailer : Some Client 1.0\n\t(build 7)");
    message.parse();
    Headers::Base *header = message.headerByType("x-mailer");
    QVERIFY(header);
    QVERIFY(dynamic_cast<Headers::Generics::Unstructured *>(header));
    // The name keeps its own spelling whatever the lookup used, and loses the blank before the
    // colon.
    QCOMPARE(header->type(), QByteArray("X-Mailer"));
    // Unfolding takes out the line end and leaves the tab that began the continuation line.
    QCOMPARE(header->rawValue(), QByteArray("Some Client 1.0\t(build 7)"));
    QVERIFY(!header->isEmpty());
}

void TestMessage::createPolicy()
{
    Message message;
    message.setContent("Subject: a\n\nbody\n");
    message.parse();
    QVERIFY(!message.from(DontCreate));
    Headers::From *created = message.from(Create);
    QVERIFY(created);
    QVERIFY(created->isEmpty());
    QCOMPARE(message.from(DontCreate), created);
    QCOMPARE(message.from(), created);
    QVERIFY(message.headers().contains(created));
    // A header that was created but never given a value is listed by headers(), yet it is not
    // written.
    QCOMPARE(message.encodedContent(), QByteArray("Subject: a\n\nbody\n"));
}

void TestMessage::createdHeaderIsWrittenOnceSet()
{
    Message message;
    message.setContent("Subject: a\n\nbody\n");
    message.parse();
    message.from()->setRawValue("New <new@x.test>");
    message.date()->setDateTime(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC));
    // New fields follow the existing ones in the order they were created, ahead of the empty line.
    // The day of the month is written without a leading zero.
    QCOMPARE(message.encodedContent(),
             QByteArray("Subject: a\nFrom: New <new@x.test>\nDate: Tue, 2 Jan 2024 03:04:05 +0000"
                        "\n\nbody\n"));
}

void TestMessage::changedHeaderReplacesOnlyItsLine()
{
    Message message;
    // The folded To and the raw byte \xe4 are there to show that unchanged fields are copied and
    // not written anew. Subject has two lines, and both must give way to the new one.
    message.setContent("To: a@x.test,\n b@y.test\nSubject: old\n folded\nX-8bit: \xe4\n\nbody");
    message.parse();
    message.subject()->setRawValue("new");
    QCOMPARE(message.encodedContent(),
             QByteArray("To: a@x.test,\n b@y.test\nSubject: new\nX-8bit: \xe4\n\nbody"));
    QCOMPARE(message.head(), QByteArray("To: a@x.test,\n b@y.test\nSubject: new\nX-8bit: \xe4"));
}

void TestMessage::headerAddedBeforeParseKeepsBlock_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("with body") << QByteArray("From: a@x.test\nSubject: s\n\nbody")
                               << QByteArray("From: a@x.test\nSubject: s\nCc: c@z.test\n\nbody");
    // There is no empty line in this text, so the new field goes to the end of the block and the
    // final LF is kept after it.
    QTest::newRow("header only, final LF")
        << QByteArray("Subject: s\n") << QByteArray("Subject: s\nCc: c@z.test\n");
    // Nothing was there before, so no line end is added after the new field.
    QTest::newRow("empty") << QByteArray() << QByteArray("Cc: c@z.test");
}

// Without parse() the block has no header objects; a header added then must not replace it.
void TestMessage::headerAddedBeforeParseKeepsBlock()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, expected);

    Message message;
    message.setContent(text);
    message.cc()->setRawValue("c@z.test");
    QCOMPARE(message.encodedContent(), expected);
}

void TestMessage::removeHeader()
{
    Message message;
    message.setContent("Received: 1\nSubject: s\nreceived: 2\n\nbody");
    message.parse();
    QVERIFY(message.removeHeader("RECEIVED"));
    // The first call removed both fields whatever their case, so none is left and the result is
    // false.
    QVERIFY(!message.removeHeader("Received"));
    QCOMPARE(message.encodedContent(), QByteArray("Subject: s\n\nbody"));
}

void TestMessage::setContentDropsParsedHeaders()
{
    Message message;
    message.setContent("Subject: first\n\n");
    message.parse();
    QVERIFY(message.subject(DontCreate));
    message.setContent("From: a@x.test\n\n");
    // Looked up before the next parse(), because setContent() alone has to discard the old header
    // objects.
    QVERIFY(!message.subject(DontCreate));
    message.parse();
    QVERIFY(!message.subject(DontCreate));
    QCOMPARE(message.from(DontCreate)->addresses(), QList<QByteArray> {"a@x.test"});
}

// The calls made to compose an mbox separator line from a stored message.
void TestMessage::separatorLineCallSequence()
{
    const QByteArray raw = "From: First <first@x.test>, second@y.test\r\n"
                           "Date: Tue, 2 Jan 2024 01:30:00 +0200\r\n\r\nFrom: not@header.test\r\n";
    QByteArray header;
    QByteArray body;
    // The text is converted first, since extractHeaderAndBody() does not see a CR LF empty line as
    // the end of the header.
    HeaderParsing::extractHeaderAndBody(CRLFtoLF(raw), header, body);
    Message message;
    message.setHead(header);
    message.parse();
    Headers::From *from = message.from(DontCreate);
    QVERIFY(from);
    // The From line in the body must not count. value(0) takes the first of the two header
    // addresses and would give an empty array for an empty list, where at(0) would assert.
    QCOMPARE(from->addresses().value(0), QByteArray("first@x.test"));
    Headers::Date *date = message.date(DontCreate);
    QVERIFY(date && !date->isEmpty());
    // 01:30 at two hours ahead of UTC is 23:30 on the day before, so the written offset has to be
    // applied.
    QCOMPARE(date->dateTime().toUTC(), QDateTime(QDate(2024, 1, 1), QTime(23, 30), Qt::UTC));
}

void TestMessage::messageID_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("identifier");

    QTest::newRow("angle") << QByteArray("<1234@example.org>") << QByteArray("1234@example.org");
    QTest::newRow("comment") << QByteArray("(id) <a.b@c> (x)") << QByteArray("a.b@c");
    // Angle brackets may be missing; the identifier then ends before the blank and the comment.
    QTest::newRow("bare") << QByteArray("a.b@c (x)") << QByteArray("a.b@c");
    // An opening bracket without its partner gives no identifier, not a partial one.
    QTest::newRow("unterminated") << QByteArray("<a.b@c") << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestMessage::messageID()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, identifier);

    Headers::MessageID header;
    header.setRawValue(value);
    QCOMPARE(header.identifier(), identifier);
    // Emptiness follows the identifier and not the raw value: "<a.b@c" has bytes but counts as
    // empty.
    QCOMPARE(header.isEmpty(), identifier.isEmpty());
}

// Old Mac mail ends its lines with CR alone; what a caller changes is written with CR as well.
void TestMessage::crLineEndsKeptOnChange()
{
    Message message;
    message.setContent("Subject: old\rFrom: a@x.test\r\rline 1\rline 2\r");
    message.parse();
    // body() hands out LF line ends even here, while encodedContent() goes back to the CR of the
    // original text.
    QCOMPARE(message.body(), QByteArray("line 1\nline 2\n"));
    message.subject()->setRawValue("new");
    message.to()->setRawValue("b@y.test");
    QCOMPARE(message.encodedContent(),
             QByteArray("Subject: new\rFrom: a@x.test\rTo: b@y.test\r\rline 1\rline 2\r"));
    message.setBody("other\rbody\r");
    QCOMPARE(message.body(), QByteArray("other\nbody\n"));
    // A message with lone CR line ends is written with them even when CR LF is asked for, and the
    // new body takes them over too.
    QCOMPARE(message.encodedContent(NewlineCRLF),
             QByteArray("Subject: new\rFrom: a@x.test\rTo: b@y.test\r\rother\rbody\r"));
}

// How a separator line is composed: the head is split off and parsed on its own.
void TestMessage::crLineEndsOfHeadAlone()
{
    const QByteArray raw = "From: First <first@x.test>\rDate: Tue, 2 Jan 2024 01:30:00 +0200\r\r"
                           "From: not@header.test\r";
    QByteArray header;
    QByteArray body;
    QVERIFY(HeaderParsing::extractHeaderAndBody(CRLFtoLF(raw), header, body));
    Message message;
    message.setHead(header);
    message.parse();
    // The head has no LF at all, so its fields are found only if a lone CR ends a line here. A
    // count of one would mean that Date was swallowed by From.
    QCOMPARE(message.headers().size(), 2);
    QCOMPARE(message.from(DontCreate)->addresses(), QList<QByteArray> {"first@x.test"});
    QVERIFY(!message.date(DontCreate)->isEmpty());
    // Once it is in the message, the head is given out with LF, although it was passed in with CR.
    QCOMPARE(message.head(),
             QByteArray("From: First <first@x.test>\nDate: Tue, 2 Jan 2024 "
                        "01:30:00 +0200"));
}

// CR LF text is split where its LF form would be, whichever line ends meet at the empty line; a
// lone CR stays where it stands, in the head as in the body.
void TestMessage::crlfTextSplitAtFirstEmptyLine_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("CR LF throughout") << QByteArray("A: 1\r\nB: 2\r\n\r\nx\r\ny\r\n")
                                      << QByteArray("A: 1\nB: 2") << QByteArray("x\ny\n");
    QTest::newRow("LF, then CR LF")
        << QByteArray("A: 1\n\r\nbody\r\n") << QByteArray("A: 1") << QByteArray("body\n");
    QTest::newRow("CR LF, then LF")
        << QByteArray("A: 1\r\n\nbody") << QByteArray("A: 1") << QByteArray("body");
    QTest::newRow("starts with CR LF")
        << QByteArray("\r\nbody\r\n") << QByteArray() << QByteArray("body\n");
    QTest::newRow("empty body") << QByteArray("A: 1\r\n\r\n") << QByteArray("A: 1") << QByteArray();
    // Only the CR directly before the LF belongs to the line end. The CR ahead of it is data and
    // stays in the head.
    QTest::newRow("lone CR before the empty line")
        << QByteArray("A: 1\r\r\n\r\nbody") << QByteArray("A: 1\r") << QByteArray("body");
    // After the first LF comes a CR with no LF behind it, so this line is not empty and the split
    // waits for the CR LF pair further on.
    QTest::newRow("line of a lone CR is not empty")
        << QByteArray("A: 1\n\rB: 2\r\n\r\nbody") << QByteArray("A: 1\n\rB: 2")
        << QByteArray("body");
    // Of the two CRs before the last LF one is dropped with the conversion and the other remains.
    QTest::newRow("lone CRs in the body")
        << QByteArray("A: 1\r\n\r\nx\ry\r\r\n") << QByteArray("A: 1") << QByteArray("x\ry\r\n");
    QTest::newRow("no empty line")
        << QByteArray("A: 1\r\nB: 2\r\n") << QByteArray("A: 1\nB: 2\n") << QByteArray();
}

void TestMessage::crlfTextSplitAtFirstEmptyLine()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, body);

    Message message;
    message.setContent(text);
    QCOMPARE(message.head(), head);
    QCOMPARE(message.body(), body);
    message.parse();
    QCOMPARE(message.head(), head);
    // After parsing, the written text must equal the plain conversion of the input, so the split
    // loses nothing.
    QCOMPARE(message.encodedContent(), CRLFtoLF(text));
    // The row that starts with an empty line has no header to look up, and headerByType() would
    // return null there. In the others the value is "1" even where a CR follows it in the head.
    if (!head.isEmpty())
        QCOMPARE(message.headerByType("a")->rawValue(), QByteArray("1"));
}

// Header objects are made as they are asked for; those handed out before stay the same objects
// through later lookups and headers added after them.
void TestMessage::headerObjectsOutliveLaterLookups()
{
    Message message;
    message.setContent("Received: 1\nSubject: s\nno field\nX-A: a\n\nbody");
    message.parse();
    Headers::Subject *subject = message.subject(DontCreate);
    QVERIFY(subject);
    // Fetched before headers() is called and out of text order, which must not affect the order of
    // the list below.
    Headers::Base *other = message.headerByType("x-a");
    // Enough additions to make a growing list move its storage, which would expose pointers into
    // that storage.
    for (int i = 0; i < 20; ++i)
        message.appendHeader(std::make_unique<Headers::Generics::Unstructured>("X-Added"));
    const QList<Headers::Base *> headers = message.headers();
    // Three fields from the text and twenty added ones; the line without a colon is not counted.
    QCOMPARE(headers.size(), 23);
    QCOMPARE(headers.at(0)->type(), QByteArray("Received"));
    QCOMPARE(headers.at(1), subject);
    QCOMPARE(headers.at(2), other);
    QCOMPARE(message.headersByType("SUBJECT"), QList<Headers::Base *> {subject});
    QCOMPARE(message.subject(DontCreate), subject);
    // The pointer obtained before the additions must still act on the message. The added headers
    // have no value, so the head below does not show them.
    subject->setRawValue("changed");
    QCOMPARE(message.head(), QByteArray("Received: 1\nSubject: changed\nno field\nX-A: a"));
}

QTEST_GUILESS_MAIN(TestMessage)
#include "tst_message.moc"
