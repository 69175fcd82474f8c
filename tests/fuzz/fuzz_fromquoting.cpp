// Quoting and unquoting of From lines on any bytes: both agree with their
// byte-at-a-time forms, unquoting never grows a text, and it undoes quoting.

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

    FUZZ_CHECK(unquoted(quoted) == text);
    return 0;
}
