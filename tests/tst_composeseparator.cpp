/*
 * Checks the "From " line that composeSeparator() derives from a message's headers: the sender's
 * address, then the date in UTC with English names. The table-driven compose() compares whole
 * lines for messages with a readable date. Where the date is missing or unreadable, the line
 * depends on the clock, so separatorTime() parses it back and the test checks that it falls
 * between two clock readings. Further tests vary the default locale and the line ends, neither of
 * which may change the result.
 */
#include "separatorline_p.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>

using namespace Quillon;

namespace {

// Restores the default locale that a test changes.
class DefaultLocaleGuard
{
public:
    ~DefaultLocaleGuard() { QLocale::setDefault(saved); }

private:
    // A default-constructed QLocale copies the default of that moment, so the guard must be
    // created before setDefault() is called.
    QLocale saved;
};

// Reads the date back from a separator line; the result is invalid if the line has another shape
// or its date does not parse. The C locale makes the English day and month names readable on any
// system.
QDateTime separatorTime(const QByteArray &line)
{
    const QRegularExpression pattern(QStringLiteral("^From \\S+ (.*)\n$"));
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(line));
    if (!match.hasMatch())
        return {};
    QDateTime time
        = QLocale::c().toDateTime(match.captured(1), QStringLiteral("ddd MMM dd HH:mm:ss yyyy"));
    // The parsed value counts as local time. This keeps the clock reading and only relabels it as
    // UTC, where toUTC() would shift the hours.
    time.setTimeZone(QTimeZone::utc());
    return time;
}

} // namespace

class tst_ComposeSeparator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void compose_data();
    void compose();
    void englishNamesWhateverTheLocale();
    void lineEndsDoNotMatter();
    void missingDateGivesTheCurrentTime_data();
    void missingDateGivesTheCurrentTime();
};

void tst_ComposeSeparator::compose_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("plain") << QByteArray("From: Ann <ann@example.org>\n"
                                         "Date: Mon, 05 Jan 2026 10:20:30 +0000\n\nbody\n")
                           << QByteArray("From ann@example.org Mon Jan 05 10:20:30 2026\n");
    QTest::newRow("first of two mailboxes")
        << QByteArray("From: ann@example.org, Bob <bob@example.net>\n"
                      "Date: Tue, 06 Jan 2026 08:00:00 +0000\n\n")
        << QByteArray("From ann@example.org Tue Jan 06 08:00:00 2026\n");
    // 01:30 at +0200 is 23:30 UTC on the day before, so the weekday and the date must change along
    // with the hour.
    QTest::newRow("previous day in UTC")
        << QByteArray("From: ann@example.org\n"
                      "Date: Fri, 02 Jan 2026 01:30:00 +0200\n\n")
        << QByteArray("From ann@example.org Thu Jan 01 23:30:00 2026\n");
    // Adding five hours to 20:15 crosses midnight and the year: 31 Dec 2025 becomes 1 Jan 2026.
    QTest::newRow("western zone moves forward")
        << QByteArray("From: ann@example.org\nDate: Wed, 31 Dec 2025 20:15:00 -0500\n\n")
        << QByteArray("From ann@example.org Thu Jan 01 01:15:00 2026\n");
    // The Received date and the "From:" inside the Subject are decoys. The real fields differ in
    // case, have a space before the colon, or continue on a second line.
    QTest::newRow("folded fields among others")
        << QByteArray(
               "Received: from a\n\tby b; Mon, 05 Jan 2026 09:00:00 +0000\nfrom : Ann\n "
               "<ann@example.org>\n"
               "Subject: From: x@y.example\nDATE: Mon, 05 Jan 2026\n 10:20:30 +0000\n\nbody\n")
        << QByteArray("From ann@example.org Mon Jan 05 10:20:30 2026\n");
    // Without a sender a fixed placeholder address is used, while the date still comes from the
    // header. The day 3 is padded to 03.
    QTest::newRow("no From header")
        << QByteArray("Date: Sat, 3 Jan 2026 09:05:07 +0000\n\nx\n")
        << QByteArray("From unknown@unknown.invalid Sat Jan 03 09:05:07 2026\n");
    // An empty address group is valid in a header but names no mailbox, so it gets the placeholder
    // too.
    QTest::newRow("From without an address")
        << QByteArray("From: undisclosed-recipients:;\nDate: Sat, 3 Jan 2026 09:05:07 +0000\n\n")
        << QByteArray("From unknown@unknown.invalid Sat Jan 03 09:05:07 2026\n");
    QTest::newRow("From with a phrase and no address")
        << QByteArray("From: Undisclosed recipients\nDate: Sat, 3 Jan 2026 09:05:07 +0000\n\n")
        << QByteArray("From unknown@unknown.invalid Sat Jan 03 09:05:07 2026\n");
    // Two CRs in a row must end the header block just as an empty line does, or the From in the
    // body could be taken.
    QTest::newRow("lone CR line ends")
        << QByteArray("From: Ann <ann@example.org>\rDate: Mon, 05 Jan 2026 10:20:30 +0000\r\r"
                      "From: body@example.org\r")
        << QByteArray("From ann@example.org Mon Jan 05 10:20:30 2026\n");
    QTest::newRow("body never read")
        << QByteArray("Date: Sat, 3 Jan 2026 09:05:07 +0000\n\n"
                      "From: body@example.org\n")
        << QByteArray("From unknown@unknown.invalid Sat Jan 03 09:05:07 2026\n");
}

void tst_ComposeSeparator::compose()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, expected);
    const QByteArray line = composeSeparator(message);
    QCOMPARE(line, expected);
    // The composed line must also be accepted by the check that recognises separators.
    QVERIFY(isSeparatorLine(line));
    QCOMPARE(line.count('\n'), 1);
}

void tst_ComposeSeparator::englishNamesWhateverTheLocale()
{
    // The destructor restores the locale even when a failed QCOMPARE returns early, so later tests
    // are not affected.
    DefaultLocaleGuard guard;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Tuesday and March are both abbreviated differently in German, so a line built with the
    // default locale would not match.
    QCOMPARE(composeSeparator("From: a@b.example\nDate: Tue, 03 Mar 2026 12:00:00 +0000\n\n"),
             QByteArray("From a@b.example Tue Mar 03 12:00:00 2026\n"));
}

void tst_ComposeSeparator::lineEndsDoNotMatter()
{
    const QByteArray lf = "From: a@b.example\nDate: Sun, 1 Feb 2026 07:08:09 +0100\n\nbody\n";
    QByteArray crlf = lf;
    crlf.replace("\n", "\r\n");
    const QByteArray line = composeSeparator(crlf);
    QCOMPARE(line, composeSeparator(lf));
    QVERIFY(!line.contains('\r'));
}

// Only the date is examined for these rows. In the last one the message opens with an empty line,
// so the Date after it belongs to the body and must be ignored.
void tst_ComposeSeparator::missingDateGivesTheCurrentTime_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("no Date header") << QByteArray("From: a@b.example\n\nbody\n");
    QTest::newRow("unreadable Date header") << QByteArray("From: a@b.example\nDate: soon\n\n");
    QTest::newRow("empty header block, Date in the body")
        << QByteArray("\r\nFrom: a@b.example\r\nDate: Sat, 3 Jan 2026 09:05:07 +0000\r\n");
}

void tst_ComposeSeparator::missingDateGivesTheCurrentTime()
{
    QFETCH(QByteArray, message);
    // The line holds whole seconds, so its time can lie up to a second before the real one:
    // composed at 10:00:00.700 it says 10:00:00, which is still later than 09:59:59.700.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    const QByteArray line = composeSeparator(message);
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);
    QVERIFY(isSeparatorLine(line));
    const QDateTime time = separatorTime(line);
    // Checked before the comparison, so that a line that cannot be parsed is reported with its
    // text.
    QVERIFY2(time.isValid(), line.constData());
    QVERIFY(before <= time && time <= after);
}

QTEST_GUILESS_MAIN(tst_ComposeSeparator)
#include "tst_composeseparator.moc"
