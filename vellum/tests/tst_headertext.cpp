/*
 * Sets subjects and adds mailboxes on parsed messages, writes them out and reads them back, to
 * check encoding, folding and line ends. The usual path is setContent(), parse(), a change to one
 * header, encodedContent(), and a second Message that parses the result. fieldOf() cuts the
 * changed field out of the written bytes and verifyLayout() checks its folds and encoded-words;
 * several tests also compare the bytes after it with the fixture, so damage to other fields shows.
 * Both helpers expect LF line ends. A failure inside verifyLayout() does not end the calling test,
 * which has to ask currentTestFailed() itself.
 */
#include <vellum/message.h>

#include <QRegularExpression>
#include <QTest>

#include <algorithm>

using namespace Vellum;
using Headers::DontCreate;
using Headers::Mailbox;

// Mailbox has no operator==; compared as pairs so a failure shows both sides.
using MailboxPair = QPair<QByteArray, QString>;

class TestHeaderText : public QObject
{
    Q_OBJECT

private slots:
    void setTextReadsBack_data();
    void setTextReadsBack();
    void asciiTextFoldsAtBlanks_data();
    void asciiTextFoldsAtBlanks();
    void addMailbox_data();
    void addMailbox();
    void addMailboxRefusesAddress_data();
    void addMailboxRefusesAddress();
    void addedMailboxesFold();
    void setTextKeepsCRLineEnds();
    void rawValueStartsNoLine_data();
    void rawValueStartsNoLine();
};

// Every header but Subject must come out as it was read.
static const QByteArray subjectFixture
    = "Subject: old\nX-Kept: a\n b \xe4\nFrom: a@x.test\n\nbody\n";
// Starts with the LF that ends the Subject field, because fieldOf() returns a field without its
// final line end.
static const QByteArray keptAfterSubject = "\nX-Kept: a\n b \xe4\nFrom: a@x.test\n\nbody\n";
static const QByteArray toFixture = "To: first@x.test\nSubject: s\n\nbody\n";

// The field named @p name in @p text: its first line and the continuation lines after it.
static QByteArray fieldOf(const QByteArray &text, const QByteArray &name)
{
    // The match on the name is case-sensitive and the first field found wins. Lines are split at
    // LF, so text with CR line ends must be converted before it comes here.
    const QList<QByteArray> lines = text.split('\n');
    QList<QByteArray> field;
    for (const QByteArray &line : lines) {
        if (!field.isEmpty() && (line.startsWith(' ') || line.startsWith('\t')))
            field.append(line);
        else if (!field.isEmpty())
            break;
        else if (line.startsWith(name + ':'))
            field.append(line);
    }
    return field.join('\n');
}

// Skips blanks from the given index, then the word after them, and returns the index just past
// that word. For " bc de" from 0 the result is 3, which is the width the next word needs together
// with its leading blank. If only blanks remain, the result is the line size.
static qsizetype firstWordEnd(const QByteArray &line, qsizetype from)
{
    while (from < line.size() && (line.at(from) == ' ' || line.at(from) == '\t'))
        ++from;
    while (from < line.size() && line.at(from) != ' ' && line.at(from) != '\t')
        ++from;
    return from;
}

// Folded at 78 columns before blanks, no earlier than needed; a longer line holds one word; the
// encoded-words are at most 75 characters and each decodes whole on its own.
static void verifyLayout(const QByteArray &field)
{
    // The QVERIFY2 macros return from this helper alone, so the caller runs on after a failure
    // unless it checks for one.
    QVERIFY2(!field.isEmpty(), "field missing");
    const QList<QByteArray> lines = field.split('\n');
    // The search for the first word starts after the colon; otherwise the field name would count
    // as the word and a long first word would be refused.
    const qsizetype nameEnd = field.indexOf(':') + 1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        const qsizetype valueStart = i == 0 ? nameEnd : 0;
        if (i > 0)
            QVERIFY2(line.startsWith(' ') || line.startsWith('\t'), line.constData());
        // A line over 78 columns passes only if its first word reaches the end of the line, since
        // then there is no blank left at which to fold.
        QVERIFY2(line.size() <= 78 || firstWordEnd(line, valueStart) == line.size(),
                 line.constData());
        if (i + 1 < lines.size()) {
            const QByteArray &next = lines.at(i + 1);
            // The next line's leading blank is part of the text, so this sum is the length the
            // line would have had without the fold. For a line of 76 and a next line starting "
            // bc" it is 79, so the fold was needed.
            QVERIFY2(line.size() + firstWordEnd(next, 0) > 78, "folded before it was needed");
        }
    }
    static const QRegularExpression encodedWord(
        QStringLiteral("=\\?[^?\\s]+\\?[QqBb]\\?[^?\\s]*\\?="));
    // Latin-1 turns each byte into one character, so capturedLength() counts bytes of the written
    // field.
    for (const QRegularExpressionMatch &match :
         encodedWord.globalMatch(QString::fromLatin1(field))) {
        QVERIFY2(match.capturedLength() <= 75, qPrintable(match.captured()));
        Headers::Subject alone;
        alone.setRawValue(match.captured().toLatin1());
        // Decoding each word alone shows a multi-byte character that was cut between two words:
        // each half would decode to a replacement character, though the joined bytes might look
        // right.
        QVERIFY2(!alone.text().contains(QChar::ReplacementCharacter), qPrintable(match.captured()));
        // Text equal to its raw form means the word was not decoded at all.
        QVERIFY2(alone.text() != match.captured(), qPrintable(match.captured()));
    }
}

// Mixes characters of two, three and four UTF-8 bytes with long plain stretches, so both the
// choice of words to encode and the split between encoded-words are exercised. The row that uses
// it relies on the size of 235 bytes, which is checked before the rows are added.
static QString bytes235()
{
    return QStringLiteral(
        "Gr\u00fc\u00dfe aus M\u00fcnchen: Einladung zur Jahresversammlung des F\u00f6rdervereins "
        "am Dienstag, dem 14. M\u00e4rz, um 19 Uhr im gro\u00dfen Saal \u2013 bitte "
        "R\u00fcckmeldung bis Freitag an die Gesch\u00e4ftsstelle, Anfahrt, Tagesordnung und "
        "Protokoll anbei!! \U0001f600");
}

void TestHeaderText::setTextReadsBack_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("readBack");
    QTest::addColumn<QByteArray>("field"); // as written, when it matters; empty: not compared

    QVERIFY(bytes235().toUtf8().size() == 235);
    QTest::newRow("235-byte non-ASCII subject") << bytes235() << bytes235() << QByteArray();
    // The shorter encoding is taken: the 7 bytes make 12 characters in B but 15 in Q.
    QTest::newRow("B shorter") << QStringLiteral("Gr\u00fc\u00dfe")
                               << QStringLiteral("Gr\u00fc\u00dfe")
                               << QByteArray("Subject: =?UTF-8?B?R3LDvMOfZQ==?=");
    // Plain words stay readable between encoded ones. The last word takes 12 characters in either
    // encoding, and Q wins the tie.
    QTest::newRow("only the words that need it")
        << QStringLiteral("Re: Gr\u00fc\u00dfe aus M\u00fcnchen")
        << QStringLiteral("Re: Gr\u00fc\u00dfe aus M\u00fcnchen")
        << QByteArray("Subject: Re: =?UTF-8?B?R3LDvMOfZQ==?= aus =?UTF-8?Q?M=C3=BCnchen?=");
    // Both words and the two blanks go into one encoded-word. As two separate words they would
    // lose the blanks on reading.
    QTest::newRow("adjacent words keep their blank")
        << QStringLiteral("J\u00f6rg  M\u00fcller") << QStringLiteral("J\u00f6rg  M\u00fcller")
        << QByteArray("Subject: =?UTF-8?B?SsO2cmcgIE3DvGxsZXI=?=");
    // ASCII text of this form has to be encoded itself, or a reader would decode it and show "x
    // and more".
    QTest::newRow("looks like an encoded-word")
        << QStringLiteral("=?utf-8?q?x?= and more") << QStringLiteral("=?utf-8?q?x?= and more")
        << QByteArray();
    QTest::newRow("looks like an encoded-word inside a word")
        << QStringLiteral("see(=?utf-8?b?eA==?=)") << QStringLiteral("see(=?utf-8?b?eA==?=)")
        << QByteArray();
    // The pair CR LF becomes a single blank, so the rest of the text stays in the Subject and
    // cannot start a field of its own.
    QTest::newRow("CR LF inside") << QStringLiteral("first\r\nX-Injected: yes")
                                  << QStringLiteral("first X-Injected: yes")
                                  << QByteArray("Subject: first X-Injected: yes");
    QTest::newRow("lone LF and lone CR inside")
        << QStringLiteral("a\nX-One: 1\rX-Two: 2") << QStringLiteral("a X-One: 1 X-Two: 2")
        << QByteArray();
    QTest::newRow("line break in non-ASCII text")
        << QStringLiteral("\u00e4\n\u00f6") << QStringLiteral("\u00e4 \u00f6") << QByteArray();
    // The line break turns into a blank and the blank after it stays, which gives two.
    QTest::newRow("line break and a blank")
        << QStringLiteral("a\n b") << QStringLiteral("a  b") << QByteArray();
    // A control character forces encoding although it is ASCII; Q needs 7 characters here and B
    // needs 8.
    QTest::newRow("control character") << QStringLiteral("bell\a") << QStringLiteral("bell\a")
                                       << QByteArray("Subject: =?UTF-8?Q?bell=07?=");
    // The 160 bytes of UTF-8 do not fit one encoded-word of 75 characters, so the text must be
    // split, and only between whole characters.
    QTest::newRow("four-byte characters")
        << QString(QStringLiteral("\U0001f600")).repeated(40)
        << QString(QStringLiteral("\U0001f600")).repeated(40) << QByteArray();
    QTest::newRow("three-byte characters with blanks")
        << QString(QStringLiteral("\u6f22\u5b57 ")).repeated(50).trimmed()
        << QString(QStringLiteral("\u6f22\u5b57 ")).repeated(50).trimmed() << QByteArray();
    QTest::newRow("plain words between long non-ASCII ones")
        << QString(QStringLiteral("\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4 and "))
               .repeated(12)
        << QString(QStringLiteral("\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4 and "))
               .repeated(12)
               .trimmed()
        << QByteArray();
    // One repeat takes 17 bytes in UTF-8, so 65536 of them make 1114112 bytes. The text ends in a
    // blank, which setText() drops, hence the trimmed expectation.
    const QString long1
        = QString(QStringLiteral("\u00e4\u00f6 word \u00fc\u00df\u00e9 ")).repeated(1 << 16);
    QTest::newRow("a megabyte of text") << long1 << long1.trimmed() << QByteArray();
    QTest::newRow("blanks around go") << QStringLiteral("  \u00e4 \t") << QStringLiteral("\u00e4")
                                      << QByteArray("Subject: =?UTF-8?B?w6Q=?=");
}

void TestHeaderText::setTextReadsBack()
{
    QFETCH(QString, text);
    QFETCH(QString, readBack);
    QFETCH(QByteArray, field);

    Message message;
    message.setContent(subjectFixture);
    message.parse();
    message.subject()->setText(text);
    QCOMPARE(message.subject()->text(), readBack);

    const QByteArray written = message.encodedContent();
    const QByteArray subjectField = fieldOf(written, "Subject");
    // Subject is the first field of the fixture, so the written text must begin with it and the
    // rest can be compared as one piece.
    QVERIFY(written.startsWith(subjectField));
    QCOMPARE(written.mid(subjectField.size()), keptAfterSubject);
    if (!field.isEmpty())
        QCOMPARE(subjectField, field);
    verifyLayout(subjectField);
    // The layout check may have failed without leaving this function, and going on would only add
    // follow-up failures.
    if (QTest::currentTestFailed())
        return;
    // The cast matters where char is signed: there a byte such as 0xe4 is negative and would pass
    // the comparison.
    QVERIFY(std::all_of(subjectField.begin(), subjectField.end(),
                        [](char c) { return uchar(c) < 0x80; }));

    Message reread;
    reread.setContent(written);
    reread.parse();
    // Subject, X-Kept and From make three; a line break that got through from the text would add a
    // fourth.
    QCOMPARE(reread.headers().size(), 3);
    QCOMPARE(reread.subject(DontCreate)->text(), readBack);
}

void TestHeaderText::asciiTextFoldsAtBlanks_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("lineCount");

    QByteArray words;
    for (int i = 0; i < 30; ++i)
        words += "word" + QByteArray::number(i) + ' ';
    // With "Subject: " the text has 208 columns, which fold into lines of 75, 77 and 56.
    QTest::newRow("many words") << words.trimmed() << 3;
    // "Subject: " and 69 characters make 78.
    QTest::newRow("exactly one line") << QByteArray("a ").repeated(34) + 'b' << 1;
    // The 70 characters and "Subject: " make 79, one too many, so " bc" moves down and leaves a
    // first line of 76.
    QTest::newRow("one more folds") << QByteArray("a ").repeated(34) + "bc" << 2;
    // The long word gets a line of its own, with a fold before it and another after it.
    QTest::newRow("word longer than a line") << "short " + QByteArray(100, 'x') + " tail" << 3;
    // The long word stays beside the field name; a fold right after the colon would make three
    // lines.
    QTest::newRow("word longer than a line first") << QByteArray(90, 'y') + " after and more" << 2;
    QTest::newRow("tabs and blank runs")
        << QByteArray("one\ttwo  three \t four ").repeated(6).trimmed() << 2;
}

void TestHeaderText::asciiTextFoldsAtBlanks()
{
    QFETCH(QByteArray, text);
    QFETCH(int, lineCount);

    Message message;
    message.setContent(subjectFixture);
    message.parse();
    message.subject()->setText(QString::fromLatin1(text));
    // ASCII text goes into the raw value as it is. Folds appear only in the written message.
    QCOMPARE(message.subject()->rawValue(), text);

    const QByteArray written = message.encodedContent();
    const QByteArray subjectField = fieldOf(written, "Subject");
    QCOMPARE(subjectField.count('\n') + 1, lineCount);
    verifyLayout(subjectField);
    // Taking out the line ends alone must give the text back, so folding neither adds nor swallows
    // a blank or tab.
    QCOMPARE(QByteArray(subjectField).replace("\n", ""), "Subject: " + text);
    QCOMPARE(written.mid(subjectField.size()), keptAfterSubject);
}

void TestHeaderText::addMailbox_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QString>("readBackName");
    QTest::addColumn<QByteArray>("field"); // as written, when it matters; empty: not compared

    const QByteArray jd = "john@example.org";
    QTest::newRow("atoms") << QStringLiteral("John Doe") << jd << QStringLiteral("John Doe")
                           << QByteArray("To: first@x.test, John Doe <john@example.org>");
    QTest::newRow("no name") << QString() << jd << QString()
                             << QByteArray("To: first@x.test, john@example.org");
    // A name of blanks counts as no name, so the address is written without angle brackets.
    QTest::newRow("only blanks") << QStringLiteral("  ") << jd << QString()
                                 << QByteArray("To: first@x.test, john@example.org");
    QTest::newRow("comma") << QStringLiteral("Doe, John") << jd << QStringLiteral("Doe, John")
                           << QByteArray("To: first@x.test, \"Doe, John\" <john@example.org>");
    QTest::newRow("quote and backslash")
        << QStringLiteral("Giant \"Big\" \\ Box") << jd << QStringLiteral("Giant \"Big\" \\ Box")
        << QByteArray("To: first@x.test, \"Giant \\\"Big\\\" \\\\ Box\" <john@example.org>");
    QTest::newRow("parenthesis") << QStringLiteral("John (work)") << jd
                                 << QStringLiteral("John (work)")
                                 << QByteArray(
                                        "To: first@x.test, \"John (work)\" <john@example.org>");
    // A dot is not allowed in an unquoted name, so the whole name is put in quotes, as with the
    // comma and the parenthesis above.
    QTest::newRow("dot") << QStringLiteral("Joe Q. Public") << jd << QStringLiteral("Joe Q. Public")
                         << QByteArray("To: first@x.test, \"Joe Q. Public\" <john@example.org>");
    QTest::newRow("at sign") << QStringLiteral("boss@example.org") << jd
                             << QStringLiteral("boss@example.org") << QByteArray();
    QTest::newRow("two blanks") << QStringLiteral("a  b") << jd << QStringLiteral("a  b")
                                << QByteArray("To: first@x.test, \"a  b\" <john@example.org>");
    // Encoding replaces quoting here: the comma becomes =2C inside the encoded-word, where it
    // cannot be taken for the separator between mailboxes.
    QTest::newRow("non-ASCII with comma")
        << QStringLiteral("Doe, J\u00f6rg") << QByteArray("j@example.org")
        << QStringLiteral("Doe, J\u00f6rg")
        << QByteArray("To: first@x.test, =?UTF-8?Q?Doe=2C_J=C3=B6rg?= <j@example.org>");
    // Must come back literally and not as "Boss", so the name cannot be written as it stands.
    QTest::newRow("looks like an encoded-word")
        << QStringLiteral("=?utf-8?q?Boss?=") << jd << QStringLiteral("=?utf-8?q?Boss?=")
        << QByteArray();
    // The line break becomes one blank, and the colon and at sign that follow then need the
    // quotes.
    QTest::newRow("line break in ASCII name")
        << QStringLiteral("Eve\r\nBcc: evil@example.org") << jd
        << QStringLiteral("Eve Bcc: evil@example.org")
        << QByteArray("To: first@x.test, \"Eve Bcc: evil@example.org\" <john@example.org>");
    QTest::newRow("line break in non-ASCII name")
        << QStringLiteral("J\u00f6rg\nBcc: evil@example.org") << jd
        << QStringLiteral("J\u00f6rg Bcc: evil@example.org") << QByteArray();
    QTest::newRow("long non-ASCII name")
        << QString(QStringLiteral("\u00d6sterreichische ")).repeated(8).trimmed() << jd
        << QString(QStringLiteral("\u00d6sterreichische ")).repeated(8).trimmed() << QByteArray();
    // At 119 characters the quoted name is longer than a line, so folds have to fall at blanks
    // inside the quotes and must vanish again on reading.
    QTest::newRow("long quoted name")
        << QString(QStringLiteral("Doe, John ")).repeated(12).trimmed() << jd
        << QString(QStringLiteral("Doe, John ")).repeated(12).trimmed() << QByteArray();
    QTest::newRow("quoted local part")
        << QStringLiteral("J") << QByteArray("\"john doe\"@example.org") << QStringLiteral("J")
        << QByteArray("To: first@x.test, J <\"john doe\"@example.org>");
    QTest::newRow("no domain") << QStringLiteral("Admin") << QByteArray("root")
                               << QStringLiteral("Admin")
                               << QByteArray("To: first@x.test, Admin <root>");
}

void TestHeaderText::addMailbox()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, address);
    QFETCH(QString, readBackName);
    QFETCH(QByteArray, field);

    Message message;
    message.setContent(toFixture);
    message.parse();
    message.to()->addMailbox({address, name});
    const QList<MailboxPair> expected {{"first@x.test", QString()}, {address, readBackName}};
    QList<MailboxPair> mailboxes;
    for (const Mailbox &mailbox : message.to()->mailboxes())
        mailboxes.append({mailbox.address, mailbox.displayName});
    // Compared before writing as well as after rereading, so a failure shows whether the header
    // object or the written text is wrong.
    QCOMPARE(mailboxes, expected);

    const QByteArray written = message.encodedContent();
    const QByteArray toField = fieldOf(written, "To");
    QCOMPARE(written.mid(toField.size()), QByteArray("\nSubject: s\n\nbody\n"));
    if (!field.isEmpty())
        QCOMPARE(toField, field);
    verifyLayout(toField);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(std::all_of(toField.begin(), toField.end(), [](char c) { return uchar(c) < 0x80; }));

    Message reread;
    reread.setContent(written);
    reread.parse();
    // Only To and Subject may come back; a line break carried over from a name would show as a
    // further field.
    QCOMPARE(reread.headers().size(), 2);
    mailboxes.clear();
    for (const Mailbox &mailbox : reread.to(DontCreate)->mailboxes())
        mailboxes.append({mailbox.address, mailbox.displayName});
    QCOMPARE(mailboxes, expected);
}

// Each row is something that would not stay a single address between angle brackets: it is empty,
// closes them early, adds a mailbox or a field, or brings its own syntax.
void TestHeaderText::addMailboxRefusesAddress_data()
{
    QTest::addColumn<QByteArray>("address");

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("closing angle and another mailbox") << QByteArray("a@x.test>, evil@y.test");
    QTest::newRow("two mailboxes") << QByteArray("a@x.test, evil@y.test");
    QTest::newRow("line break and a field") << QByteArray("a@x.test\nBcc: evil@y.test");
    QTest::newRow("CR and a field") << QByteArray("a@x.test\rBcc: evil@y.test");
    QTest::newRow("blank inside") << QByteArray("john doe@x.test");
    QTest::newRow("in angles already") << QByteArray("<a@x.test>");
    QTest::newRow("group") << QByteArray("team: a@x.test;");
}

void TestHeaderText::addMailboxRefusesAddress()
{
    QFETCH(QByteArray, address);

    Message message;
    message.setContent(toFixture);
    message.parse();
    message.to()->addMailbox({address, QStringLiteral("Name")});
    // A refused address leaves the header without a trace of the call, and the message is written
    // byte for byte as it was read.
    QCOMPARE(message.to()->addresses(), QList<QByteArray> {"first@x.test"});
    QCOMPARE(message.encodedContent(), toFixture);
}

void TestHeaderText::addedMailboxesFold()
{
    Message message;
    message.setContent("Subject: s\n\nbody\n");
    message.parse();
    QList<QByteArray> addresses;
    for (int i = 0; i < 12; ++i) {
        const QByteArray address = "member" + QByteArray::number(i) + "@lists.example.org";
        // The first call to cc() creates the field; later calls find it again and append to its
        // list.
        message.cc()->addMailbox({address, QStringLiteral("M\u00fcller %1").arg(i)});
        addresses.append(address);
    }
    const QByteArray written = message.encodedContent();
    const QByteArray ccField = fieldOf(written, "Cc");
    QVERIFY(written.startsWith("Subject: s\nCc: "));
    // One entry takes 54 columns with its leading blank and comma, so two whole entries cannot
    // share a line. The bound is loose and leaves the exact fold points to verifyLayout().
    QVERIFY(ccField.count('\n') >= 6);
    // B is used since it needs 12 characters against 13 in Q.
    QVERIFY(ccField.contains(" =?UTF-8?B?TcO8bGxlciAx?= <member1@lists.example.org>,"));
    verifyLayout(ccField);
    if (QTest::currentTestFailed())
        return;

    Message reread;
    reread.setContent(written);
    reread.parse();
    QCOMPARE(reread.cc(DontCreate)->addresses(), addresses);
    QCOMPARE(reread.cc(DontCreate)->mailboxes().last().displayName,
             QStringLiteral("M\u00fcller 11"));
}

void TestHeaderText::setTextKeepsCRLineEnds()
{
    Message message;
    message.setContent("Subject: old\rFrom: a@x.test\r\rbody\r");
    message.parse();
    // Encoded, this text is far longer than one line, so the folds written for it must use CR like
    // the rest of the message.
    message.subject()->setText(QString(QStringLiteral("\u00e4\u00f6\u00fc ")).repeated(20));
    const QByteArray written = message.encodedContent();
    QVERIFY(!written.contains('\n'));
    QVERIFY(written.endsWith("\rFrom: a@x.test\r\rbody\r"));
    // The helpers split at LF, so the CRs are turned into LFs for the layout check only; the
    // reread below gets the text as written.
    verifyLayout(fieldOf(CRLFtoLF(written).replace('\r', '\n'), "Subject"));
    if (QTest::currentTestFailed())
        return;

    Message reread;
    reread.setContent(written);
    reread.parse();
    QCOMPARE(reread.subject(DontCreate)->text(),
             QString(QStringLiteral("\u00e4\u00f6\u00fc ")).repeated(20).trimmed());
}

void TestHeaderText::rawValueStartsNoLine_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("rawValue");

    const QByteArray lf = "Subject: old\nFrom: a@x.test\n\nbody\n";
    const QByteArray cr = "Subject: old\rFrom: a@x.test\r\rbody\r";
    // An LF is removed without a substitute, while a lone CR in the rows below becomes a blank. In
    // the CR LF row the line end goes and the blank that followed it remains.
    QTest::newRow("LF") << lf << QByteArray("a\nX-Injected: 1") << QByteArray("aX-Injected: 1");
    QTest::newRow("CR LF fold") << lf << QByteArray("a\r\n b") << QByteArray("a b");
    QTest::newRow("lone CR") << lf << QByteArray("a\rX-Injected: 1")
                             << QByteArray("a X-Injected: 1");
    QTest::newRow("lone CR in CR text")
        << cr << QByteArray("a\rX-Injected: 1") << QByteArray("a X-Injected: 1");
}

// A raw value set on a message never ends a header line, whatever line end the message has.
void TestHeaderText::rawValueStartsNoLine()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, rawValue);

    Message changed;
    changed.setContent(message);
    changed.parse();
    changed.subject()->setRawValue(value);
    QCOMPARE(changed.subject()->rawValue(), rawValue);
    Message reread;
    reread.setContent(changed.encodedContent());
    reread.parse();
    // Had the value started a line, the reread message would have three headers.
    QCOMPARE(reread.headers().size(), 2);
    QCOMPARE(reread.subject(DontCreate)->rawValue(), rawValue);
}

QTEST_GUILESS_MAIN(TestHeaderText)
#include "tst_headertext.moc"
