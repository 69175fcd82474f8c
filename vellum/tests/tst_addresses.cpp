/*
 * Checks how a From header turns raw bytes into mailboxes, with tables of values and once through
 * a whole message. Qt Test runs each slot once per row of the table that the slot with the same
 * name plus "_data" fills, and QFETCH picks columns by name. The address rows compare the list of
 * plain addresses and the header's emptiness. The name rows expect exactly one mailbox and compare
 * its decoded display name.
 */
#include <vellum/message.h>

#include <QTest>

using Vellum::Headers::From;

class TestAddresses : public QObject
{
    Q_OBJECT

private slots:
    void addresses_data();
    void addresses();
    void displayNames_data();
    void displayNames();
    void foldedFromHeaderInMessage();
};

void TestAddresses::addresses_data()
{
    QTest::addColumn<QByteArray>("value");
    // The type must be the one QFETCH names in addresses(), since Qt Test refuses a fetch whose
    // type differs from the column's. An empty list also means that the header has to report
    // itself as empty.
    QTest::addColumn<QList<QByteArray>>("expected");

    using L = QList<QByteArray>;
    QTest::newRow("bare") << QByteArray("john@example.org") << L {"john@example.org"};
    QTest::newRow("angle only") << QByteArray("<john@example.org>") << L {"john@example.org"};
    QTest::newRow("display name") << QByteArray("John Doe <john@example.org>")
                                  << L {"john@example.org"};
    QTest::newRow("quoted display name")
        << QByteArray("\"Doe, John\" <john@example.org>") << L {"john@example.org"};
    QTest::newRow("quoted name with specials and escapes")
        << QByteArray("\"Giant; \\\"Big\\\" Box\" <sysservices@example.net>")
        << L {"sysservices@example.net"};
    QTest::newRow("encoded-word name")
        << QByteArray("=?UTF-8?Q?J=C3=BCrgen_M=C3=BCller?= <jm@example.de>") << L {"jm@example.de"};
    QTest::newRow("comment after bare address")
        << QByteArray("jdoe@example.org (John Doe)") << L {"jdoe@example.org"};
    QTest::newRow("comments everywhere")
        << QByteArray("Pete(A nice \\) chap) <pete(his account)@silly.test(his host)>")
        << L {"pete@silly.test"};
    // Comments and blanks around the dots of a domain vanish, so "machine(comment).  example"
    // joins to machine.example.
    QTest::newRow("comment inside domain")
        << QByteArray("John <jdoe@machine(comment).  example>") << L {"jdoe@machine.example"};
    QTest::newRow("spaces around dots and at")
        << QByteArray("john . q . public @ example . com") << L {"john.q.public@example.com"};
    QTest::newRow("nested comment") << QByteArray("a@b.c (x (y (z)) w)") << L {"a@b.c"};
    // The blank makes the quotes part of a valid local part, so they stay. The next row has only
    // plain letters between them and loses them, which lets both spellings of one address compare
    // equal.
    QTest::newRow("quoted local part needing quotes")
        << QByteArray("\"john doe\"@example.org") << L {"\"john doe\"@example.org"};
    QTest::newRow("quoted local part not needing quotes")
        << QByteArray("\"john\"@example.org") << L {"john@example.org"};
    QTest::newRow("obsolete quoted and dotted local part")
        << QByteArray("\"john\".\"doe\"@example.org") << L {"john.doe@example.org"};
    QTest::newRow("domain literal") << QByteArray("root@[192.0.2.1]") << L {"root@[192.0.2.1]"};
    QTest::newRow("two mailboxes") << QByteArray("Mary Smith <mary@x.test>, jdoe@example.org")
                                   << L {"mary@x.test", "jdoe@example.org"};
    QTest::newRow("three with mixed forms")
        << QByteArray("a@x.test, \"B\" <b@y.test> , c@z.test (C)")
        << L {"a@x.test", "b@y.test", "c@z.test"};
    // Nothing between two commas adds no mailbox: the five commas here still give two addresses.
    QTest::newRow("empty members")
        << QByteArray(", a@x.test,, ,b@y.test,") << L {"a@x.test", "b@y.test"};
    // The colon ends a group name and the semicolon ends the group, so the words before the colon
    // must not be taken for an address.
    QTest::newRow("empty group") << QByteArray("Undisclosed recipients:;") << L {};
    QTest::newRow("empty group, one word") << QByteArray("undisclosed-recipients:;") << L {};
    QTest::newRow("empty group, blank before the end")
        << QByteArray("undisclosed-recipients: ;") << L {};
    // Several words without an at sign are read as a name and give nothing, whereas a single word,
    // as in the "no domain" row, counts as a local part.
    QTest::newRow("phrase without an address") << QByteArray("Undisclosed recipients") << L {};
    QTest::newRow("phrase without an address, with a comment")
        << QByteArray("Undisclosed recipients (list hidden)") << L {};
    QTest::newRow("phrase and empty angles") << QByteArray("Undisclosed recipients <>") << L {};
    QTest::newRow("phrase before a mailbox")
        << QByteArray("Undisclosed recipients, a@x.test") << L {"a@x.test"};
    QTest::newRow("quoted phrase without an address")
        << QByteArray("\"Undisclosed recipients\"") << L {};
    // Only the word next to the at sign belongs to the address; "Mary Smith" is dropped from the
    // result.
    QTest::newRow("words before a bare address")
        << QByteArray("Mary Smith mary@x.test") << L {"mary@x.test"};
    QTest::newRow("no domain, name in a comment") << QByteArray("root (Admin)") << L {"root"};
    QTest::newRow("group") << QByteArray("team: a@x.test, b@y.test;") << L {"a@x.test", "b@y.test"};
    // Group members join the same flat list in order of appearance. The semicolon closes the
    // group, and the comma after it starts the next ordinary mailbox.
    QTest::newRow("group between mailboxes")
        << QByteArray("first@x.test, team: a@x.test, B <b@y.test>;, last@z.test")
        << L {"first@x.test", "a@x.test", "b@y.test", "last@z.test"};
    QTest::newRow("group with comments")
        << QByteArray("A Group(Some people)\n     :Chris Jones <c@(Chris's host.)public.example>,\n"
                      "         joe@example.org,\n  John <jdoe@one.test> (my dear friend); "
                      "(the end of the group)")
        << L {"c@public.example", "joe@example.org", "jdoe@one.test"};
    // The relay list before the colon is skipped, leaving only the address after it.
    QTest::newRow("obsolete route")
        << QByteArray("Mary <@node.test,@relay.test:mary@example.net>") << L {"mary@example.net"};
    QTest::newRow("folded") << QByteArray("John Doe\n <john@example.org>,\n\tjane@example.org")
                            << L {"john@example.org", "jane@example.org"};
    QTest::newRow("no domain") << QByteArray("postmaster") << L {"postmaster"};
    QTest::newRow("no domain in angles") << QByteArray("Admin <root>") << L {"root"};
    // The at sign goes when no domain follows, giving "john". The reverse case, "@example.org",
    // gives no mailbox at all.
    QTest::newRow("dangling at") << QByteArray("john@") << L {"john"};
    QTest::newRow("comma inside angles stays in the route")
        << QByteArray("<@a.test,@b.test:x@c.test>, y@d.test") << L {"x@c.test", "y@d.test"};
    QTest::newRow("8-bit local part kept as bytes")
        << QByteArray("J\xc3\xb6rg <j\xc3\xb6rg@example.de>") << L {"j\xc3\xb6rg@example.de"};
    QTest::newRow("empty") << QByteArray("") << L {};
    QTest::newRow("only a comment") << QByteArray("(nobody)") << L {};
    QTest::newRow("domain without local part") << QByteArray("@example.org") << L {};
    // A missing ">" at the end still leaves a usable address, but in the next row the open quote
    // swallows everything after it, angle address included, so nothing is left.
    QTest::newRow("unterminated angle")
        << QByteArray("John <john@example.org") << L {"john@example.org"};
    QTest::newRow("unterminated quote") << QByteArray("\"John <john@example.org>") << L {};
    QTest::newRow("unterminated comment")
        << QByteArray("john@example.org (John") << L {"john@example.org"};
}

void TestAddresses::addresses()
{
    QFETCH(QByteArray, value);
    QFETCH(QList<QByteArray>, expected);

    From from;
    from.setRawValue(value);
    QCOMPARE(from.addresses(), expected);
    // Ties isEmpty() to the parsed list instead of the raw bytes: a value such as "(nobody)" has
    // text and still counts as empty.
    QCOMPARE(from.isEmpty(), expected.isEmpty());
}

void TestAddresses::displayNames_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("displayName");

    QTest::newRow("atoms") << QByteArray("Joe Q. Public <john.q.public@example.com>")
                           << QStringLiteral("Joe Q. Public");
    QTest::newRow("quoted with escapes")
        << QByteArray("\"Giant; \\\"Big\\\" Box\" <sysservices@example.net>")
        << QStringLiteral("Giant; \"Big\" Box");
    // Blanks between two adjacent encoded-words are not part of the text. The one space in the
    // result comes from the underscore that opens the second word.
    QTest::newRow("adjacent encoded-words")
        << QByteArray("=?UTF-8?Q?J=C3=BCrgen?= =?UTF-8?Q?_M=C3=BCller?= <jm@example.de>")
        << QStringLiteral("J\u00fcrgen M\u00fcller");
    QTest::newRow("encoded-word split inside a character")
        << QByteArray("=?utf-8?B?w6E=?= =?utf-8?B?w6k=?= <x@example.org>")
        << QStringLiteral("\u00e1\u00e9");
    // The first backslash escapes the second, so the quote after them really closes the string and
    // the name is a single a with one backslash.
    QTest::newRow("escaped backslash before closing quote")
        << QByteArray("\"a\\\\\" <x@example.org>") << QStringLiteral("a\\");
    QTest::newRow("escaped quote inside")
        << QByteArray("\"a\\\"b\" <x@example.org>") << QStringLiteral("a\"b");
    // Only the outer parentheses are removed; the inner pair stays as text.
    QTest::newRow("nested comment gives the name")
        << QByteArray("x@example.org (John (the) Doe)") << QStringLiteral("John (the) Doe");
    QTest::newRow("comment gives the name")
        << QByteArray("jdoe@example.org (John Doe)") << QStringLiteral("John Doe");
    QTest::newRow("phrase wins over comment")
        << QByteArray("John <jdoe@one.test> (my dear friend)") << QStringLiteral("John");
    // QString compares null and empty as equal, so this row accepts either.
    QTest::newRow("none") << QByteArray("<jdoe@one.test>") << QString();
    QTest::newRow("8-bit UTF-8 name")
        << QByteArray("J\xc3\xb6rg <j@example.de>") << QStringLiteral("J\u00f6rg");
    // The byte F6 followed by "r" is not valid UTF-8, so the name has to be read in a single-byte
    // charset instead.
    QTest::newRow("8-bit Latin-1 name")
        << QByteArray("J\xf6rg <j@example.de>") << QStringLiteral("J\u00f6rg");
}

void TestAddresses::displayNames()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, displayName);

    From from;
    from.setRawValue(value);
    const QList<Vellum::Headers::Mailbox> mailboxes = from.mailboxes();
    // Has to come before first(), which needs a non-empty list; a failing QCOMPARE leaves the slot
    // at once.
    QCOMPARE(mailboxes.size(), 1);
    QCOMPARE(mailboxes.first().displayName, displayName);
}

void TestAddresses::foldedFromHeaderInMessage()
{
    Vellum::Message message;
    // The first fold lies inside the quoted string: its line end is dropped and the blank after it
    // kept, giving "Doe, John". The comma there does not separate mailboxes. The lower-case "from"
    // must be found as well.
    message.setContent("Subject: x\nfrom: \"Doe,\n John\"\n  <john@example.org>,\n"
                       "\tjane@example.org\nTo: a@b.test\n\nbody\n");
    message.parse();
    From *from = message.from(Vellum::Headers::DontCreate);
    QVERIFY(from);
    // The extra parentheses keep the preprocessor from taking the comma inside the braces as one
    // between macro arguments.
    QCOMPARE(from->addresses(), (QList<QByteArray> {"john@example.org", "jane@example.org"}));
    QCOMPARE(from->mailboxes().first().displayName, QStringLiteral("Doe, John"));
}

QTEST_GUILESS_MAIN(TestAddresses)
#include "tst_addresses.moc"
