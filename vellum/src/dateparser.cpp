/*
 * Turns the date text of a mail header into a QDateTime, and a QDateTime back into such text. For
 * reading, the value is first cut into a short list of tokens, and a reader then walks that list
 * with one shared position. The reader tries the day-first order and, if that gives no valid date,
 * goes back and tries the month-first order. Its small steps each test the token at the position
 * and move on when it fits, so the order in which they are called is the grammar. A value that
 * fits neither order gives an invalid QDateTime.
 */
#include "dateparser_p.h"

#include "text_p.h"

#include <QLocale>
#include <QVarLengthArray>

#include <array>
#include <cstdlib>

namespace Vellum {

namespace {

// A token names its bytes in the value, which outlives the reading of the date.
struct DateToken
{
    enum Kind { Number, Word, Sign, Colon };
    Kind kind;
    QByteArrayView text;
};

// A date takes a dozen tokens at most; whatever follows is never looked at.
constexpr qsizetype maxDateTokens = 16;

using DateTokens = QVarLengthArray<DateToken, maxDateTokens>;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Tokens are made of ASCII letters and digits: their case folds as ASCII does.
bool startsWithIgnoringCase(QByteArrayView word, QByteArrayView prefix)
{
    return word.size() >= prefix.size()
        && qstrnicmp(word.data(), prefix.size(), prefix.data(), prefix.size()) == 0;
}

// Returns the index just past the run that starts at i, or i itself when the byte there does not
// belong.
qsizetype scanRun(const QByteArray &value, qsizetype i, bool (*belongs)(char))
{
    while (i < value.size() && belongs(value.at(i)))
        ++i;
    return i;
}

// Numbers, words, signs and colons; comments, commas and other bytes only separate them.
DateTokens tokenize(const QByteArray &value)
{
    DateTokens tokens;
    qsizetype i = 0;
    while (i < value.size() && tokens.size() < maxDateTokens) {
        const char c = value.at(i);
        if (c == '(') {
            // The loop ends only because each branch moves i forward, so the index returned here
            // has to lie beyond the bracket.
            i = skipComment(value, i);
        } else if (isDigit(c) || isLetter(c)) {
            // A run holds digits or letters, not both, so "2Jan2024" still splits into 2, Jan and
            // 2024 without any blanks.
            const qsizetype end = scanRun(value, i, isDigit(c) ? isDigit : isLetter);
            tokens.append(DateToken {isDigit(c) ? DateToken::Number : DateToken::Word,
                                     QByteArrayView(value).sliced(i, end - i)});
            i = end;
        } else if (c == '+' || c == '-') {
            tokens.append(DateToken {DateToken::Sign, QByteArrayView(value).sliced(i, 1)});
            ++i;
        } else if (c == ':') {
            tokens.append(DateToken {DateToken::Colon, QByteArrayView(value).sliced(i, 1)});
            ++i;
        } else {
            ++i;
        }
    }
    return tokens;
}

// Reads one date from a token list. The position is not reset by read(), so a reader serves for
// one call.
class DateReader
{
public:
    explicit DateReader(const DateTokens &tokens) : m_tokens(tokens) { }

    QDateTime read()
    {
        skipWeekday();
        const qsizetype start = m_pos;
        QDateTime result = readDayMonthYear();
        if (!result.isValid()) {
            // The failed try may have used up several tokens. The second starts after the weekday,
            // which is thus skipped only once for both orders.
            m_pos = start;
            result = readMonthDayTimeYear();
        }
        return result;
    }

private:
    const DateToken *peek(DateToken::Kind kind) const
    {
        if (m_pos < m_tokens.size() && m_tokens.at(m_pos).kind == kind)
            return &m_tokens.at(m_pos);
        return nullptr;
    }

    // The limits count digits as written, leading zeros included. On failure neither the position
    // nor the value changes, so a caller can try something else at the same token. No caller
    // allows more than four digits, which keeps the conversion within an int.
    bool number(int minDigits, int maxDigits, int *value)
    {
        const DateToken *token = peek(DateToken::Number);
        if (!token || token->text.size() < minDigits || token->text.size() > maxDigits)
            return false;
        *value = token->text.toInt();
        ++m_pos;
        return true;
    }

    // The weekday is optional and is not compared with the date. Prefix matching takes "Tue",
    // "Tues" and "Tuesday" alike.
    void skipWeekday()
    {
        static const std::array<const char *, 7> days {"mon", "tue", "wed", "thu",
                                                       "fri", "sat", "sun"};
        const DateToken *token = peek(DateToken::Word);
        if (!token)
            return;
        for (const char *day : days) {
            if (startsWithIgnoringCase(token->text, day)) {
                ++m_pos;
                return;
            }
        }
    }

    bool month(int *value)
    {
        static const std::array<const char *, 12> months {"jan", "feb", "mar", "apr", "may", "jun",
                                                          "jul", "aug", "sep", "oct", "nov", "dec"};
        const DateToken *token = peek(DateToken::Word);
        if (!token || token->text.size() < 3)
            return false;
        for (int i = 0; i < 12; ++i) {
            // The first three letters decide, so "Sept" and "September" both give 9.
            if (startsWithIgnoringCase(token->text, months.at(i))) {
                *value = i + 1;
                ++m_pos;
                return true;
            }
        }
        return false;
    }

    // Two-digit years below 50 are 20xx, the others 19xx; three-digit years count from 1900.
    bool year(int *value)
    {
        // The token is kept because number() moves past it, and its length is needed afterwards:
        // "07" becomes 2007, "99" becomes 1999 and "103" becomes 2003, while "0007" stays the year
        // 7.
        const DateToken *token = peek(DateToken::Number);
        if (!token || !number(2, 4, value))
            return false;
        if (token->text.size() == 2)
            *value += *value < 50 ? 2000 : 1900;
        else if (token->text.size() == 3)
            *value += 1900;
        return true;
    }

    bool colon()
    {
        if (!peek(DateToken::Colon))
            return false;
        ++m_pos;
        return true;
    }

    // Seconds may be left out, but a colon after the minutes must be followed by them. Tokens used
    // before a failure are not given back; that is left to the caller.
    bool time(QTime *value)
    {
        int hour = 0;
        int minute = 0;
        int second = 0;
        if (!number(1, 2, &hour) || !colon() || !number(1, 2, &minute))
            return false;
        if (colon() && !number(1, 2, &second))
            return false;
        if (second == 60) // a leap second, which QTime cannot hold
            second = 59;
        *value = QTime(hour, minute, second);
        // QTime checks the ranges: "24:00" or a second of 61 is refused here.
        return value->isValid();
    }

    // Zones without a known offset read as "-0000", UTC with no local time known. That covers
    // the military letters too: their signs were given reversed in early mail, so no offset
    // they name can be trusted.
    int zoneOffsetSeconds()
    {
        if (const DateToken *sign = peek(DateToken::Sign)) {
            ++m_pos;
            int hhmm = 0;
            if (!number(4, 4, &hhmm) || hhmm % 100 >= 60)
                return 0;
            // The four digits are read as one number and split again: "-0330" gives 330, then 3 *
            // 3600 + 30 * 60 = 12600, returned as -12600.
            const int seconds = (hhmm / 100) * 3600 + (hhmm % 100) * 60;
            return sign->text == "-" ? -seconds : seconds;
        }
        const DateToken *word = peek(DateToken::Word);
        if (!word)
            return 0;
        // The word is used up even when its name is unknown, so that a year standing after the
        // zone can still be read.
        ++m_pos;
        return namedZoneOffsetSeconds(word->text);
    }

    static int namedZoneOffsetSeconds(QByteArrayView name)
    {
        struct NamedZone
        {
            const char *name;
            int hours;
        };
        static const std::array<NamedZone, 8> zones {{{"EST", -5},
                                                      {"EDT", -4},
                                                      {"CST", -6},
                                                      {"CDT", -5},
                                                      {"MST", -7},
                                                      {"MDT", -6},
                                                      {"PST", -8},
                                                      {"PDT", -7}}};
        for (const NamedZone &zone : zones) {
            if (name.compare(zone.name, Qt::CaseInsensitive) == 0)
                return zone.hours * 3600;
        }
        return 0; // UT, GMT, UTC, military letters and unknown names
    }

    static QDateTime makeDateTime(int yearValue, int monthValue, int day, QTime time,
                                  int offsetSeconds)
    {
        // QDate refuses days the month does not have, such as 31 Feb.
        const QDate date(yearValue, monthValue, day);
        if (!date.isValid() || !time.isValid())
            return {};
        if (offsetSeconds == 0)
            return QDateTime(date, time, Qt::UTC);
        // The time stays the sender's clock time, with the offset stored beside it; nothing is
        // converted to UTC.
        return QDateTime(date, time, Qt::OffsetFromUTC, offsetSeconds);
    }

    // "[Mon,] 2 Jan 2024 01:30[:00] [zone]", the standard order.
    QDateTime readDayMonthYear()
    {
        int day = 0;
        int monthValue = 0;
        int yearValue = 0;
        QTime timeValue;
        // The operands run from left to right and stop at the first failure, so their order must
        // match the order of the tokens.
        if (!number(1, 2, &day) || !month(&monthValue) || !year(&yearValue) || !time(&timeValue))
            return {};
        return makeDateTime(yearValue, monthValue, day, timeValue, zoneOffsetSeconds());
    }

    // "[Mon] Jan 2 01:30:00 [zone] 2024", the order of C's asctime that some programs write.
    QDateTime readMonthDayTimeYear()
    {
        int monthValue = 0;
        int day = 0;
        int yearValue = 0;
        QTime timeValue;
        if (!month(&monthValue) || !number(1, 2, &day) || !time(&timeValue))
            return {};
        const qsizetype afterTime = m_pos;
        // The year may stand on either side of the zone. A zone starts with a sign or a word, so a
        // number directly after the time can only be the year.
        if (year(&yearValue))
            return makeDateTime(yearValue, monthValue, day, timeValue, zoneOffsetSeconds());
        m_pos = afterTime;
        const int offsetSeconds = zoneOffsetSeconds();
        if (!year(&yearValue))
            return {};
        return makeDateTime(yearValue, monthValue, day, timeValue, offsetSeconds);
    }

    // Held by reference, so the token list must outlive the reader.
    const DateTokens &m_tokens;
    qsizetype m_pos = 0;
};

} // namespace

// Tokens left over after a complete date are ignored.
QDateTime parseDateTime(const QByteArray &value)
{
    const DateTokens tokens = tokenize(value);
    return DateReader(tokens).read();
}

QByteArray formatDateTime(const QDateTime &dateTime)
{
    const int offsetMinutes = dateTime.offsetFromUtc() / 60;
    // The sign is written separately and the digits come from the absolute value: -210 minutes
    // gives 3 and 30, hence "-0330". Dividing the negative number would put a minus sign into both
    // fields.
    const int absoluteMinutes = std::abs(offsetMinutes);
    const QString zone = QStringLiteral("%1%2%3")
                             .arg(offsetMinutes < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                             .arg(absoluteMinutes / 60, 2, 10, QLatin1Char('0'))
                             .arg(absoluteMinutes % 60, 2, 10, QLatin1Char('0'));
    // The C locale keeps day and month names in English whatever the user's locale, as mail
    // headers require.
    return (QLocale::c().toString(dateTime, QStringLiteral("ddd, d MMM yyyy HH:mm:ss ")) + zone)
        .toLatin1();
}

} // namespace Vellum
