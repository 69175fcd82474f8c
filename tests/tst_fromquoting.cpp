/*
 * Checks the quoting and unquoting of "From " lines in three ways: fixed rows of input and
 * expected output, comparison with slower byte-by-byte forms, and quoting followed by unquoting.
 * Quoting returns a new or shared byte array, while unquoting rewrites a buffer in place and
 * returns its new length, so most unquoting checks go through a small wrapper that trims the
 * array. The random checks use fixed seeds, so a failing text turns up again on the next run.
 */
#include "fromquoting_p.h"
#include "quotingreference.h"

#include <QRandomGenerator>
#include <QTest>

using namespace Quillon;

namespace {

// Takes the text by value because the unquoting writes into the buffer: data() detaches the copy,
// and the caller's array stays as it was for later comparisons.
QByteArray unquoted(QByteArray text)
{
    const std::size_t length = unquoteFromLines(text.data(), std::size_t(text.size()));
    // The array still has its old size after the call, so the bytes past the returned length must
    // be cut off here.
    return text.left(qsizetype(length));
}

// Texts made of the pieces that matter to quoting, so that quoted lines,
// '>' runs and the limits at the end of the text all turn up often.
QByteArray randomText(QRandomGenerator &random)
{
    // The fragments can also join into a match: "F" followed by "rom " gives "From ", while "From"
    // followed by "x" gives a near miss.
    static const QByteArray pieces[] = {"From ", ">", "\n", "\r\n", "x", "From", "rom ", "F", " "};
    QByteArray text;
    // The upper bound is exclusive: 0 to 23 pieces, so the empty text occurs too.
    const int count = random.bounded(0, 24);
    for (int i = 0; i < count; ++i)
        text += pieces[random.bounded(int(std::size(pieces)))];
    return text;
}

} // namespace

class tst_FromQuoting : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs quote() once for each row that quote_data() adds; the names must match apart
    // from the _data suffix.
    void quote_data();
    void quote();
    void shortTextIsSharedNotCopied();
    void quoteAllocatesOnce();
    void unquote_data();
    void unquote();
    void unquoteMarksTheEndOfAShortenedText();
    void matchesByteByByteForms();
    void roundTrip();
};

void tst_FromQuoting::quote_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("first line never quoted")
        << QByteArray("From x\nFrom y\n") << QByteArray("From x\n>From y\n");
    QTest::newRow("line start") << QByteArray("a\nFrom x") << QByteArray("a\n>From x");
    QTest::newRow("one quote") << QByteArray("a\n>From x") << QByteArray("a\n>>From x");
    QTest::newRow("two quotes") << QByteArray("a\n>>From x") << QByteArray("a\n>>>From x");
    QTest::newRow("crlf") << QByteArray("a\r\nFrom x") << QByteArray("a\r\n>From x");
    // The space parts the '>' from "From ", so this line is no quoted one and gains nothing.
    QTest::newRow("space after quote") << QByteArray("a\n> From x") << QByteArray("a\n> From x");
    QTest::newRow("no space after From")
        << QByteArray("a\nFromage\n") << QByteArray("a\nFromage\n");
    QTest::newRow("nothing after From ") << QByteArray("a\nFrom ") << QByteArray("a\n>From ");
    QTest::newRow("quote run not at line start")
        << QByteArray(">From x\nb") << QByteArray(">From x\nb");
    QTest::newRow("after empty line")
        << QByteArray("x\n\nFrom here\n") << QByteArray("x\n\n>From here\n");
    // The '>' run ends at its line feed: the line of '>' alone stays, and the next line is judged
    // afresh.
    QTest::newRow("quote-only line before")
        << QByteArray("a\n>\nFrom xy") << QByteArray("a\n>\n>From xy");
    QTest::newRow("several lines") << QByteArray("a\nFrom 1\nb\nFrom 2\n>From 3\n")
                                   << QByteArray("a\n>From 1\nb\n>From 2\n>>From 3\n");
}

void tst_FromQuoting::quote()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, expected);
    QCOMPARE(quoteFromLines(text), expected);
}

void tst_FromQuoting::shortTextIsSharedNotCopied()
{
    // The shortest text that needs a quote is "\nFrom ", six bytes, so four and five bytes can
    // come back unchanged. Equal data pointers show that the result shares the input's buffer.
    for (const QByteArray &text : {QByteArray("From"), QByteArray("abcde")}) {
        const QByteArray result = quoteFromLines(text);
        QCOMPARE(result, text);
        QCOMPARE(result.constData(), text.constData());
    }
}

void tst_FromQuoting::quoteAllocatesOnce()
{
    // The densest quoting there is: a quoted line every six bytes.
    QByteArray text("x");
    for (int i = 0; i < 1000; ++i)
        text += "\nFrom ";
    text += "\nFrom x";
    const QByteArray result = quoteFromLines(text);
    QCOMPARE(result.count(">From "), 1001);
    // The text has 1 + 6000 + 7 = 6008 bytes and the result 7009. The limit is 6013 / 6 = 1002,
    // times 7, plus 1 = 7015, which leaves hardly any room for a buffer that grew in steps.
    QVERIFY(result.capacity() <= (text.size() + 5) / 6 * 7 + 1);
}

void tst_FromQuoting::unquote_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("expected");

    // One byte short of "\n>From ", the shortest text that can lose a quote.
    QTest::newRow("six bytes untouched") << QByteArray("\n>From") << QByteArray("\n>From");
    QTest::newRow("seven bytes") << QByteArray("\n>From ") << QByteArray("\nFrom ");
    QTest::newRow("each line loses one")
        << QByteArray("a\n>>From b\n>From c\n") << QByteArray("a\n>From b\nFrom c\n");
    QTest::newRow("lf") << QByteArray("a\n>From x\n") << QByteArray("a\nFrom x\n");
    QTest::newRow("crlf") << QByteArray("a\r\n>From x\n") << QByteArray("a\r\nFrom x\n");
    QTest::newRow("two quotes ending the text")
        << QByteArray("\n>>From ") << QByteArray("\n>From ");
    QTest::newRow("two quotes, a byte after From ")
        << QByteArray("\n>>From x") << QByteArray("\n>From x");
    QTest::newRow("line after quote-only line")
        << QByteArray("\n>\n>>From xyz") << QByteArray("\n>\n>From xyz");
    QTest::newRow("lines after quote-only lines")
        << QByteArray("a\n>\n>From x\n>>\n>From y\n") << QByteArray("a\n>\nFrom x\n>>\nFrom y\n");
    QTest::newRow("not at line start") << QByteArray(">From x\nabc") << QByteArray(">From x\nabc");
    QTest::newRow("no space") << QByteArray("a\n>Fromage\n") << QByteArray("a\n>Fromage\n");
    QTest::newRow("unquoted From stays") << QByteArray("a\nFrom x\n") << QByteArray("a\nFrom x\n");
}

void tst_FromQuoting::unquote()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, expected);
    QCOMPARE(unquoted(text), expected);
}

void tst_FromQuoting::unquoteMarksTheEndOfAShortenedText()
{
    QByteArray text("\n>From ");
    QCOMPARE(unquoteFromLines(text.data(), std::size_t(text.size())), std::size_t(6));
    // The array still counts seven bytes, so index 6 is valid; it held the final space before the
    // text moved down by one.
    QCOMPARE(text.at(6), '\0');

    QByteArray unchanged("\n>From");
    QCOMPARE(unquoteFromLines(unchanged.data(), std::size_t(unchanged.size())), std::size_t(6));
    QCOMPARE(unchanged, QByteArray("\n>From"));
}

void tst_FromQuoting::matchesByteByByteForms()
{
    QRandomGenerator random(20261218);
    for (int i = 0; i < 20000; ++i) {
        const QByteArray text = randomText(random);
        QCOMPARE(quoteFromLines(text), quoteByteByByte(text));
        // Unquoting gets the raw random text, not a quoted one, so it also meets bare "From "
        // lines that quoting would never leave after a line feed.
        QCOMPARE(unquoted(text), unquoteByteByByte(text));
    }
}

void tst_FromQuoting::roundTrip()
{
    // Quoting gives "a\n>From x\n>>From y\nz". The line already quoted must gain a '>' too, or
    // unquoting would strip the one it came with.
    QCOMPARE(unquoted(quoteFromLines("a\nFrom x\n>From y\nz")),
             QByteArray("a\nFrom x\n>From y\nz"));

    // Unquoting gives back every text that was quoted: lines after lines of
    // '>' alone and a "From " that ends the text included.
    QRandomGenerator random(42);
    for (int i = 0; i < 20000; ++i) {
        const QByteArray text = randomText(random);
        QCOMPARE(unquoted(quoteFromLines(text)), text);
    }
    QCOMPARE(unquoted(quoteFromLines("a\n>\nFrom x\n")), QByteArray("a\n>\nFrom x\n"));
    QCOMPARE(unquoted(quoteFromLines("a\n>From ")), QByteArray("a\n>From "));
}

QTEST_GUILESS_MAIN(tst_FromQuoting)
#include "tst_fromquoting.moc"
