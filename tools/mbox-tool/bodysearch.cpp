#include "bodysearch.h"

#include "bytesearch.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

namespace {

// What the pattern says of the text its matches hold. The reading is
// cautious: what it cannot judge, it takes for no literal text and for a
// match that may span lines, which only costs speed. A run of literal text
// never holds '>' or a line break, so that undoing ">From " quoting can
// neither make nor break an occurrence of one.
struct PatternText
{
    std::vector<BytePattern> required; // in UTF-8, each in every match, longest first
    bool wholePattern = false; // required holds all of the pattern, literally
    bool withinLine = false; // no match can hold a line feed
};

class PatternReader
{
public:
    explicit PatternReader(const QString &pattern) : pattern(pattern) { }

    PatternText read()
    {
        for (qsizetype i = 0; i < pattern.size(); ++i) {
            if (!readAt(i))
                return {};
        }
        const bool literal = plain;
        breakRun();
        std::sort(runs.begin(), runs.end(),
                  [](const QString &a, const QString &b) { return a.size() > b.size(); });
        PatternText text;
        for (const QString &run : std::as_const(runs))
            text.required.emplace_back(run.toUtf8());
        text.wholePattern = literal && runs.size() == 1;
        text.withinLine = withinLine;
        return text;
    }

private:
    // Reads the token at i, moving i to its last character; false for one
    // that ends the reading.
    bool readAt(qsizetype &i)
    {
        switch (pattern.at(i).unicode()) {
        case '(':
        case '|':
            // Groups and alternatives may leave any part out.
            return false;
        case '?':
        case '*':
            dropLastCharacter();
            breakRun();
            return true;
        case '{':
            dropLastCharacter();
            breakRun();
            i = pattern.indexOf(QLatin1Char('}'), i);
            return i >= 0;
        case '+':
        case '.':
        case '^':
        case '$':
            breakRun();
            return true;
        case '[':
            breakRun();
            i = classEnd(i);
            return i >= 0;
        case '\\':
            return readEscape(i);
        default:
            if (!readCharacter(i))
                breakRun();
            return true;
        }
    }

    void breakRun()
    {
        plain = false;
        if (!run.isEmpty())
            runs.append(run);
        run.clear();
    }

    // A quantifier makes the character before it optional.
    void dropLastCharacter()
    {
        if (!run.isEmpty())
            run.chop(QChar::isLowSurrogate(run.back().unicode()) ? 2 : 1);
    }

    // A character that stands for itself and may be part of a run.
    bool readCharacter(qsizetype &i)
    {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('\n'))
            withinLine = false;
        if (c == QLatin1Char('>') || c == QLatin1Char('\n') || c == QLatin1Char('\r')
            || c == QChar::ReplacementCharacter)
            return false;
        if (c.isHighSurrogate() && i + 1 < pattern.size() && pattern.at(i + 1).isLowSurrogate()) {
            run += pattern.mid(i, 2);
            ++i;
            return true;
        }
        if (c.isSurrogate())
            return false;
        run += c;
        return true;
    }

    // An escaped punctuation mark is itself; escapes with letters or digits
    // stand for classes, assertions or characters given by number, and those
    // that take arguments end the reading. Of the others only digits, word
    // characters and word boundaries keep a match within its line as the
    // whole text does.
    bool readEscape(qsizetype &i)
    {
        if (++i >= pattern.size())
            return false;
        const QChar c = pattern.at(i);
        if (c.unicode() < 128 && !c.isLetterOrNumber()) {
            if (!readCharacter(i))
                breakRun();
            return true;
        }
        static const QString withArguments = QStringLiteral("xocpPgkNQE0123456789");
        if (c.unicode() >= 128 || withArguments.contains(c))
            return false;
        static const QString withinLineEscapes = QStringLiteral("dwbB");
        if (!withinLineEscapes.contains(c))
            withinLine = false;
        breakRun();
        return true;
    }

    // The index of the ']' that ends the class opened at i; -1 when none
    // does. A class that is negated or holds an escape may hold a line feed.
    qsizetype classEnd(qsizetype i)
    {
        ++i;
        if (i < pattern.size() && pattern.at(i) == QLatin1Char('^')) {
            withinLine = false;
            ++i;
        }
        if (i < pattern.size() && pattern.at(i) == QLatin1Char(']'))
            ++i;
        for (; i < pattern.size(); ++i) {
            const QChar c = pattern.at(i);
            if (c == QLatin1Char('\\') || c == QLatin1Char('\n')) {
                withinLine = false;
                ++i;
            } else if (c == QLatin1Char('[')) {
                return -1; // [:alpha:] and the like: not judged
            } else if (c == QLatin1Char(']')) {
                return i;
            }
        }
        return -1;
    }

    const QString &pattern;
    QString run;
    QStringList runs;
    bool plain = true; // nothing but literal characters so far
    bool withinLine = true;
};

bool contains(QByteArrayView text, const BytePattern &part)
{
    return part.findIn(text) >= 0;
}

// The line of text around position, without its line feed.
QByteArrayView lineAround(QByteArrayView text, qsizetype position)
{
    const qsizetype start = text.first(position).lastIndexOf('\n') + 1;
    const qsizetype lineFeed = text.indexOf('\n', position);
    return text.sliced(start, (lineFeed < 0 ? text.size() : lineFeed) - start);
}

// The line of the body as reading the message gives it: a line that reads
// ">From " after its run of '>' loses one '>'. The body follows an empty
// line, so each of its lines follows a line feed.
QByteArrayView unquotedLine(QByteArrayView line)
{
    qsizetype marks = 0;
    while (marks < line.size() && line.at(marks) == '>')
        ++marks;
    if (marks == 0 || !line.sliced(marks).startsWith("From "))
        return line;
    return line.sliced(1);
}

// The body with its quoting undone line by line.
QByteArray unquotedBody(QByteArrayView body)
{
    QByteArray text;
    text.reserve(body.size());
    for (qsizetype start = 0; start < body.size();) {
        const qsizetype lineFeed = body.indexOf('\n', start);
        const qsizetype end = lineFeed < 0 ? body.size() : lineFeed;
        text += unquotedLine(body.sliced(start, end - start));
        if (lineFeed >= 0)
            text += '\n';
        start = end + 1;
    }
    return text;
}

} // namespace

class BodySearch::Matcher
{
public:
    explicit Matcher(const QRegularExpression &regex)
        : regex(regex), text(PatternReader(regex.pattern()).read())
    { }

    // Whether the body holds every literal text of the pattern.
    bool mayMatch(QByteArrayView body) const
    {
        return std::all_of(text.required.cbegin(), text.required.cend(),
                           [body](const BytePattern &part) { return contains(body, part); });
    }

    bool isExact() const { return text.wholePattern; }
    const BytePattern &literal() const
    {
        Q_ASSERT(isExact());
        return text.required.front();
    }

    // With a match within a line and a literal text, only the lines that
    // hold the text are converted, each with its quoting undone; false when
    // the pattern does not allow that.
    bool matchesLines(QByteArrayView body, bool &matches) const
    {
        matches = false;
        if (!text.withinLine || text.required.empty())
            return false;
        const BytePattern &part = text.required.front();
        for (qsizetype from = 0; from < body.size();) {
            const qsizetype found = part.findIn(body.sliced(from));
            if (found < 0)
                return true;
            const QByteArrayView line = lineAround(body, from + found);
            const QByteArrayView unquoted = unquotedLine(line);
            if ((matches = this->matches(QString::fromUtf8(unquoted))))
                return true;
            from = line.data() + line.size() - body.data();
        }
        return true;
    }

    bool matches(const QString &body) const { return regex.match(body).hasMatch(); }

private:
    QRegularExpression regex;
    PatternText text;
};

BodySearch::BodySearch(const QList<QRegularExpression> &patterns)
{
    for (const QRegularExpression &pattern : patterns)
        matchers.push_back(std::make_unique<Matcher>(pattern));
}

BodySearch::~BodySearch() = default;

const BytePattern *BodySearch::soleLiteral() const
{
    if (matchers.size() != 1 || !matchers.front()->isExact())
        return nullptr;
    return &matchers.front()->literal();
}

bool BodySearch::matches(QByteArrayView stored) const
{
    const qsizetype start = bodyStart(stored);
    if (start < 0)
        return false;
    const QByteArrayView body = stored.sliced(start);
    std::optional<QString> text;
    for (const std::unique_ptr<Matcher> &matcher : matchers) {
        if (!matcher->mayMatch(body))
            continue;
        if (matcher->isExact())
            return true;
        bool lineMatches = false;
        if (matcher->matchesLines(body, lineMatches)) {
            if (lineMatches)
                return true;
            continue;
        }
        if (!text) {
            // Quoting is undone only where there is some.
            static const BytePattern quotedFrom(QByteArrayLiteral(">From "));
            text = QString::fromUtf8(contains(body, quotedFrom) ? QByteArrayView(unquotedBody(body))
                                                                : body);
        }
        if (matcher->matches(*text))
            return true;
    }
    return false;
}

// The first "\n\n" or "\r\n\r\n", whichever comes first, found line by
// line, so that the search ends with the header block.
qsizetype bodyStart(QByteArrayView text)
{
    if (text.startsWith('\n') || text.startsWith("\r\n"))
        return 0;
    const char *const data = text.data();
    const qsizetype size = text.size();
    for (qsizetype at = 0; at < size;) {
        const void *found = std::memchr(data + at, '\n', size_t(size - at));
        if (!found)
            break;
        const qsizetype lineFeed = static_cast<const char *>(found) - data;
        if (lineFeed + 1 < size && data[lineFeed + 1] == '\n')
            return lineFeed + 2;
        if (lineFeed > 0 && data[lineFeed - 1] == '\r' && lineFeed + 2 < size
            && data[lineFeed + 1] == '\r' && data[lineFeed + 2] == '\n')
            return lineFeed + 3;
        at = lineFeed + 1;
    }
    return -1;
}

QByteArrayView withoutClosingEmptyLine(QByteArrayView stored)
{
    if (!stored.endsWith('\n'))
        return stored;
    stored.chop(1);
    const qsizetype size = stored.size();
    if (size > 0 && stored.at(size - 1) == '\r' && (size == 1 || stored.at(size - 2) == '\n'))
        stored.chop(1);
    return stored;
}
