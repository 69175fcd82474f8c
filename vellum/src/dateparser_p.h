#ifndef VELLUM_DATEPARSER_P_H
#define VELLUM_DATEPARSER_P_H

#include <QByteArray>
#include <QDateTime>

namespace Vellum {

/** Reads an unfolded Date value; an invalid QDateTime when it holds no date that can be read. */
QDateTime parseDateTime(const QByteArray &value);

/** @p dateTime in the form "Tue, 2 Jan 2024 01:30:00 +0200". */
QByteArray formatDateTime(const QDateTime &dateTime);

} // namespace Vellum

#endif
