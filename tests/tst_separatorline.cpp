/*
 * Checks the library's separator line test against a regular expression that states the same rule.
 * Both ways in are covered: isSeparatorLine, which gets the whole line at once, and
 * SeparatorLineTest, which is fed pieces and asked for its verdict at the end. A table of fixed
 * lines serves both, and its expected verdicts are checked against the pattern too. Loops over
 * byte values and seeded random lines then take their expected verdict from the pattern alone.
 */
#include "separatorline_p.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

namespace {

// What the separator test stands for.
const QRegularExpression separatorPattern(QStringLiteral("^From .*[0-9][0-9]:[0-9][0-9]"));

bool matchesPattern(const QByteArray &line)
{
    // Latin-1 turns each byte into one character, so bytes that are not valid UTF-8 still reach
    // the pattern one by one. The dot does not match a line feed, so a time after one does not
    // count.
    return separatorPattern.match(QString::fromLatin1(line)).hasMatch();
}

// The verdict of the test that is fed the line in pieces of pieceSize bytes.
bool judgedInPieces(const QByteArray &line, qsizetype pieceSize)
{
    Quillon::SeparatorLineTest test;
    // The last piece may be shorter: "From a 10:20" in pieces of 5 is fed as "From ", "a 10:" and
    // "20". An empty line feeds nothing, and pieceSize must be positive for the loop to advance.
    for (qsizetype at = 0; at < line.size(); at += pieceSize)
        test.feed(QByteArrayView(line).sliced(at, qMin(pieceSize, line.size() - at)));
    return test.isSeparatorLine();
}

} // namespace

class tst_SeparatorLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void separatorLines_data();
    void separatorLines();
    void everyByteBeforeTheTime();
    void generatedLinesMatchThePattern();
    // The same rows, so that a line added to the table is tested both whole and in pieces.
    void linesFedInPieces_data() { separatorLines_data(); }
    void linesFedInPieces();
    void generatedLinesFedInPieces();
};

void tst_SeparatorLine::separatorLines_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("separator");

    // The size is given because QByteArray would otherwise end the text at its first NUL.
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
    // 0xB2 is a superscript two in Latin-1; only the ASCII digits count.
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

    // The table itself is checked against the pattern the test stands for.
    QCOMPARE(matchesPattern(line), separator);
}

void tst_SeparatorLine::everyByteBeforeTheTime()
{
    for (int byte = 0; byte < 256; ++byte) {
        // The byte can complete a time itself: '1' before "1:20" gives "From x11:20", which
        // matches. So the pattern decides, not a fixed verdict.
        for (const char *time : {"10:20", "1:20", "10:2"}) {
            const QByteArray line = QByteArray("From x") + char(byte) + time + '\n';
            QCOMPARE(Quillon::isSeparatorLine(line), matchesPattern(line));
            // Here the byte stands where the hour's second digit belongs, so only '0' to '9' make
            // a separator line.
            const QByteArray digits = QByteArray("From 1") + char(byte) + ":20\n";
            QCOMPARE(Quillon::isSeparatorLine(digits), matchesPattern(digits));
        }
    }
}

void tst_SeparatorLine::generatedLinesMatchThePattern()
{
    // Fragments of times and bytes that break them, so that many lines nearly match. "1", "23",
    // ":" and "23" join to "From 123:23", a match by its 23:23.
    static const QByteArray pieces[]
        = {"From ", "1", "23", ":", "\n", "\r", " ", "x", "\xb2", QByteArray(1, '\0')};
    // A fixed seed gives the same lines in each run, so a failure can be repeated.
    QRandomGenerator random(1218);
    for (int i = 0; i < 50000; ++i) {
        QByteArray line = "From ";
        const int count = random.bounded(0, 12);
        for (int j = 0; j < count; ++j)
            line += pieces[random.bounded(int(std::size(pieces)))];
        QCOMPARE(Quillon::isSeparatorLine(line), matchesPattern(line));
    }
}

// Every split of the line, a time cut anywhere among them, gives the verdict of the whole line.
void tst_SeparatorLine::linesFedInPieces()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, separator);

    // The last size feeds the line whole. A failure reports the piece size that caused it.
    for (qsizetype pieceSize = 1; pieceSize <= line.size(); ++pieceSize)
        QVERIFY2(judgedInPieces(line, pieceSize) == separator,
                 qPrintable(QString::number(pieceSize)));
}

void tst_SeparatorLine::generatedLinesFedInPieces()
{
    static const QByteArray pieces[] = {"1", "23", ":", ":4", "\n", " ", "x"};
    QRandomGenerator random(2026);
    for (int i = 0; i < 20000; ++i) {
        // About one line in eight starts in lower case and must be refused, whatever follows.
        QByteArray line = random.bounded(8) == 0 ? "from " : "From ";
        const int count = random.bounded(0, 16);
        for (int j = 0; j < count; ++j)
            line += pieces[random.bounded(int(std::size(pieces)))];
        // Sizes run from 1 to 7, as the upper bound is excluded, so cuts fall inside both the
        // prefix and the times.
        const qsizetype pieceSize = random.bounded(1, 8);
        QCOMPARE(judgedInPieces(line, pieceSize), matchesPattern(line));
    }
}

QTEST_APPLESS_MAIN(tst_SeparatorLine)

#include "tst_separatorline.moc"
