// Reading the MIME tree of a message: parts, encapsulated messages, decoded bodies and text,
// file names, the text a reader shows and the attachments. Every message read here must give
// its bytes back unchanged.

#include <vellum/message.h>

#include <QFile>
#include <QTest>

using namespace Vellum;

// Checks how a message is split into parts and how the body, text, file name and headers of each
// are read. Table-driven tests come in pairs: a slot ending in _data fills rows, and the slot it
// is named after fetches one row per run, so column names and types must agree in both. Fixture
// bytes go through ParsedFixture, which parses them and walks to the content that a row names by
// path. Other tests build their input in code, to reach limits or to change a message after
// parsing. The class has no fields, so the tests share no state and any one can be run alone.
class TestMimeParts : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test does not run a slot ending in _data as a test of its own; it calls it to fill the
    // table before the slot of the same name without the suffix.
    void tree_data();
    void tree();
    void decodedBody_data();
    void decodedBody();
    void bodyText_data();
    void bodyText();
    void fileNames_data();
    void fileNames();
    void contentTypeHeader_data();
    void contentTypeHeader();
    void dispositionAndEncodingHeaders_data();
    void dispositionAndEncodingHeaders();
    void nestingIsBounded_data();
    void nestingIsBounded();
    void partCountIsBounded();
    void decodedMessagesAreBounded();
    void partsFollowTheBody();
    void partGivenABodyReadsItsOwnParts();
    void partBytesOutliveTheMessage();
    void headerBlockAloneHasNoParts();
};

namespace {

// Names are relative to the mime directory of the test data, whose root is a string literal set by
// the build. A missing file ends the whole run through qFatal(), so it can't pass for an empty
// message.
QByteArray fixture(const QString &name)
{
    QFile file(QStringLiteral(VELLUM_TEST_DATA_DIR "/mime/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing test data %s", qPrintable(name));
    return file.readAll();
}

// The message read from @p bytes, whose parts are then asked for the content at "2.1".
struct ParsedFixture
{
    explicit ParsedFixture(const QByteArray &bytes)
    {
        message.setContent(bytes);
        message.parse();
    }

    // Follows a dotted path from the message: a number is a part counted from 1, and "m" is the
    // encapsulated message. "2.m.1" is the first part of the message held in the second part.
    // Returns nullptr when a step leads nowhere. The result is reached through the message member,
    // so keep this object alive while using it.
    Content *at(const QString &path)
    {
        Content *content = &message;
        // Splitting an empty string gives one empty step, which toInt() reads as 0 and so as index
        // -1. Without this early return the path "" would give nullptr instead of the message
        // itself.
        if (path.isEmpty())
            return content;
        for (const QString &step : path.split(u'.')) {
            if (step == u"m") {
                content = content->encapsulatedMessage();
            } else {
                const QList<Content *> parts = content->parts();
                // A step that is no number also becomes 0 here, then index -1, and is caught by
                // the range check below.
                const qsizetype index = step.toInt() - 1;
                content = index >= 0 && index < parts.size() ? parts.at(index) : nullptr;
            }
            // Tested after each step, since the next step calls a method on this pointer.
            if (!content)
                return nullptr;
        }
        return content;
    }

    Message message;
};

// "multipart/mixed(text/plain,message/rfc822<text/plain>)": each content's type, its parts in
// parentheses and its encapsulated message in angle brackets.
QString outline(const Content &content)
{
    QString result = QString::fromLatin1(content.mimeType());
    const QList<Content *> parts = content.parts();
    // A container that was not split shows no parentheses, so an expected outline also tells
    // whether parts were made.
    if (!parts.isEmpty()) {
        QStringList inner;
        for (const Content *part : parts)
            inner.append(outline(*part));
        result += u'(' + inner.join(u',') + u')';
    }
    if (const Message *message = content.encapsulatedMessage())
        result += u'<' + outline(*message) + u'>';
    return result;
}

// The paths ("1.2") of every content below @p content, parts only, in depth-first order.
void collectPaths(Content *content, const QString &path, QHash<const Content *, QString> *paths)
{
    // The starting content is entered as well, under the path it was called with. Encapsulated
    // messages are not followed, so a content inside one has no entry and a lookup falls back to
    // the caller's default.
    paths->insert(content, path);
    const QList<Content *> parts = content->parts();
    for (qsizetype i = 0; i < parts.size(); ++i) {
        // The dot is left out at the first level: the second part of the message is "2", and the
        // second part of that is "2.2".
        const QString number = QString::number(i + 1);
        collectPaths(parts.at(i), path.isEmpty() ? number : path + u'.' + number, paths);
    }
}

// Every part, and every encapsulated message, is a slice of the body around it that gives
// its bytes back; decoding all of them leaves the slices as they were.
void verifySlicesRoundTrip(const Content &content, int depth = 0)
{
    // Stops a runaway recursion. The bound lies well above the 100 levels that nestingIsBounded()
    // expects, so a correct tree does not reach it. A failed check ends only the current call by
    // default; the failure is recorded and the calling function goes on.
    QVERIFY(depth < 200);
    const QByteArray body = content.body();
    for (const Content *part : content.parts()) {
        // Taken before the decoding calls, so that the comparison after them has an earlier state
        // to measure against.
        const QByteArray partBytes = part->encodedContent();
        QVERIFY2(body.contains(partBytes), content.mimeType().constData());
        // The results are dropped on purpose; these calls matter only for what they might do to
        // the stored bytes.
        part->decodedBody();
        part->bodyText();
        part->fileName();
        QCOMPARE(part->encodedContent(), partBytes);
        verifySlicesRoundTrip(*part, depth + 1);
    }
    if (const Message *message = content.encapsulatedMessage()) {
        // A message inside a base64 or quoted-printable body is read from the decoded bytes, so it
        // need not equal the body as it stands. With other encodings the two must match byte for
        // byte. The check below still applies either way, as the inner parts are compared with the
        // inner message's own body.
        if (content.transferEncoding() != EncodingBase64
            && content.transferEncoding() != EncodingQuotedPrintable) {
            QCOMPARE(message->encodedContent(), body);
        }
        verifySlicesRoundTrip(*message, depth + 1);
    }
}

// Builds the given number of multiparts, each the first part of the one before, with boundaries
// b0, b1 and so on and a text part at the bottom. No boundary is closed, so each part runs to the
// end of the text. For 2 levels: a head naming b0, the line --b0, a head naming b1, the line --b1,
// then the text part.
QByteArray nestedMultiparts(int levels)
{
    QByteArray text = "Content-Type: multipart/mixed; boundary=b0\n\n";
    // Level 0 is the message's own head, written above, so the loop starts at 1. From 11 levels
    // on, b1 is a prefix of b10, so the text reads as meant only if a delimiter line is matched as
    // a whole.
    for (int level = 1; level < levels; ++level) {
        const QByteArray boundary = 'b' + QByteArray::number(level);
        text += "--b" + QByteArray::number(level - 1)
            + "\nContent-Type: multipart/mixed; boundary=" + boundary + "\n\n";
    }
    text += "--b" + QByteArray::number(levels - 1) + "\nContent-Type: text/plain\n\ndeepest\n";
    return text;
}

// Puts one message/rfc822 head after another, each with its blank line, so that all the text after
// a head is the body of that message. For 2 levels this gives level 0 around level 1 around the
// innermost text message, three messages in all.
QByteArray nestedMessages(int levels)
{
    QByteArray text;
    for (int level = 0; level < levels; ++level)
        text
            += "Subject: level " + QByteArray::number(level) + "\nContent-Type: message/rfc822\n\n";
    return text + "Subject: innermost\n\ntext\n";
}

} // namespace

void TestMimeParts::tree_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("expectedOutline");
    QTest::addColumn<QString>("mainText"); // path of mainTextPart(), "-" for none
    // Paths in the order that attachments() gives them; the lists are compared with their order.
    QTest::addColumn<QStringList>("attachments");

    // The image is an attachment although it sits deep inside the alternative, while the HTML next
    // to it is not, being another form of the main text.
    QTest::newRow("nested multiparts")
        << "nested.eml"
        << "multipart/mixed(multipart/alternative(text/plain,multipart/related(text/html,"
           "image/png)),application/pdf)"
        << "1.1" << QStringList {"1.2.2", "2"};
    QTest::newRow("boundaries in preamble and epilogue") << "preamble.eml"
                                                         << "multipart/mixed(text/plain)"
                                                         << "1" << QStringList {};
    QTest::newRow("delimiters with trailing blanks") << "trailing-blanks.eml"
                                                     << "multipart/mixed(text/plain,text/plain)"
                                                     << "1" << QStringList {};
    QTest::newRow("boundary parameter ending in a blank")
        << "boundary-ends-in-blank.eml"
        << "multipart/mixed(text/plain,text/plain)"
        << "1" << QStringList {};
    QTest::newRow("missing close delimiter") << "missing-close.eml"
                                             << "multipart/mixed(text/plain,text/plain)"
                                             << "1" << QStringList {};
    // The delimiter of the outer multipart has to end the inner one. Otherwise the last text part
    // would be taken into the alternative instead of becoming part 2.
    QTest::newRow("inner multipart not closed")
        << "inner-unclosed.eml"
        << "multipart/mixed(multipart/alternative(text/plain,text/html),text/plain)"
        << "1.1" << QStringList {"2"};
    // With no boundary to split at, the message is read as plain text and is its own main text,
    // hence the empty path.
    QTest::newRow("multipart without boundary") << "no-boundary.eml"
                                                << "text/plain"
                                                << "" << QStringList {};
    // Unlike a missing boundary parameter, a boundary that never occurs keeps the multipart type
    // and gives one text part. The bodyText() rows show that this part holds the whole body.
    QTest::newRow("boundary never in the body") << "boundary-absent.eml"
                                                << "multipart/mixed(text/plain)"
                                                << "1" << QStringList {};
    // The search for the main text passes over the texts inside the two messages and takes the
    // part beside them.
    QTest::newRow("digest")
        << "digest.eml"
        << "multipart/digest(message/rfc822<text/plain>,message/rfc822<text/plain>,text/plain)"
        << "3" << QStringList {"1", "2"};
    // The attachment list stops at the encapsulated message: the zip file inside it is not listed,
    // and part 2 stands for all of it. Were it listed, its path would come out as "?".
    QTest::newRow("message/rfc822 inside multipart")
        << "rfc822-in-multipart.eml"
        << "multipart/mixed(text/plain,message/rfc822<multipart/mixed(text/plain,"
           "application/zip)>)"
        << "1" << QStringList {"2"};
    QTest::newRow("base64 message/rfc822")
        << "rfc822-base64.eml"
        << "multipart/mixed(text/plain,message/rfc822<text/plain>)"
        << "1" << QStringList {"2"};
    // The plain text at 1 is an attachment, so the main text comes from the alternative, where the
    // later of the two HTML parts is taken.
    QTest::newRow("HTML alternative after a text attachment")
        << "html-alternative.eml"
        << "multipart/mixed(text/plain,multipart/alternative(text/html,text/enriched,text/html))"
        << "2.3" << QStringList {"1"};
    QTest::newRow("CR LF line ends") << "crlf-multipart.eml"
                                     << "multipart/alternative(text/plain,text/html)"
                                     << "1" << QStringList {};
    QTest::newRow("mixed line ends") << "mixed-line-ends.eml"
                                     << "multipart/mixed(text/plain,text/plain)"
                                     << "1" << QStringList {};
    QTest::newRow("NUL bytes") << "nul-bytes.eml"
                               << "multipart/mixed(text/plain,application/octet-stream)"
                               << "1" << QStringList {"2"};
    QTest::newRow("lines past 998 bytes") << "long-lines.eml"
                                          << "multipart/mixed(text/plain)"
                                          << "1" << QStringList {};
    // This file lies one directory above the other fixtures.
    QTest::newRow("single part with attachment name")
        << "../multipart.eml"
        << "multipart/mixed(text/plain,application/pdf)"
        << "1" << QStringList {"2"};
}

void TestMimeParts::tree()
{
    QFETCH(QString, file);
    QFETCH(QString, expectedOutline);
    QFETCH(QString, mainText);
    QFETCH(QStringList, attachments);

    const QByteArray bytes = fixture(file);
    ParsedFixture parsed(bytes);
    Message &message = parsed.message;
    QCOMPARE(outline(message), expectedOutline);

    // Turns the pointers that the message returns into paths, so that they can be compared with
    // the text in the row. A content that collectPaths() did not reach becomes "?", which no row
    // expects, so the comparison fails.
    QHash<const Content *, QString> paths;
    collectPaths(&message, QString(), &paths);
    const Content *main = message.mainTextPart();
    QCOMPARE(main ? paths.value(main, QStringLiteral("?")) : QStringLiteral("-"), mainText);
    QStringList attachmentPaths;
    for (const Content *attachment : message.attachments())
        attachmentPaths.append(paths.value(attachment, QStringLiteral("?")));
    QCOMPARE(attachmentPaths, attachments);

    verifySlicesRoundTrip(message);
    // The message holds its text with LF line ends, so input with CR LF has to be converted before
    // comparing. This comes after all the reading and decoding above, to show that none of it
    // changed the bytes.
    QCOMPARE(message.encodedContent(), CRLFtoLF(bytes));
}

void TestMimeParts::decodedBody_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("path");
    // Kept as int, and the test casts the value it reads in the same way, so both sides of the
    // comparison have one type.
    QTest::addColumn<int>("encoding");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("base64 with blanks, junk and no padding")
        << "encodings.eml"
        << "1" << int(EncodingBase64) << QByteArray("Hello, world!");
    QTest::newRow("base64 named in capitals, unpadded")
        << "encodings.eml"
        << "2" << int(EncodingBase64) << QByteArray("abcd");
    // Covers a soft line break that joins two lines, hex digits in lower case, an escape that is
    // not hex and therefore stays, and blanks dropped at a line's end.
    QTest::newRow("quoted-printable edge cases")
        << "encodings.eml"
        << "3" << int(EncodingQuotedPrintable)
        << QByteArray("softbreak, lower \xc3\xa4 hex, =XY stays, = is equals\n"
                      "trailing blanks dropped\nend");
    // As quoted-printable, =41 would become the letter A; that it survives shows that no decoding
    // took place.
    QTest::newRow("unknown encoding as it stands")
        << "encodings.eml"
        << "4" << int(EncodingUnknown) << QByteArray("=41 kept as it stands");
    QTest::newRow("8bit as it stands")
        << "encodings.eml"
        << "5" << int(Encoding8Bit) << QByteArray("8bit =41 as it stands");
    // Delimiter lines with their trailing blanks and the epilogue are part of a multipart's own
    // body, although they belong to none of its parts.
    QTest::newRow("multipart gives its raw body")
        << "trailing-blanks.eml"
        << "" << int(Encoding7Bit)
        << QByteArray("--tb  \t\nContent-Type: text/plain\n\none\n--tb\t\n\ntwo\n--tb-- \t \n"
                      "epilogue\n");
    // The length is given because a byte array built from the bare literal would end at the first
    // NUL and be empty.
    QTest::newRow("NUL bytes kept") << "nul-bytes.eml"
                                    << "2" << int(Encoding7Bit) << QByteArray("\0\0\0", 3);
    QTest::newRow("line past 998 bytes") << "long-lines.eml"
                                         << "1" << int(Encoding7Bit) << QByteArray(1500, 'x');
    // No line end follows the last line: the one before a delimiter belongs to the delimiter, not
    // to the part.
    QTest::newRow("CR LF read as LF")
        << "crlf-multipart.eml"
        << "1" << int(Encoding7Bit) << QByteArray("line one\nline two");
}

void TestMimeParts::decodedBody()
{
    QFETCH(QString, file);
    QFETCH(QString, path);
    QFETCH(int, encoding);
    QFETCH(QByteArray, expected);

    const QByteArray bytes = fixture(file);
    ParsedFixture parsed(bytes);
    const Content *content = parsed.at(path);
    QVERIFY(content);
    QCOMPARE(int(content->transferEncoding()), encoding);
    QCOMPARE(content->decodedBody(), expected);
    QCOMPARE(parsed.message.encodedContent(), CRLFtoLF(bytes));
}

void TestMimeParts::bodyText_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("charset");
    QTest::addColumn<QString>("expected");

    // Shared by rows whose bytes differ but must all decode to this one word.
    const QString gruesse = QStringLiteral("Gr\u00fc\u00dfe");
    QTest::newRow("ISO-8859-1") << "charsets.eml"
                                << "1" << QByteArray("iso-8859-1") << gruesse;
    QTest::newRow("windows-1252") << "charsets.eml"
                                  << "2" << QByteArray("windows-1252")
                                  << QStringLiteral("Euro \u20ac");
    QTest::newRow("KOI8-R") << "charsets.eml"
                            << "3" << QByteArray("koi8-r")
                            << QStringLiteral("\u041f\u0440\u0438\u0432\u0435\u0442");
    QTest::newRow("ISO-2022-JP") << "charsets.eml"
                                 << "4" << QByteArray("iso-2022-jp")
                                 << QStringLiteral("\u3053\u3093\u306b\u3061\u306f");
    QTest::newRow("Shift_JIS") << "charsets.eml"
                               << "5" << QByteArray("shift_jis")
                               << QStringLiteral("\u65e5\u672c\u8a9e");
    // When the charset is unknown, bytes that form valid UTF-8 are read as such, and other bytes
    // as Latin-1, as the next row expects. Both must give the same word.
    QTest::newRow("unknown charset, valid UTF-8") << "charsets.eml"
                                                  << "6" << QByteArray("x-unknown") << gruesse;
    QTest::newRow("unknown charset, Latin-1") << "charsets.eml"
                                              << "7" << QByteArray("x-unknown") << gruesse;
    QTest::newRow("no charset, Latin-1") << "charsets.eml"
                                         << "8" << QByteArray() << gruesse;
    QTest::newRow("quoted charset, base64") << "charsets.eml"
                                            << "9" << QByteArray("utf-8") << gruesse;
    QTest::newRow("GB18030") << "charsets.eml"
                             << "10" << QByteArray("gb18030") << QStringLiteral("\u4e2d\u6587");
    QTest::newRow("Big5") << "charsets.eml"
                          << "11" << QByteArray("big5") << QStringLiteral("\u4e2d\u6587");
    QTest::newRow("quoted-printable UTF-8")
        << "encodings.eml"
        << "3" << QByteArray("utf-8")
        << QStringLiteral("softbreak, lower \u00e4 hex, =XY stays, = is equals\n"
                          "trailing blanks dropped\nend");
    // The text is 6 + 1 + 5 = 12 characters long. Without the count, the expected string would end
    // at the NUL.
    QTest::newRow("NUL byte in text")
        << "nul-bytes.eml"
        << "1" << QByteArray() << QString::fromLatin1("before\0after", 12);
    QTest::newRow("inside an encapsulated message")
        << "rfc822-in-multipart.eml"
        << "2.m.1" << QByteArray() << QStringLiteral("Inner text.");
    // The final line end stays here because no delimiter follows the text; the same text in the
    // row above ends without it.
    QTest::newRow("inside a base64 encapsulated message")
        << "rfc822-base64.eml"
        << "2.m" << QByteArray() << QStringLiteral("Inner text.\n");
    // QCOMPARE treats a null and an empty QString as equal, so this row asks for no text but does
    // not tell the two apart.
    QTest::newRow("not text") << "nul-bytes.eml"
                              << "2" << QByteArray() << QString();
    QTest::newRow("multipart") << "nested.eml"
                               << "" << QByteArray() << QString();
    QTest::newRow("multipart without boundary read as text")
        << "no-boundary.eml"
        << "" << QByteArray() << QStringLiteral("Text of a multipart that names no boundary.\n");
    // The line that looks like a delimiter names another boundary, so it stays in the text.
    QTest::newRow("body of a missing boundary")
        << "boundary-absent.eml"
        << "1" << QByteArray() << QStringLiteral("--elsewhere\nText whose boundary never comes.\n");
}

void TestMimeParts::bodyText()
{
    QFETCH(QString, file);
    QFETCH(QString, path);
    QFETCH(QByteArray, charset);
    QFETCH(QString, expected);

    const QByteArray bytes = fixture(file);
    ParsedFixture parsed(bytes);
    const Content *content = parsed.at(path);
    QVERIFY(content);
    // The charset is reported as the header names it, in lower case, even when it is unknown and
    // the text was read by a fallback. It is empty when none is named.
    QCOMPARE(content->charset(), charset);
    QCOMPARE(content->bodyText(), expected);
    QCOMPARE(parsed.message.encodedContent(), CRLFtoLF(bytes));
}

void TestMimeParts::fileNames_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("attachment");

    QTest::newRow("RFC 2231 continuations, extended and plain")
        << "1" << QStringLiteral("Gr\u00fc\u00dfe aus M\u00fcnchen.txt") << true;
    QTest::newRow("RFC 2231 charset wins over plain name")
        << "2" << QStringLiteral("\u00e9t\u00e9.txt") << true;
    QTest::newRow("encoded word in filename")
        << "3" << QStringLiteral("Gr\u00fc\u00dfe.pdf") << true;
    QTest::newRow("encoded word and text in Content-Type name")
        << "4" << QStringLiteral("r\u00e9sum\u00e9 2024.pdf") << true;
    // Only what follows the last separator is kept, so a name from a message can't point into
    // another directory. The next row asks the same for backslashes.
    QTest::newRow("directory part dropped") << "5" << QStringLiteral("passwd") << true;
    QTest::newRow("backslash directory dropped") << "6" << QStringLiteral("evil.bat") << true;
    // An override character can make the end of a name appear in another order on screen. With it
    // removed, the real ending .exe is what the reader sees.
    QTest::newRow("bidirectional override removed") << "7" << QStringLiteral("invtxt.exe") << true;
    QTest::newRow("control characters removed") << "8" << QStringLiteral("abc.txt") << true;
    // The name of the parent directory is no file name. The result is empty, yet the part still
    // counts as an attachment.
    QTest::newRow("never ..") << "9" << QString() << true;
    // Inline text that has a file name counts as an attachment; the last row shows that inline
    // text without one does not.
    QTest::newRow("parameter name in capitals, inline text")
        << "10" << QStringLiteral("Notes.TXT") << true;
    QTest::newRow("attachment without name") << "11" << QString() << true;
    QTest::newRow("unquoted name with blank")
        << "12" << QStringLiteral("unquoted name.txt") << true;
    QTest::newRow("inline text") << "13" << QString() << false;
}

void TestMimeParts::fileNames()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QFETCH(bool, attachment);

    const QByteArray bytes = fixture(QStringLiteral("filenames.eml"));
    ParsedFixture parsed(bytes);
    const Content *content = parsed.at(path);
    QVERIFY(content);
    QCOMPARE(content->fileName(), expected);
    QCOMPARE(content->isAttachment(), attachment);
    // Compared with the raw bytes, without converting line ends, so filenames.eml has to be stored
    // with LF line ends.
    QCOMPARE(parsed.message.encodedContent(), bytes);
}

void TestMimeParts::contentTypeHeader_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("mimeType");
    QTest::addColumn<QByteArray>("charset");
    QTest::addColumn<QByteArray>("boundary");
    // The one parameter that the row looks up by name. Rows with nothing of interest ask for "x",
    // which their header doesn't have, and expect an empty string.
    QTest::addColumn<QByteArray>("parameterName");
    QTest::addColumn<QString>("parameter");
    // False when no type can be read from the value. The header then reports itself as empty but
    // still gives text/plain as its type.
    QTest::addColumn<bool>("readable");

    // The charset comes back in lower case, while the same value read as a plain parameter keeps
    // its capitals. The name is found in whatever case it is asked for.
    QTest::newRow("case of type and names")
        << QByteArray("Text/HTML; CharSet=\"UTF-8\"") << QByteArray("text/html")
        << QByteArray("utf-8") << QByteArray() << QByteArray("CHARSET") << QStringLiteral("UTF-8")
        << true;
    // Case matters here because a boundary is compared with the delimiter lines of the body. The =
    // and ; inside the quotes must not end the value.
    QTest::newRow("boundary keeps its case")
        << QByteArray("multipart/mixed; boundary=\"AbC=_x;y\"") << QByteArray("multipart/mixed")
        << QByteArray() << QByteArray("AbC=_x;y") << QByteArray("boundary")
        << QStringLiteral("AbC=_x;y") << true;
    QTest::newRow("comments and blanks")
        << QByteArray("text / plain (a comment) ; charset = us-ascii (another)")
        << QByteArray("text/plain") << QByteArray("us-ascii") << QByteArray() << QByteArray("x")
        << QString() << true;
    QTest::newRow("escaped quote in quoted value")
        << QByteArray("application/x; name=\"a \\\"b\\\" c\"") << QByteArray("application/x")
        << QByteArray() << QByteArray() << QByteArray("name") << QStringLiteral("a \"b\" c")
        << true;
    // Inside the open quote the semicolon is text, so the rest of the header goes into the name.
    QTest::newRow("unclosed quote runs to the end")
        << QByteArray("application/x; name=\"open; still") << QByteArray("application/x")
        << QByteArray() << QByteArray() << QByteArray("name") << QStringLiteral("open; still")
        << true;
    QTest::newRow("first of a name given twice")
        << QByteArray("text/plain; charset=utf-8; charset=latin1") << QByteArray("text/plain")
        << QByteArray("utf-8") << QByteArray() << QByteArray("charset") << QStringLiteral("utf-8")
        << true;
    // Sections are joined by their number, not by their place: title*0 gives "abc" and title*1
    // gives "def", although they are written the other way round.
    QTest::newRow("continuations out of order")
        << QByteArray("application/x; title*1=\"def\"; title*0=\"abc\"")
        << QByteArray("application/x") << QByteArray() << QByteArray() << QByteArray("title")
        << QStringLiteral("abcdef") << true;
    // The value has the form charset'language'text; the language is dropped, %20 becomes a blank
    // and %2A an asterisk.
    QTest::newRow("RFC 2231 with language")
        << QByteArray("application/x; title*=us-ascii'en-us'This%20is%20%2A%2Aboring%2A%2A")
        << QByteArray("application/x") << QByteArray() << QByteArray() << QByteArray("title")
        << QStringLiteral("This is **boring**") << true;
    // Without the two apostrophes the whole value is text. The 50 stays, %25 becomes a percent
    // sign and %zz is not hex and stays, which gives 50%%zz.
    QTest::newRow("RFC 2231 without charset, bad escape kept")
        << QByteArray("application/x; title*=50%25%zz") << QByteArray("application/x")
        << QByteArray() << QByteArray() << QByteArray("title") << QStringLiteral("50%%zz") << true;
    // Each section holds a complete encoded word, and the two decoded pieces must meet without a
    // blank between them.
    QTest::newRow("encoded words split over continuations")
        << QByteArray(
               "application/x; name*0=\"=?utf-8?Q?Gr=C3=BC?=\"; name*1=\"=?utf-8?Q?=C3=9Fe?=\"")
        << QByteArray("application/x") << QByteArray() << QByteArray() << QByteArray("name")
        << QStringLiteral("Gr\u00fc\u00dfe") << true;
    // The final e is written as \x65 because a plain e after \x9f would be read as a further digit
    // of that escape.
    QTest::newRow("8-bit value") << QByteArray("application/x; name=\"Gr\xc3\xbc\xc3\x9f\x65\"")
                                 << QByteArray("application/x") << QByteArray() << QByteArray()
                                 << QByteArray("name") << QStringLiteral("Gr\u00fc\u00dfe") << true;
    // A name with no = after it gives an empty value, and the parameter that follows it must still
    // be read.
    QTest::newRow("parameter without value passed over")
        << QByteArray("text/plain; format; charset=koi8-r") << QByteArray("text/plain")
        << QByteArray("koi8-r") << QByteArray() << QByteArray("format") << QString() << true;
    // The parameters are read even though the type is not usable, so the charset is still utf-8.
    QTest::newRow("type without subtype")
        << QByteArray("text; charset=utf-8") << QByteArray("text/plain") << QByteArray("utf-8")
        << QByteArray() << QByteArray("x") << QString() << false;
    QTest::newRow("junk type") << QByteArray("te<xt/pl@in") << QByteArray("text/plain")
                               << QByteArray() << QByteArray() << QByteArray("x") << QString()
                               << false;
    QTest::newRow("empty") << QByteArray() << QByteArray("text/plain") << QByteArray()
                           << QByteArray() << QByteArray("x") << QString() << false;
}

void TestMimeParts::contentTypeHeader()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, mimeType);
    QFETCH(QByteArray, charset);
    QFETCH(QByteArray, boundary);
    QFETCH(QByteArray, parameterName);
    QFETCH(QString, parameter);
    QFETCH(bool, readable);

    Content content;
    content.setHead("Content-Type: " + value);
    content.parse();
    const auto *header = dynamic_cast<Headers::ContentType *>(content.headerByType("content-type"));
    QVERIFY(header);
    QCOMPARE(header->mimeType(), mimeType);
    QCOMPARE(header->charset(), charset);
    QCOMPARE(header->boundary(), boundary);
    QCOMPARE(header->parameter(parameterName), parameter);
    // The same lookup through the content instead of the header object must agree with it.
    QCOMPARE(content.contentTypeParameter(parameterName), parameter);
    QCOMPARE(content.charset(), charset);
    QCOMPARE(header->isEmpty(), !readable);
    // Reading the header must not rewrite it, even when the type in it was junk and a default was
    // reported.
    QCOMPARE(content.head(), "Content-Type: " + value);
}

void TestMimeParts::dispositionAndEncodingHeaders_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("disposition");
    QTest::addColumn<QString>("filename");
    QTest::addColumn<int>("encoding");

    // With neither header present, the encoding falls back to 7bit and there is no disposition.
    QTest::newRow("none") << QByteArray("Subject: x") << QByteArray() << QString()
                          << int(Encoding7Bit);
    QTest::newRow("attachment, base64")
        << QByteArray("Content-Disposition: ATTACHMENT; filename=a.txt\n"
                      "Content-Transfer-Encoding: Base64")
        << QByteArray("attachment") << QStringLiteral("a.txt") << int(EncodingBase64);
    QTest::newRow("inline, quoted-printable with comment")
        << QByteArray("Content-Disposition: inline\n"
                      "Content-Transfer-Encoding: quoted-printable (for the umlauts)")
        << QByteArray("inline") << QString() << int(EncodingQuotedPrintable);
    // A disposition that isn't known is reported as attachment, not by its own name.
    QTest::newRow("unknown disposition is an attachment, binary")
        << QByteArray("Content-Disposition: x-stored; filename=b\n"
                      "Content-Transfer-Encoding: binary")
        << QByteArray("attachment") << QStringLiteral("b") << int(EncodingBinary);
    // The value starts with a semicolon, so the disposition stays empty while the file name is
    // still read.
    QTest::newRow("parameters only, 8bit")
        << QByteArray("Content-Disposition: ; filename=\"c d\"\nContent-Transfer-Encoding: 8BIT")
        << QByteArray() << QStringLiteral("c d") << int(Encoding8Bit);
    QTest::newRow("unknown encoding") << QByteArray("Content-Transfer-Encoding: x-uuencode")
                                      << QByteArray() << QString() << int(EncodingUnknown);
}

void TestMimeParts::dispositionAndEncodingHeaders()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, disposition);
    QFETCH(QString, filename);
    QFETCH(int, encoding);

    Content content;
    content.setHead(head);
    content.parse();
    // Rows without this header get a null pointer, which the cast passes on, and the comparisons
    // below then use empty values. A header object of the wrong class would also become null and
    // fail the rows that expect a value.
    const auto *dispositionHeader
        = dynamic_cast<Headers::ContentDisposition *>(content.headerByType("Content-Disposition"));
    QCOMPARE(dispositionHeader ? dispositionHeader->disposition() : QByteArray(), disposition);
    QCOMPARE(dispositionHeader ? dispositionHeader->filename() : QString(), filename);
    QCOMPARE(int(content.transferEncoding()), encoding);
    const Headers::Base *encodingHeader = content.headerByType("Content-Transfer-Encoding");
    // The row without an encoding header is recognised by its head starting with Subject. A new
    // row must keep to this: start with Subject exactly when it has no Content-Transfer-Encoding.
    QCOMPARE(encodingHeader == nullptr, head.startsWith("Subject"));
    if (encodingHeader)
        QVERIFY(dynamic_cast<const Headers::ContentTransferEncoding *>(encodingHeader));
}

void TestMimeParts::nestingIsBounded_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("container");

    // 150 levels is well past the limit of 100, so both kinds of nesting have to be cut short.
    QTest::newRow("multiparts") << nestedMultiparts(150) << QByteArray("multipart/mixed");
    QTest::newRow("messages") << nestedMessages(150) << QByteArray("message/rfc822");
}

// Past 100 levels the rest is one opaque part; the levels above it are read as usual.
void TestMimeParts::nestingIsBounded()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, container);

    Message message;
    message.setContent(text);
    message.parse();
    const Content *content = &message;
    int depth = 0;
    // Goes down one level per step, through the encapsulated message or else the first part, and
    // ends at the first content of another type. One loop thus serves both rows.
    while (content->mimeType() == container) {
        const Content *next = content->encapsulatedMessage();
        if (!next && !content->parts().isEmpty())
            next = content->parts().first();
        QVERIFY(next);
        content = next;
        ++depth;
    }
    // The message itself is counted at depth 0, so the containers are at depths 0 to 99 and the
    // opaque part is at 100.
    QCOMPARE(depth, 100);
    QCOMPARE(content->mimeType(), QByteArray("application/octet-stream"));
    QVERIFY(content->parts().isEmpty());
    QVERIFY(!content->encapsulatedMessage());
    QVERIFY(content->isAttachment());
    // These are the endings of the two generated texts, so the opaque part must reach to the last
    // byte of the input.
    QVERIFY(content->decodedBody().endsWith("text\n")
            || content->decodedBody().endsWith("deepest\n"));
    QCOMPARE(message.attachments().size(), 1);
    verifySlicesRoundTrip(message);
    QCOMPARE(message.encodedContent(), text);
}

// Past 10 000 parts in one message the rest of the body is one opaque part.
void TestMimeParts::partCountIsBounded()
{
    QByteArray text = "Content-Type: multipart/mixed; boundary=p\n\n";
    // Each part has an empty head: the blank line comes straight after the delimiter.
    for (int i = 0; i < 10050; ++i)
        text += "--p\n\npart " + QByteArray::number(i) + '\n';
    text += "--p--\nepilogue\n";

    Message message;
    message.setContent(text);
    message.parse();
    const QList<Content *> parts = message.parts();
    // 10,000 parts read as usual, numbered 0 to 9999 in their text, and one more for the rest.
    QCOMPARE(parts.size(), 10001);
    QCOMPARE(parts.at(9999)->bodyText(), QStringLiteral("part 9999"));
    Content *rest = parts.last();
    QCOMPARE(rest->mimeType(), QByteArray("application/octet-stream"));
    // The rest starts right after the delimiter line of part 10000, with the blank line that would
    // have ended its head. Later delimiters, the close delimiter and the epilogue are plain
    // content here.
    QVERIFY(rest->decodedBody().startsWith("\npart 10000\n--p\n"));
    QVERIFY(rest->decodedBody().endsWith("--p--\nepilogue\n"));
    QCOMPARE(message.mainTextPart(), parts.first());
    QCOMPARE(message.attachments(), QList<Content *> {rest});
    QCOMPARE(message.encodedContent(), text);
}

// Encoded messages nested in each other each decode the next; what they may decode together is
// bounded by the size of the message, but a forwarded encoded message is always read.
void TestMimeParts::decodedMessagesAreBounded()
{
    // Neither this text nor the heads added around it contain an equals sign, so quoted-printable
    // decoding leaves them as they are. That is why each level can be wrapped without encoding it
    // first.
    QByteArray nested = "Subject: innermost\n\n" + QByteArray(200 * 1024, 'z') + '\n';
    // Decoding all 50 levels would produce about 50 times 200 KiB, close to 10 MB, from a message
    // of little more than 200 KiB.
    for (int level = 0; level < 50; ++level) {
        nested = "Subject: level " + QByteArray::number(level)
            + "\nContent-Type: message/rfc822\nContent-Transfer-Encoding: quoted-printable\n\n"
            + nested;
    }

    Message message;
    message.setContent(nested);
    message.parse();
    const Content *content = &message;
    int levels = 0;
    while (const Message *inner = content->encapsulatedMessage()) {
        content = inner;
        ++levels;
    }
    // Asks for a range instead of an exact number, so the budget may be tuned: some nesting must
    // be read, but not all of it. A failure prints the number of levels reached.
    QVERIFY2(levels >= 4 && levels < 50, QByteArray::number(levels).constData());
    // The content where reading stopped keeps its message type and has no inner message, yet its
    // body can still be decoded when asked for.
    QCOMPARE(content->mimeType(), QByteArray("message/rfc822"));
    QVERIFY(content->decodedBody().endsWith("zzz\n"));
    QCOMPARE(message.encodedContent(), nested);

    Message forwarded;
    forwarded.setContent(fixture(QStringLiteral("rfc822-base64.eml")));
    forwarded.parse();
    QVERIFY(forwarded.parts().at(1)->encapsulatedMessage());
}

void TestMimeParts::partsFollowTheBody()
{
    Message message;
    message.setContent("Content-Type: multipart/mixed; boundary=x\n\n--x\n\none\n--x--\n");
    message.parse();
    QCOMPARE(message.parts().size(), 1);
    // No parse() follows, because the header is unchanged; parts() alone has to notice the new
    // body. The list is fetched again, as the earlier one described the old body.
    message.setBody("--x\n\none\n--x\n\ntwo\n--x--\n");
    const QList<Content *> parts = message.parts();
    QCOMPARE(parts.size(), 2);
    QCOMPARE(parts.at(1)->bodyText(), QStringLiteral("two"));
    message.setContent("Subject: no longer multipart\n\ntext\n");
    message.parse();
    QVERIFY(message.parts().isEmpty());
    // Once the message is plain text, it is its own main text.
    QCOMPARE(message.mainTextPart(), &message);
}

// A part read from its message's body and then given a body of its own splits that one.
void TestMimeParts::partGivenABodyReadsItsOwnParts()
{
    Message message;
    message.setContent("Content-Type: multipart/mixed; boundary=x\n\n--x\n\none\n--x--\n");
    message.parse();
    Content *part = message.parts().at(0);
    // The new head is parsed before the body is set, so that boundary y is known when the parts
    // are asked for.
    part->setHead("Content-Type: multipart/mixed; boundary=y");
    part->parse();
    part->setBody("--y\n\ninner\n--y--\n");
    const QList<Content *> inner = part->parts();
    QCOMPARE(inner.size(), 1);
    QCOMPARE(inner.at(0)->decodedBody(), QByteArray("inner"));
    // The message still gives the bytes it was read from; a new head and body set on a part are
    // not written back into it.
    QCOMPARE(message.encodedContent(),
             QByteArray("Content-Type: multipart/mixed; boundary=x\n\n--x\n\none\n--x--\n"));
}

// Parts read their bytes from the message's body; what they give must not depend on it.
void TestMimeParts::partBytesOutliveTheMessage()
{
    // Declared outside the block below, so that these copies are compared after the message and
    // its parts are destroyed. A byte array that merely pointed into the message's body would then
    // refer to freed memory.
    QByteArray messageHead;
    QByteArray partHead;
    QByteArray body;
    QByteArray decoded;
    QByteArray encoded;
    QByteArray innerBody;
    {
        Message message;
        message.setContent(fixture(QStringLiteral("rfc822-in-multipart.eml")));
        message.parse();
        const Content *text = message.parts().at(0);
        messageHead = message.head();
        partHead = text->head();
        body = text->body();
        decoded = text->decodedBody();
        encoded = text->encodedContent();
        // Taken from two levels down, so that bytes of an encapsulated message are covered as
        // well.
        innerBody = message.parts().at(1)->encapsulatedMessage()->body();
    }
    QVERIFY(messageHead.contains("Content-Type: multipart/mixed"));
    QCOMPARE(partHead, QByteArray("Content-Type: text/plain"));
    QCOMPARE(body, QByteArray("See the message below."));
    QCOMPARE(decoded, body);
    QCOMPARE(encoded, QByteArray("Content-Type: text/plain\n\nSee the message below."));
    QVERIFY(innerBody.startsWith("--fw2\nContent-Type: text/plain\n"));
}

// mbox-tool's listing parses a header block without a body: nothing below it is made.
void TestMimeParts::headerBlockAloneHasNoParts()
{
    const QByteArray head = "Subject: x\nContent-Type: multipart/mixed; boundary=q\n";
    Message message;
    // Sets the head alone, where the other tests give the content as a whole, so there is no body
    // to split.
    message.setHead(head);
    message.parse();
    QVERIFY(message.isMultipart());
    QVERIFY(message.parts().isEmpty());
    // The header makes this a multipart although it has no parts, and such a message is not its
    // own main text, as one read as plain text would be.
    QVERIFY(!message.mainTextPart());
    QCOMPARE(message.head(), head);
}

// Runs the tests without creating an application object, so a test added here can't rely on one or
// on its event loop. The moc file is included below because the Q_OBJECT class is declared in a
// source file and not in a header.
QTEST_APPLESS_MAIN(TestMimeParts)

#include "tst_mimeparts.moc"
