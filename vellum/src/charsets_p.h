#ifndef VELLUM_CHARSETS_P_H
#define VELLUM_CHARSETS_P_H

#include <QByteArrayView>
#include <QString>

namespace Vellum::Charsets {

/**
 * @p bytes as text in @p charset, a MIME charset name in any case and with the aliases mail
 * programs write. An empty or unknown name, and US-ASCII (which mail names for 8-bit text too),
 * read as UTF-8 where the bytes are valid UTF-8, else as Latin-1. Bytes that are invalid in a
 * known charset become U+FFFD. Never fails.
 */
QString toText(QByteArrayView bytes, QByteArrayView charset);

/** Whether toText converts from @p charset as named, rather than guessing it. */
bool isKnown(QByteArrayView charset);

} // namespace Vellum::Charsets

#endif
