#include "filenames_p.h"

namespace Vellum {

namespace {

bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

// The marks, embeddings, overrides and isolates that reorder how a name is shown.
bool isBidiFormatting(char16_t c)
{
    return c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e)
        || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

QString cleanedFileName(const QString &name)
{
    QString kept;
    kept.reserve(name.size());
    for (const QChar c : name) {
        if (!isControl(c.unicode()) && !isBidiFormatting(c.unicode()))
            kept.append(c);
    }
    const qsizetype directoryEnd = qMax(kept.lastIndexOf(u'/'), kept.lastIndexOf(u'\\'));
    kept = kept.mid(directoryEnd + 1).trimmed();
    if (kept == u"." || kept == u"..")
        return {};
    return kept;
}

} // namespace Vellum
