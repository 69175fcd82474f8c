/*
 * Checks how bytes become text under the charset label that mail gives them, and which labels
 * count as known. The first table pairs bytes with a label and the exact text, covering label
 * spellings, single-byte and multi-byte charsets, supersets and broken input. The second holds
 * labels that say nothing useful, and its test runs the same byte samples under each of them to
 * show that the bytes then decide. The last table asks only whether a label is recognised.
 */
#include "charsets_p.h"

#include <QTest>

using namespace Vellum;

class TestCharsets : public QObject
{
    Q_OBJECT

private slots:
    void toText_data();
    void toText();
    void unknownCharset_data();
    void unknownCharset();
    void isKnown_data();
    void isKnown();
};

void TestCharsets::toText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("charset");
    QTest::addColumn<QString>("expected");

    const QString gruesse = QStringLiteral("Gr\u00fc\u00dfe");
    const QString konnichiwa = QStringLiteral("\u3053\u3093\u306b\u3061\u306f");

    // The final "e" is written as \x65 because a hex escape takes in all hex digits that follow: a
    // plain "e" after \x9f would become part of it.
    QTest::newRow("UTF-8") << QByteArray("Gr\xc3\xbc\xc3\x9f\x65") << QByteArray("utf-8")
                           << gruesse;
    QTest::newRow("utf8") << QByteArray("Gr\xc3\xbc\xc3\x9f\x65") << QByteArray("UTF8") << gruesse;
    // Blanks and quotes around the label are ignored, as is its case.
    QTest::newRow("quoted, blanks")
        << QByteArray("Gr\xc3\xbc\xc3\x9f\x65") << QByteArray(" \"UTF-8\" ") << gruesse;
    // FF never occurs in UTF-8, so it becomes one replacement character and decoding goes on with
    // "b". The literals are split so that "b" is not read as a hex digit of the escape.
    QTest::newRow("UTF-8, invalid byte") << QByteArray("a\xff"
                                                       "b")
                                         << QByteArray("utf-8")
                                         << QStringLiteral("a\ufffd"
                                                           "b");
    QTest::newRow("UTF-8, byte order mark dropped")
        << QByteArray("\xef\xbb\xbfhi") << QByteArray("utf-8") << QStringLiteral("hi");
    // The length is given on both sides, as otherwise the text would end at the NUL.
    QTest::newRow("NUL bytes kept")
        << QByteArray("a\0b", 3) << QByteArray("utf-8") << QString::fromLatin1("a\0b", 3);
    QTest::newRow("Latin-1") << QByteArray("Gr\xfc\xdf\x65") << QByteArray("ISO-8859-1") << gruesse;
    QTest::newRow("latin1") << QByteArray("Gr\xfc\xdf\x65") << QByteArray("latin1") << gruesse;
    QTest::newRow("iso8859-1") << QByteArray("Gr\xfc\xdf\x65") << QByteArray("iso8859-1")
                               << gruesse;
    QTest::newRow("iso_8859-1") << QByteArray("Gr\xfc\xdf\x65") << QByteArray("ISO_8859-1")
                                << gruesse;
    QTest::newRow("ISO-8859-2") << QByteArray("\xb1") << QByteArray("iso-8859-2")
                                << QStringLiteral("\u0105");
    QTest::newRow("ISO-8859-5") << QByteArray("\xb0\xd0") << QByteArray("iso-8859-5")
                                << QStringLiteral("\u0410\u0430");
    QTest::newRow("ISO-8859-7") << QByteArray("\xe1") << QByteArray("iso-8859-7")
                                << QStringLiteral("\u03b1");
    // A4 is the euro sign here but the currency sign in ISO-8859-1, so this row fails if the label
    // falls back to Latin-1. The 80 of the windows-1252 rows tells the two apart in the same way.
    QTest::newRow("ISO-8859-15") << QByteArray("\xa4") << QByteArray("ISO-8859-15")
                                 << QStringLiteral("\u20ac");
    QTest::newRow("windows-1252") << QByteArray("\x80") << QByteArray("windows-1252")
                                  << QStringLiteral("\u20ac");
    QTest::newRow("cp1252") << QByteArray("\x80") << QByteArray("cp1252")
                            << QStringLiteral("\u20ac");
    QTest::newRow("x-cp1252") << QByteArray("\x80") << QByteArray("x-cp1252")
                              << QStringLiteral("\u20ac");
    QTest::newRow("windows-1250") << QByteArray("\x8a") << QByteArray("Windows-1250")
                                  << QStringLiteral("\u0160");
    QTest::newRow("windows-1251") << QByteArray("\xc0") << QByteArray("windows-1251")
                                  << QStringLiteral("\u0410");
    QTest::newRow("win-1251") << QByteArray("\xc0") << QByteArray("win-1251")
                              << QStringLiteral("\u0410");
    // KOI8 places lower case before upper case: C1 is the small letter and E1 the capital.
    QTest::newRow("KOI8-R") << QByteArray("\xc1\xe1") << QByteArray("koi8-r")
                            << QStringLiteral("\u0430\u0410");
    // In KOI8-R the same byte is a box-drawing character, so the two labels must not share a
    // table.
    QTest::newRow("KOI8-U") << QByteArray("\xa4") << QByteArray("KOI8-U")
                            << QStringLiteral("\u0454");
    QTest::newRow("Shift_JIS") << QByteArray("\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd")
                               << QByteArray("shift_jis") << konnichiwa;
    // The circled digit one is not in the basic JIS set; the label is therefore read as its
    // Windows superset.
    QTest::newRow("Shift_JIS, Windows extension")
        << QByteArray("\x87\x40") << QByteArray("Shift_JIS") << QStringLiteral("\u2460");
    // 82 B1 is a full character. The second 82 is followed by a blank, which cannot complete it,
    // so only the 82 is replaced and the blank survives. The lone A0 is replaced too.
    QTest::newRow("Shift_JIS, invalid bytes")
        << QByteArray("\x82\xb1\x82 \xa0") << QByteArray("shift_jis")
        << QStringLiteral("\u3053\ufffd \ufffd");
    // 1A, 1C and 7F must come out as the code points of the same number, not swapped with one
    // another or replaced.
    QTest::newRow("Shift_JIS, control bytes as they are")
        << QByteArray("\x1a\x82\xb1\x1c\x7f\x82 ") << QByteArray("shift_jis")
        << QStringLiteral("\u001a\u3053\u001c\u007f\ufffd ");
    QTest::newRow("EUC-JP, control bytes as they are")
        << QByteArray("\x1a\xa4\xb3\x1c\x7f") << QByteArray("euc-jp")
        << QStringLiteral("\u001a\u3053\u001c\u007f");
    // ESC $ B switches to two-byte characters and ESC ( B back to ASCII. Without the switch back,
    // "!" would be taken as half of a character.
    QTest::newRow("ISO-2022-JP") << QByteArray("\x1b$B$3$s$K$A$O\x1b(B!")
                                 << QByteArray("ISO-2022-JP") << konnichiwa + u'!';
    QTest::newRow("ISO-2022-JP, no shift back at the end")
        << QByteArray("\x1b$B$3$s$K$A$O") << QByteArray("iso-2022-jp") << konnichiwa;
    QTest::newRow("EUC-JP") << QByteArray("\xa4\xb3\xa4\xf3\xa4\xcb\xa4\xc1\xa4\xcf")
                            << QByteArray("euc-jp") << konnichiwa;
    QTest::newRow("GB2312") << QByteArray("\xc4\xe3\xba\xc3") << QByteArray("gb2312")
                            << QStringLiteral("\u4f60\u597d");
    // 81 40 lies outside GB2312, whose lead bytes start at A1, but GBK defines it. The label has
    // to be decoded as the larger set, just as EUC-KR is below.
    QTest::newRow("GB2312 label on GBK text")
        << QByteArray("\x81\x40") << QByteArray("GB2312") << QStringLiteral("\u4e02");
    QTest::newRow("GBK") << QByteArray("\x81\x40") << QByteArray("gbk") << QStringLiteral("\u4e02");
    // This is the first four-byte code of GB18030 and stands for U+0080.
    QTest::newRow("GB18030, four bytes")
        << QByteArray("\x81\x30\x81\x30") << QByteArray("gb18030") << QStringLiteral("\u0080");
    QTest::newRow("Big5") << QByteArray("\xa4\xa4\xa4\xe5") << QByteArray("big5")
                          << QStringLiteral("\u4e2d\u6587");
    QTest::newRow("EUC-KR") << QByteArray("\xc7\xd1\xb1\xb9") << QByteArray("euc-kr")
                            << QStringLiteral("\ud55c\uad6d");
    QTest::newRow("EUC-KR label on the Windows extension")
        << QByteArray("\x81\x41") << QByteArray("EUC-KR") << QStringLiteral("\uac02");
    QTest::newRow("ks_c_5601-1987")
        << QByteArray("\xc7\xd1\x81\x41") << QByteArray("ks_c_5601-1987")
        << QStringLiteral("\ud55c\uac02");
}

void TestCharsets::toText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, charset);
    QFETCH(QString, expected);

    QCOMPARE(Charsets::toText(bytes, charset), expected);
}

// Mail names no charset, a wrong one, or US-ASCII for 8-bit text: the bytes decide.
void TestCharsets::unknownCharset_data()
{
    QTest::addColumn<QByteArray>("charset");

    // The empty label gets a readable row name. The last entry is a known name with a stray 8-bit
    // byte, which must make it unknown instead of being ignored.
    for (const char *charset :
         {"", "us-ascii", "US-ASCII", "ascii", "unknown-8bit", "x-unknown", "x-user-defined",
          "no-such-charset", "iso-8859-99", "\"\"", "utf-8\x80"})
        QTest::newRow(charset[0] ? charset : "(empty)") << QByteArray(charset);
}

void TestCharsets::unknownCharset()
{
    QFETCH(QByteArray, charset);

    QCOMPARE(Charsets::toText("plain text", charset), QStringLiteral("plain text"));
    // Bytes that form valid UTF-8 are read as UTF-8, whatever the label says.
    QCOMPARE(Charsets::toText("Gr\xc3\xbc\xc3\x9f\x65", charset),
             QStringLiteral("Gr\u00fc\u00dfe"));
    // FC cannot occur in UTF-8, so the text is read one byte per character instead.
    QCOMPARE(Charsets::toText("Gr\xfc\xdf\x65", charset), QStringLiteral("Gr\u00fc\u00dfe"));
    // E2 82 is the start of a three-byte UTF-8 character that never ends, so it is not valid
    // UTF-8. Both bytes map to the code points of the same number; windows-1252 would turn 82 into
    // a low quotation mark.
    QCOMPARE(Charsets::toText("\xe2\x82", charset), QStringLiteral("\u00e2\u0082"));
    QCOMPARE(Charsets::toText(QByteArray(), charset), QString());
}

void TestCharsets::isKnown_data()
{
    QTest::addColumn<QByteArray>("charset");
    QTest::addColumn<bool>("known");

    QTest::newRow("utf-8") << QByteArray("UTF-8") << true;
    // Known, although unknownCharset() shows that 8-bit text under this label is still judged by
    // its bytes.
    QTest::newRow("us-ascii") << QByteArray("us-ascii") << true;
    QTest::newRow("windows-1252") << QByteArray("windows-1252") << true;
    // The "x-" prefix does not hide a real name, nor does it make a made-up one known, as the last
    // row shows.
    QTest::newRow("x-prefixed") << QByteArray("x-gbk") << true;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("unknown-8bit") << QByteArray("unknown-8bit") << false;
    QTest::newRow("made up") << QByteArray("x-no-such-charset") << false;
}

void TestCharsets::isKnown()
{
    QFETCH(QByteArray, charset);
    QFETCH(bool, known);

    QCOMPARE(Charsets::isKnown(charset), known);
}

// Starts the test without any application object, so nothing called here may depend on
// QCoreApplication.
QTEST_APPLESS_MAIN(TestCharsets)
#include "tst_charsets.moc"
