// Quoting and unquoting of From lines on any bytes: both agree with their
// byte-at-a-time forms, unquoting never grows a text, and it undoes quoting
// except in the two known limit cases.

#include "fromquoting_p.h"
#include "fuzzcheck.h"
#include "quotingreference.h"

#include <QByteArray>

#include <cstddef>

using namespace Quillon;

namespace {

QByteArray unquoted(QByteArray text)
{
    const std::size_t length = unquoteFromLines(text.data(), std::size_t(text.size()));
    FUZZ_CHECK(length <= std::size_t(text.size()));
    // A shortened text is ended by a 0 byte right after it.
    FUZZ_CHECK(length == std::size_t(text.size()) || text.at(qsizetype(length)) == '\0');
    return text.left(qsizetype(length));
}

qsizetype skipQuotes(const QByteArray &text, qsizetype position)
{
    while (position < text.size() && text.at(position) == '>')
        ++position;
    return position;
}

// A line made only of '>' hides the line after it from unquoting, while
// quoting still quotes that line: true when such a line gets quoted.
bool quotesLineAfterQuoteOnlyLine(const QByteArray &text)
{
    const qsizetype lastQuotablePosition = text.size() - 6;
    for (qsizetype lf = text.indexOf('\n'); lf >= 0; lf = text.indexOf('\n', lf + 1)) {
        const qsizetype runEnd = skipQuotes(text, lf + 1);
        if (runEnd == lf + 1 || runEnd >= text.size() || text.at(runEnd) != '\n')
            continue;
        const qsizetype from = skipQuotes(text, runEnd + 1);
        if (from <= lastQuotablePosition && text.mid(from, 5) == "From ")
            return true;
    }
    return false;
}

// Quoting leaves a "From " that ends the text alone, but unquoting takes the
// '>' off a line feed, one '>' and "From " at the very end.
bool endsInQuotedFromLine(const QByteArray &text)
{
    return text.endsWith("\n>From ");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, std::size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));

    const QByteArray quoted = quoteFromLines(text);
    FUZZ_CHECK(quoted == quoteByteByByte(text));
    FUZZ_CHECK(quoted.size() <= (text.size() + 5) / 6 * 7 + 1);
    if (text.size() <= 5)
        FUZZ_CHECK(quoted.constData() == text.constData());

    FUZZ_CHECK(unquoted(text) == unquoteByteByByte(text));

    const QByteArray back = unquoted(quoted);
    if (!endsInQuotedFromLine(text) && !quotesLineAfterQuoteOnlyLine(text))
        FUZZ_CHECK(back == text);
    return 0;
}
