/*
 * Checks the decoders for base64 and quoted-printable, above all with damaged or unusual input.
 * The table tests pair encoded bytes with the exact bytes expected, and the tests named after
 * every byte encode all 256 values and decode them again. Broken input isn't reported as an error
 * in these rows: base64 skips what it can't use, while quoted-printable leaves malformed escapes
 * as they stand.
 */
#include "transferdecoding_p.h"

#include <QTest>

using namespace Vellum;

class TestTransferDecoding : public QObject
{
    Q_OBJECT

private slots:
    void base64_data();
    void base64();
    void base64OfEveryByte_data();
    void base64OfEveryByte();
    void quotedPrintable_data();
    void quotedPrintable();
    void quotedPrintableOfEveryByte();
};

// Characters outside the base64 alphabet are skipped, groups of four are counted across line ends,
// and the first padding ends the data.
void TestTransferDecoding::base64_data()
{
    QTest::addColumn<QByteArray>("encoded");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("padded") << QByteArray("SGVsbG8=") << QByteArray("Hello");
    QTest::newRow("two pads") << QByteArray("SGk=") << QByteArray("Hi");
    QTest::newRow("whole groups") << QByteArray("SGVsbG8h") << QByteArray("Hello!");
    QTest::newRow("LF lines") << QByteArray("SGVs\nbG8g\nd29y\nbGQ=\n")
                              << QByteArray("Hello world");
    QTest::newRow("CR LF lines") << QByteArray("SGVs\r\nbG8g\r\nd29y\r\nbGQ=\r\n")
                                 << QByteArray("Hello world");
    QTest::newRow("group split over lines") << QByteArray("SG\nVsb\nG8=") << QByteArray("Hello");
    QTest::newRow("blanks and tabs") << QByteArray("  SGVs bG8 \t=\n") << QByteArray("Hello");
    // The characters - and _ belong to the URL-safe alphabet, but here they are junk like the
    // rest. What remains is SGVsbG8=.
    QTest::newRow("junk characters") << QByteArray("SG*Vs!bG\x80\xff-_8=") << QByteArray("Hello");
    // The length is given because QByteArray would otherwise stop at the NUL.
    QTest::newRow("NUL bytes among the text") << QByteArray("SGVs\0bG8=", 9) << QByteArray("Hello");
    // Three characters left at the end carry two whole bytes, so SGk gives "Hi" even without
    // padding.
    QTest::newRow("unpadded, two left") << QByteArray("SGVsbG8h\nSGk") << QByteArray("Hello!Hi");
    QTest::newRow("unpadded, three left") << QByteArray("SGVsbG8") << QByteArray("Hello");
    // One character carries only six bits, too few for a byte, so the final S gives nothing.
    QTest::newRow("unpadded, one left is no byte")
        << QByteArray("SGVsbG8hS") << QByteArray("Hello!");
    QTest::newRow("padding split over lines") << QByteArray("SGk=\n=\n") << QByteArray("Hi");
    // The second line would decode to "world" if reading went on after the padding.
    QTest::newRow("text after the padding is not read")
        << QByteArray("SGk=\nd29ybGQ=\n") << QByteArray("Hi");
    QTest::newRow("second run of padding")
        << QByteArray("SGVsbG8=\n==\nd29ybGQ=") << QByteArray("Hello");
    QTest::newRow("padding after a whole group")
        << QByteArray("SGVsbG8h====") << QByteArray("Hello!");
    QTest::newRow("padding after one character")
        << QByteArray("SGVsbG8hS===") << QByteArray("Hello!");
    QTest::newRow("only junk") << QByteArray("*** \n\t!") << QByteArray();
    QTest::newRow("only padding") << QByteArray("====") << QByteArray();
    // 3000 bytes make 4000 characters without a line end, far above the 998 that mail allows in a
    // line.
    QTest::newRow("one line past 998 bytes")
        << QByteArray(QByteArray(3000, 'x').toBase64()) << QByteArray(3000, 'x');
    // The signature is full of letters from the base64 alphabet; only stopping at the padding
    // keeps them out of the data.
    QTest::newRow("signature after the data")
        << QByteArray("SGk=\n-- \nsent from a phone\n") << QByteArray("Hi");
}

void TestTransferDecoding::base64()
{
    QFETCH(QByteArray, encoded);
    QFETCH(QByteArray, expected);

    QCOMPARE(TransferDecoding::fromBase64(encoded), expected);
}

// 256 bytes leave one byte for the last group, 257 leave two and 258 none; the sizes from 3000 on
// repeat this over more lines.
void TestTransferDecoding::base64OfEveryByte_data()
{
    QTest::addColumn<int>("size");

    // Every remainder of three, so that each kind of last group is met.
    for (int size : {256, 257, 258, 3000, 3001, 3002})
        QTest::addRow("%d bytes", size) << size;
}

void TestTransferDecoding::base64OfEveryByte()
{
    QFETCH(int, size);

    QByteArray bytes(size, Qt::Uninitialized);
    // As 7 is odd, i * 7 takes each byte value once in 256 steps. Adding i / 256 shifts the next
    // block, which starts with 1 instead of 0.
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i * 7 + i / 256);
    const QByteArray oneLine = bytes.toBase64();
    QByteArray lines;
    // Lines of 76 characters, as in mail. 256 bytes give 344 characters, so four full lines and
    // one of 40.
    for (qsizetype at = 0; at < oneLine.size(); at += 76)
        lines += oneLine.mid(at, 76) + "\r\n";

    QCOMPARE(TransferDecoding::fromBase64(lines), bytes);
    // Without padding, 256 bytes leave two characters at the end and 257 leave three, and both
    // must still give their bytes.
    QCOMPARE(TransferDecoding::fromBase64(bytes.toBase64(QByteArray::OmitTrailingEquals)), bytes);
}

// Blanks at the end of a line are dropped, a soft break joins two lines, and an = that starts
// neither an escape nor a soft break is kept.
void TestTransferDecoding::quotedPrintable_data()
{
    QTest::addColumn<QByteArray>("encoded");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("plain") << QByteArray("Hello world\n") << QByteArray("Hello world\n");
    QTest::newRow("upper-case hex")
        << QByteArray("caf=C3=A9 =3D\n") << QByteArray("caf\xc3\xa9 =\n");
    QTest::newRow("lower-case hex")
        << QByteArray("caf=c3=a9 =3d\n") << QByteArray("caf\xc3\xa9 =\n");
    QTest::newRow("soft break LF") << QByteArray("long li=\nne\n") << QByteArray("long line\n");
    QTest::newRow("soft break CR LF")
        << QByteArray("long li=\r\nne\r\n") << QByteArray("long line\r\n");
    // Blanks between the = and the line end don't stop it from being a soft break; with text after
    // them, as in "a = b" below, it is a plain =.
    QTest::newRow("soft break with blanks after it")
        << QByteArray("long li= \t\nne\n") << QByteArray("long line\n");
    // This blank isn't at the end of a line once the lines are joined, so it stays.
    QTest::newRow("blank before a soft break kept")
        << QByteArray("two =\nwords") << QByteArray("two words");
    QTest::newRow("soft break at the end")
        << QByteArray("no line end=") << QByteArray("no line end");
    // The = that comes from =3D is finished text and must not be read again as the start of an
    // escape.
    QTest::newRow("soft break after an escape") << QByteArray("a=3D=\nb") << QByteArray("a=b");
    QTest::newRow("trailing blanks dropped")
        << QByteArray("one  \ntwo\t\nthree \t \r\nend ") << QByteArray("one\ntwo\nthree\r\nend");
    QTest::newRow("line of blanks") << QByteArray("a\n   \nb\n") << QByteArray("a\n\nb\n");
    // Only blanks written as such are dropped, so trimming has to happen before the escapes are
    // decoded or tell the two apart.
    QTest::newRow("encoded trailing blank kept")
        << QByteArray("end=20\nend=09\n") << QByteArray("end \nend\t\n");
    QTest::newRow("malformed: not hex")
        << QByteArray("a=G1b=\xc3\xa9\n") << QByteArray("a=G1b=\xc3\xa9\n");
    // The line end after the single digit must survive, and the second escape breaks off at the
    // end of the input.
    QTest::newRow("malformed: one hex digit") << QByteArray("a=4\nb=A") << QByteArray("a=4\nb=A");
    // The first = has no hex digits after it and stays, then =41 is still decoded to "A".
    QTest::newRow("malformed: two '='") << QByteArray("a==41\n") << QByteArray("a=A\n");
    QTest::newRow("malformed: '=' before a blank")
        << QByteArray("a = b\n") << QByteArray("a = b\n");
    QTest::newRow("'=' then soft break") << QByteArray("a==\nb") << QByteArray("a=b");
    QTest::newRow("lone CR kept") << QByteArray("a\rb\n") << QByteArray("a\rb\n");
    // The e is written as \x65 because a plain e would be taken as a further hex digit of \xdf.
    QTest::newRow("8-bit bytes as they stand")
        << QByteArray("Gr\xfc\xdf\x65\n") << QByteArray("Gr\xfc\xdf\x65\n");
    // Both lengths are given so that the NUL bytes count: seven bytes in, five out, as =00 becomes
    // one.
    QTest::newRow("NUL bytes") << QByteArray("a\0b=00c", 7) << QByteArray("a\0b\0c", 5);
    QTest::newRow("line past 998 bytes")
        << QByteArray(QByteArray(2000, 'a') + "=3D" + QByteArray(2000, 'b') + "  \n")
        << QByteArray(QByteArray(2000, 'a') + "=" + QByteArray(2000, 'b') + "\n");
    // Of the four line ends only the third belongs to a soft break, so three remain.
    QTest::newRow("blank lines kept") << QByteArray("\n\n=\n\n") << QByteArray("\n\n\n");
}

void TestTransferDecoding::quotedPrintable()
{
    QFETCH(QByteArray, encoded);
    QFETCH(QByteArray, expected);

    QCOMPARE(TransferDecoding::fromQuotedPrintable(encoded), expected);
}

void TestTransferDecoding::quotedPrintableOfEveryByte()
{
    QByteArray bytes;
    QByteArray encoded;
    for (int i = 0; i < 256; ++i) {
        bytes += char(i);
        // Padded to two digits, since a single one would be malformed: 10 becomes =0A.
        encoded += QByteArray("=") + QByteArray::number(i, 16).rightJustified(2, '0').toUpper();
        // A soft break after each 20 escapes, that is 60 characters; it must add nothing to the
        // result.
        if (i % 20 == 19)
            encoded += "=\n";
    }
    QCOMPARE(TransferDecoding::fromQuotedPrintable(encoded), bytes);
}

// Starts the tests without an application object, as they only call functions on byte arrays.
QTEST_APPLESS_MAIN(TestTransferDecoding)
#include "tst_transferdecoding.moc"
