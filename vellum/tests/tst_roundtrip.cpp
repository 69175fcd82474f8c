/*
 * Checks that parsing a message file and encoding it again gives back its bytes, with CR LF turned
 * into LF. One table of sample files feeds all four tests, so a new row must hold for each of
 * them. The tests load the file, hand its bytes to setContent(), call parse() and only then ask
 * for headers or for the encoded form. Three of them compare whole messages, while parsedHeaders()
 * compares the first sender, the subject and the date with the values in the table.
 */
#include <vellum/message.h>

#include <QFile>
#include <QTest>

using Vellum::Headers::DontCreate;

class TestRoundTrip : public QObject
{
    Q_OBJECT

private slots:
    // QTest finds the rows for a test through the slot with the same name plus _data, so renaming
    // one of the two means renaming the other.
    void unchangedMessageGivesItsBytes_data() { addMessageTable(); }
    void unchangedMessageGivesItsBytes();
    void crlfEncodingOfParsedMessage_data() { addMessageTable(); }
    void crlfEncodingOfParsedMessage();
    void accessorsChangeNothing_data() { addMessageTable(); }
    void accessorsChangeNothing();
    void parsedHeaders_data() { addMessageTable(); }
    void parsedHeaders();

private:
    static void addMessageTable();
};

// A file that can't be opened gives an empty array; unchangedMessageGivesItsBytes() turns that
// into a failure, so a missing sample doesn't pass there as an empty message.
static QByteArray fixture(const QString &name)
{
    // VELLUM_TEST_DATA_DIR has to be a string literal, because the compiler joins it to the "/"
    // next to it.
    QFile file(QStringLiteral(VELLUM_TEST_DATA_DIR "/") + name);
    // Opened without QIODevice::Text, which could translate line ends while reading and so hide
    // the very differences under test.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// An invalid dateUtc marks a row whose message has no usable date. An empty subject still asks for
// a Subject header, only one without text.
void TestRoundTrip::addMessageTable()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("firstFrom");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QDateTime>("dateUtc");

    const auto utc = [](int y, int mo, int d, int h, int mi, int s) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
    };
    QTest::newRow("plain") << QStringLiteral("plain.eml") << QByteArray("alice@example.org")
                           << QStringLiteral("Lunch on Friday?") << utc(2024, 1, 1, 23, 30, 0);
    QTest::newRow("multipart with attachment")
        << QStringLiteral("multipart.eml") << QByteArray("carol@example.com")
        << QStringLiteral("Quarterly report \u2013 Q3") << utc(2019, 10, 7, 23, 5, 11);
    QTest::newRow("CR LF") << QStringLiteral("crlf.eml") << QByteArray("grace@example.org")
                           << QStringLiteral("Windows line ends") << utc(2008, 3, 5, 13, 7, 0);
    // The expected subject keeps a blank and a tab side by side, so unfolding may not squeeze
    // white space into a single blank.
    QTest::newRow("folded headers")
        << QStringLiteral("folded.eml") << QByteArray("ivan@example.org")
        << QStringLiteral(
               "A subject that goes on and on and is folded over several lines \tof text")
        << utc(1969, 2, 14, 3, 2, 54);
    QTest::newRow("8-bit headers")
        << QStringLiteral("eightbit.eml") << QByteArray("joerg@example.de")
        << QStringLiteral("Gr\u00fc\u00dfe aus M\u00fcnchen \u00ff\u00fe")
        << utc(1997, 11, 21, 15, 55, 6);
    QTest::newRow("odd lines") << QStringLiteral("odd.eml") << QByteArray("peggy@example.org")
                               << QString() << QDateTime();
    QTest::newRow("header only") << QStringLiteral("headeronly.eml")
                                 << QByteArray("trent@example.org")
                                 << QStringLiteral("no body at all") << QDateTime();
    QTest::newRow("lone CR line ends")
        << QStringLiteral("cronly.eml") << QByteArray("mac@example.org")
        << QStringLiteral("Old Mac line ends") << utc(1996, 1, 5, 18, 20, 30);
    // A CR inside a line that ends in LF is text, not a line end, so the subject keeps it.
    QTest::newRow("LF line ends with lone CRs inside")
        << QStringLiteral("mixedends.eml") << QByteArray("mixed@example.org")
        << QStringLiteral("Mixed\rline ends") << utc(1996, 1, 6, 11, 0, 0);
    QTest::newRow("text straight after the header")
        << QStringLiteral("runon.eml") << QByteArray("rene@example.org")
        << QStringLiteral("caf\u00e9") << utc(2001, 3, 3, 9, 0, 0);
}

void TestRoundTrip::unchangedMessageGivesItsBytes()
{
    QFETCH(QString, file);
    const QByteArray bytes = fixture(file);
    QVERIFY(!bytes.isEmpty());

    Vellum::Message message;
    // The bytes go in as they are in the file, CR LF included, while the other tests convert to LF
    // first.
    message.setContent(bytes);
    message.parse();
    QCOMPARE(message.encodedContent(Vellum::NewlineLF), Vellum::CRLFtoLF(bytes));
    // Without an argument the result must be the same LF form.
    QCOMPARE(message.encodedContent(), Vellum::CRLFtoLF(bytes));
}

void TestRoundTrip::crlfEncodingOfParsedMessage()
{
    QFETCH(QString, file);
    const QByteArray lfBytes = Vellum::CRLFtoLF(fixture(file));

    Vellum::Message message;
    message.setContent(lfBytes);
    message.parse();
    const QByteArray crlf = message.encodedContent(Vellum::NewlineCRLF);
    // Equal counts mean that no LF stands without a CR before it. The way back to LF then shows
    // that nothing else was added or lost.
    QCOMPARE(crlf.count('\n'), crlf.count("\r\n"));
    QCOMPARE(Vellum::CRLFtoLF(crlf), lfBytes);
}

void TestRoundTrip::accessorsChangeNothing()
{
    QFETCH(QString, file);
    const QByteArray lfBytes = Vellum::CRLFtoLF(fixture(file));

    Vellum::Message message;
    message.setContent(lfBytes);
    message.parse();
    // A second parse() must leave the message as the first one made it.
    message.parse();
    // Asking with Create adds empty headers where there were none; they are not written.
    QVERIFY(message.from());
    QVERIFY(message.to());
    QVERIFY(message.cc());
    QVERIFY(message.subject());
    QVERIFY(message.messageID());
    QVERIFY(message.date());
    QCOMPARE(message.encodedContent(), lfBytes);
}

void TestRoundTrip::parsedHeaders()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, firstFrom);
    QFETCH(QString, subject);
    QFETCH(QDateTime, dateUtc);

    Vellum::Message message;
    message.setContent(Vellum::CRLFtoLF(fixture(file)));
    message.parse();
    // DontCreate matters here: a header made on demand would hide that the message has none.
    Vellum::Headers::From *from = message.from(DontCreate);
    QVERIFY(from);
    QVERIFY(!from->addresses().isEmpty());
    QCOMPARE(from->addresses().first(), firstFrom);
    Vellum::Headers::Subject *subjectHeader = message.subject(DontCreate);
    QVERIFY(subjectHeader);
    QCOMPARE(subjectHeader->text(), subject);
    Vellum::Headers::Date *date = message.date(DontCreate);
    if (dateUtc.isValid()) {
        QVERIFY(date);
        QVERIFY(!date->isEmpty());
        // The row is in UTC, so the header's time is converted before the comparison; its own zone
        // offset isn't checked.
        QCOMPARE(date->dateTime().toUTC(), dateUtc);
    } else {
        // A missing Date header and one without a usable value both count as no date.
        QVERIFY(!date || date->isEmpty());
    }
}

QTEST_GUILESS_MAIN(TestRoundTrip)
#include "tst_roundtrip.moc"
