/*
 * Checks reading and writing of the Date header. Readable values, from the standard form to old
 * and sloppy ones, are compared as moments in UTC, while unreadable ones must leave the header
 * empty and its QDateTime invalid. Since a comparison in UTC hides the sender's offset, that has a
 * test of its own. The rest covers writing a date and reading it back, and a folded header found
 * in a parsed message.
 */
#include <vellum/message.h>

#include <QTest>

using Vellum::Headers::Date;

class TestDates : public QObject
{
    Q_OBJECT

private slots:
    void parsed_data();
    void parsed();
    void keepsOffset();
    void unreadable_data();
    void unreadable();
    void setDateTimeRoundTrip();
    void dateHeaderInMessage();
};

static QDateTime utc(int year, int month, int day, int hour, int minute, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
}

void TestDates::parsed_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QDateTime>("expectedUtc");

    // The zone is subtracted to reach UTC: 09:55:06 minus -6 hours is 15:55:06.
    QTest::newRow("standard") << QByteArray("Fri, 21 Nov 1997 09:55:06 -0600")
                              << utc(1997, 11, 21, 15, 55, 6);
    QTest::newRow("no weekday") << QByteArray("21 Nov 1997 09:55:06 +0000")
                                << utc(1997, 11, 21, 9, 55, 6);
    QTest::newRow("one-digit day")
        << QByteArray("Tue, 1 Jul 2003 10:52:37 +0200") << utc(2003, 7, 1, 8, 52, 37);
    QTest::newRow("two-digit day with zero")
        << QByteArray("Tue, 01 Jul 2003 10:52:37 +0200") << utc(2003, 7, 1, 8, 52, 37);
    // 01:30 less two hours falls on the day before, so the day changes along with the hour.
    QTest::newRow("previous day in UTC")
        << QByteArray("Tue, 2 Jan 2024 01:30:00 +0200") << utc(2024, 1, 1, 23, 30);
    QTest::newRow("negative zone")
        << QByteArray("Mon, 3 Jun 2019 20:00:00 -0700") << utc(2019, 6, 4, 3, 0);
    // The sign covers the minutes too: 23:32:54 plus 3:30 is 03:02:54 on the next day. Applying it
    // to the hours alone would be off by an hour.
    QTest::newRow("half-hour zone")
        << QByteArray("Thu, 13 Feb 1969 23:32:54 -0330") << utc(1969, 2, 14, 3, 2, 54);
    QTest::newRow("minus zero zone")
        << QByteArray("1 Jan 2020 00:00:00 -0000") << utc(2020, 1, 1, 0, 0);
    QTest::newRow("missing seconds")
        << QByteArray("Wed, 5 Mar 2008 14:07 +0100") << utc(2008, 3, 5, 13, 7);
    QTest::newRow("two-digit year 97")
        << QByteArray("21 Nov 97 09:55:06 GMT") << utc(1997, 11, 21, 9, 55, 6);
    QTest::newRow("two-digit year 03")
        << QByteArray("1 Jul 03 10:52:37 +0000") << utc(2003, 7, 1, 10, 52, 37);
    // Two-digit years up to 49 count from 2000 and those from 50 on from 1900, so 49 is 2049 and
    // 50 is 1950.
    QTest::newRow("two-digit year 49")
        << QByteArray("1 Jul 49 00:00:00 +0000") << utc(2049, 7, 1, 0, 0);
    QTest::newRow("two-digit year 50")
        << QByteArray("1 Jul 50 00:00:00 +0000") << utc(1950, 7, 1, 0, 0);
    // Three digits are added to 1900: 103 becomes 2003.
    QTest::newRow("three-digit year")
        << QByteArray("1 Jul 103 10:52:37 +0000") << utc(2003, 7, 1, 10, 52, 37);
    QTest::newRow("UT") << QByteArray("1 Jan 2001 12:00:00 UT") << utc(2001, 1, 1, 12, 0);
    QTest::newRow("GMT") << QByteArray("1 Jan 2001 12:00:00 GMT") << utc(2001, 1, 1, 12, 0);
    QTest::newRow("EST") << QByteArray("1 Jan 2001 12:00:00 EST") << utc(2001, 1, 1, 17, 0);
    QTest::newRow("EDT") << QByteArray("1 Jul 2001 12:00:00 EDT") << utc(2001, 7, 1, 16, 0);
    QTest::newRow("CST") << QByteArray("1 Jan 2001 12:00:00 CST") << utc(2001, 1, 1, 18, 0);
    QTest::newRow("CDT") << QByteArray("1 Jul 2001 12:00:00 CDT") << utc(2001, 7, 1, 17, 0);
    QTest::newRow("MST") << QByteArray("1 Jan 2001 12:00:00 MST") << utc(2001, 1, 1, 19, 0);
    QTest::newRow("MDT") << QByteArray("1 Jul 2001 12:00:00 MDT") << utc(2001, 7, 1, 18, 0);
    QTest::newRow("PST") << QByteArray("1 Jan 2001 12:00:00 PST") << utc(2001, 1, 1, 20, 0);
    // The lower-case zone also checks that zone names ignore case.
    QTest::newRow("PDT") << QByteArray("1 Jul 2001 12:00:00 pdt") << utc(2001, 7, 1, 19, 0);
    // Military letters count as -0000, whatever offset they once named.
    QTest::newRow("military Z") << QByteArray("1 Jan 2001 12:00:00 Z") << utc(2001, 1, 1, 12, 0);
    QTest::newRow("military A") << QByteArray("1 Jan 2001 12:00:00 A") << utc(2001, 1, 1, 12, 0);
    QTest::newRow("military Y") << QByteArray("1 Jan 2001 12:00:00 Y") << utc(2001, 1, 1, 12, 0);
    // Names outside the known set count as offset zero, even one in common use such as CEST, so
    // the time is taken as UTC.
    QTest::newRow("unknown zone name")
        << QByteArray("1 Jan 2001 12:00:00 CEST") << utc(2001, 1, 1, 12, 0);
    QTest::newRow("no zone") << QByteArray("1 Jan 2001 12:00:00") << utc(2001, 1, 1, 12, 0);
    QTest::newRow("trailing comment")
        << QByteArray("Mon, 3 Jun 2019 13:00:00 -0700 (PDT)") << utc(2019, 6, 3, 20, 0);
    // Comments are dropped before the zone is looked for. "(PDT)" therefore has no effect and
    // 13:00 stays 13:00, where the row above gives 20:00 because of its -0700.
    QTest::newRow("comment as zone")
        << QByteArray("Mon, 3 Jun 2019 13:00:00 (PDT)") << utc(2019, 6, 3, 13, 0);
    QTest::newRow("comments and spaces inside")
        << QByteArray("Fri, 21 Nov 1997 09(comment):   55  :  06 -0600")
        << utc(1997, 11, 21, 15, 55, 6);
    QTest::newRow("extra spaces") << QByteArray("  Mon ,   3  Jun   2019   13:00:00   +0000  ")
                                  << utc(2019, 6, 3, 13, 0);
    QTest::newRow("folded") << QByteArray("Thu,\n 13\n   Feb\n     1969\n 23:32\n -0330")
                            << utc(1969, 2, 14, 3, 2);
    QTest::newRow("full weekday and month")
        << QByteArray("Monday, 3 June 2019 13:00:00 +0000") << utc(2019, 6, 3, 13, 0);
    QTest::newRow("lower case names")
        << QByteArray("mon, 3 jun 2019 13:00:00 +0000") << utc(2019, 6, 3, 13, 0);
    // QTime has no second 60, so it is lowered to 59 and the date stays valid.
    QTest::newRow("leap second") << QByteArray("31 Dec 2016 23:59:60 +0000")
                                 << utc(2016, 12, 31, 23, 59, 59);
    QTest::newRow("asctime order")
        << QByteArray("Mon Jan  7 10:20:30 2019") << utc(2019, 1, 7, 10, 20, 30);
    // The year comes last, after the zone: 10:20:30 PST plus 8 hours is 18:20:30 in UTC.
    QTest::newRow("asctime order with zone")
        << QByteArray("Mon Jan 7 10:20:30 PST 2019") << utc(2019, 1, 7, 18, 20, 30);
    QTest::newRow("leap day") << QByteArray("29 Feb 2024 08:00:00 +0000") << utc(2024, 2, 29, 8, 0);
}

void TestDates::parsed()
{
    QFETCH(QByteArray, value);
    QFETCH(QDateTime, expectedUtc);

    Date date;
    date.setRawValue(value);
    QVERIFY(!date.isEmpty());
    QVERIFY(date.dateTime().isValid());
    // Both sides are in UTC, so this checks the moment and not the offset it was written with.
    QCOMPARE(date.dateTime().toUTC(), expectedUtc);
}

void TestDates::keepsOffset()
{
    Date date;
    date.setRawValue("Tue, 2 Jan 2024 01:30:00 +0200");
    // +0200 is 2 * 3600 = 7200 seconds, and the clock time must still be the written 01:30, not
    // the 23:30 of UTC.
    QCOMPARE(date.dateTime().offsetFromUtc(), 7200);
    QCOMPARE(date.dateTime().time(), QTime(1, 30));
}

void TestDates::unreadable_data()
{
    QTest::addColumn<QByteArray>("value");

    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("blanks") << QByteArray("   \t ");
    QTest::newRow("words") << QByteArray("sometime last week");
    QTest::newRow("no time") << QByteArray("21 Nov 1997");
    QTest::newRow("no year") << QByteArray("21 Nov 09:55:06 +0000");
    QTest::newRow("bad month") << QByteArray("21 Foo 1997 09:55:06 +0000");
    QTest::newRow("day 32") << QByteArray("32 Jan 1997 09:55:06 +0000");
    // Day 31 is a possible number but not in this month, so the date as a whole has to be checked.
    // The next row needs the leap year rule; the same day in 2024 is readable.
    QTest::newRow("31 February") << QByteArray("31 Feb 1997 09:55:06 +0000");
    QTest::newRow("29 February 2023") << QByteArray("29 Feb 2023 09:55:06 +0000");
    // Hour 24 is refused, not carried over to the next day, unlike second 60, which is accepted.
    QTest::newRow("hour 24") << QByteArray("1 Jan 1997 24:00:00 +0000");
    QTest::newRow("minute 60") << QByteArray("1 Jan 1997 10:60:00 +0000");
    QTest::newRow("five-digit year") << QByteArray("1 Jan 19970 10:00:00 +0000");
    QTest::newRow("one-digit year") << QByteArray("1 Jan 7 10:00:00 +0000");
    // The value would be 1, but a day may have at most two digits.
    QTest::newRow("three-digit day") << QByteArray("001 Jan 1997 10:00:00 +0000");
    // Twenty nines exceed even an unsigned 64-bit integer, so the number must be refused and not
    // wrap to some valid day.
    QTest::newRow("huge number") << QByteArray("99999999999999999999 Jan 1997 10:00:00");
    QTest::newRow("only a comment") << QByteArray("(Mon, 1 Jan 2001 12:00:00 +0000)");
    // Four digits get no century added, and QDate has no year 0.
    QTest::newRow("year 0000") << QByteArray("1 Jan 0000 12:00:00 +0000");
}

void TestDates::unreadable()
{
    QFETCH(QByteArray, value);

    Date date;
    date.setRawValue(value);
    QVERIFY(date.isEmpty());
    QVERIFY(!date.dateTime().isValid());
}

void TestDates::setDateTimeRoundTrip()
{
    // The offset is -(25200 + 1800) = -27000 seconds, written as -0730. The half hour shows that
    // minutes keep their place under a negative sign.
    const QDateTime moment(QDate(2024, 1, 2), QTime(1, 30, 5), Qt::OffsetFromUTC,
                           -(7 * 3600 + 1800));
    Date date;
    date.setDateTime(moment);
    // Fixes the written form: weekday included, day without a leading zero, hour with one.
    QCOMPARE(date.rawValue(), QByteArray("Tue, 2 Jan 2024 01:30:05 -0730"));
    QCOMPARE(date.dateTime(), moment);
    // QDateTime compares moments and ignores the offset, so the offset needs its own check.
    QCOMPARE(date.dateTime().offsetFromUtc(), moment.offsetFromUtc());

    // An invalid moment must clear the date set before, not leave it in place.
    date.setDateTime(QDateTime());
    QVERIFY(date.isEmpty());
}

void TestDates::dateHeaderInMessage()
{
    Vellum::Message message;
    // The name is in upper case and the value is folded between year and time. Read as one line it
    // is 10:00 at +0100, hence 9:00 in UTC.
    message.setHead("From: a@b.test\nDATE: Sat, 5 Jan 2019\n 10:00:00 +0100\nSubject: x");
    message.parse();
    Date *date = message.date(Vellum::Headers::DontCreate);
    QVERIFY(date);
    QVERIFY(!date->isEmpty());
    QCOMPARE(date->dateTime().toUTC(), utc(2019, 1, 5, 9, 0));
}

QTEST_GUILESS_MAIN(TestDates)
#include "tst_dates.moc"
