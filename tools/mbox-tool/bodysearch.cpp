#include "bodysearch.h"

#include <QString>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

namespace {

// What the pattern says of the text its matches hold: the longest run of
// literal text that every match contains, and whether that run is all of the
// pattern. The reading is cautious: what it cannot judge, it takes for no
// literal text, which only costs speed. A run never holds '>' or a line
// break, so that ">From " quoting can neither make nor break an occurrence.
struct LiteralText
{
    QString required;
    bool wholePattern = false;
};

class LiteralReader
{
public:
    explicit LiteralReader(const QString &pattern) : pattern(pattern) { }

    LiteralText read()
    {
        bool plain = true; // nothing but literal characters so far
        for (qsizetype i = 0; i < pattern.size(); ++i) {
            const QChar c = pattern.at(i);
            switch (c.unicode()) {
            case '(':
            case '|':
                // Groups and alternatives may leave any part out.
                return {};
            case '?':
            case '*':
                if (!run.isEmpty())
                    run.chop(QChar::isLowSurrogate(run.back().unicode()) ? 2 : 1);
                breakRun(plain);
                break;
            case '{':
                if (!run.isEmpty())
                    run.chop(QChar::isLowSurrogate(run.back().unicode()) ? 2 : 1);
                breakRun(plain);
                i = pattern.indexOf(QLatin1Char('}'), i);
                if (i < 0)
                    return finish(false);
                break;
            case '+':
            case '.':
            case '^':
            case '$':
                breakRun(plain);
                break;
            case '[':
                breakRun(plain);
                if ((i = classEnd(i)) < 0)
                    return finish(false);
                break;
            case '\\':
                if (!readEscape(i, plain))
                    return {};
                break;
            default:
                if (!readCharacter(i))
                    breakRun(plain);
                break;
            }
        }
        return finish(plain);
    }

private:
    void breakRun(bool &plain)
    {
        plain = false;
        if (run.size() > best.size())
            best = run;
        run.clear();
    }

    // Without a break the run is the whole pattern.
    LiteralText finish(bool plain)
    {
        if (run.size() > best.size())
            best = run;
        return {best, plain && !best.isEmpty()};
    }

    // A character that stands for itself and may be part of a run.
    bool readCharacter(qsizetype &i)
    {
        const QChar c = pattern.at(i);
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
    // that take arguments end the reading.
    bool readEscape(qsizetype &i, bool &plain)
    {
        if (++i >= pattern.size())
            return false;
        const QChar c = pattern.at(i);
        if (c.unicode() < 128 && !c.isLetterOrNumber()) {
            if (!readCharacter(i))
                breakRun(plain);
            return true;
        }
        static const QString withArguments = QStringLiteral("xocpPgkNQE0123456789");
        if (c.unicode() >= 128 || withArguments.contains(c))
            return false;
        breakRun(plain);
        return true;
    }

    // The index of the ']' that ends the class opened at i; -1 when none does.
    qsizetype classEnd(qsizetype i) const
    {
        ++i;
        if (i < pattern.size() && pattern.at(i) == QLatin1Char('^'))
            ++i;
        if (i < pattern.size() && pattern.at(i) == QLatin1Char(']'))
            ++i;
        for (; i < pattern.size(); ++i) {
            if (pattern.at(i) == QLatin1Char('\\'))
                ++i;
            else if (pattern.at(i) == QLatin1Char('['))
                return -1; // [:alpha:] and the like: not judged
            else if (pattern.at(i) == QLatin1Char(']'))
                return i;
        }
        return -1;
    }

    const QString &pattern;
    QString run;
    QString best;
};

using Searcher = std::boyer_moore_horspool_searcher<const char *>;

} // namespace

class BodySearch::Matcher
{
public:
    explicit Matcher(const QRegularExpression &regex) : regex(regex)
    {
        const LiteralText literal = LiteralReader(regex.pattern()).read();
        literalText = literal.required.toUtf8();
        exact = literal.wholePattern;
        if (!literalText.isEmpty())
            searcher.emplace(literalText.cbegin(), literalText.cend());
    }

    // Whether the body holds the literal text; true when there is none to look for.
    bool mayMatch(QByteArrayView body) const
    {
        if (!searcher)
            return true;
        return std::search(body.cbegin(), body.cend(), *searcher) != body.cend();
    }

    bool isExact() const { return exact; }
    bool matches(const QString &body) const { return regex.match(body).hasMatch(); }

private:
    QRegularExpression regex;
    QByteArray literalText;
    std::optional<Searcher> searcher;
    bool exact = false;
};

BodySearch::BodySearch(const QList<QRegularExpression> &patterns)
{
    for (const QRegularExpression &pattern : patterns)
        matchers.push_back(std::make_unique<Matcher>(pattern));
}

BodySearch::~BodySearch() = default;

bool BodySearch::matches(QByteArrayView stored, const UnquotedText &unquoted) const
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
        if (!text) {
            // Quoting is undone only where there is some.
            static const Searcher quotedFrom(">From ", ">From " + 6);
            if (std::search(body.cbegin(), body.cend(), quotedFrom) == body.cend()) {
                text = QString::fromUtf8(body);
            } else {
                const QByteArray whole = unquoted();
                const qsizetype unquotedStart = bodyStart(whole);
                if (unquotedStart < 0)
                    return false;
                text = QString::fromUtf8(QByteArrayView(whole).sliced(unquotedStart));
            }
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
