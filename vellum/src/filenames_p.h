#ifndef VELLUM_FILENAMES_P_H
#define VELLUM_FILENAMES_P_H

#include <QString>

namespace Vellum {

/**
 * @p name as a name to save a file under in a directory of the caller's choice: control
 * characters and bidirectional formatting characters (which make a name read as another)
 * taken out, then everything up to the last '/' or '\\', then surrounding blanks. Empty when
 * nothing is left, or "." or "..".
 */
QString cleanedFileName(const QString &name);

} // namespace Vellum

#endif
