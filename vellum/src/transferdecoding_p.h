#ifndef VELLUM_TRANSFERDECODING_P_H
#define VELLUM_TRANSFERDECODING_P_H

#include <QByteArray>
#include <QByteArrayView>

namespace Vellum::TransferDecoding {

/**
 * The bytes of base64 @p encoded. Line breaks, blanks and every other byte outside the base64
 * alphabet are skipped. The first '=' ends the data: what follows it is not read. An unpadded
 * end gives the bytes its last group holds; a last group of one character holds none.
 */
QByteArray fromBase64(QByteArrayView encoded);

/**
 * The bytes of quoted-printable @p encoded. "=XX" gives the byte of the hex digits XX in either
 * case; "=" at the end of a line, or followed by nothing but blanks there, joins the line to the
 * next; any other "=" stays as it stands. Blanks at the end of a line are transport padding and
 * are dropped. Line breaks (LF or CR LF) are kept as they stand.
 */
QByteArray fromQuotedPrintable(QByteArrayView encoded);

} // namespace Vellum::TransferDecoding

#endif
