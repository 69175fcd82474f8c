/*
 * Forwards file name conversion and opening by name to internal helpers, reducing an Outcome to a
 * bool.
 */
#include <quillon/filenames.h>

#include "filename_p.h"
#include "namedfile_p.h"

namespace Quillon {

QString FileNames::decodeName(QByteArrayView bytes)
{
    return fileNameFromNative(bytes);
}

QByteArray FileNames::encodeName(const QString &fileName)
{
    return nativeFileName(fileName);
}

bool FileNames::open(QFile &file, const QString &fileName, QIODeviceBase::OpenMode mode,
                     QString *errorString)
{
    const Outcome opened = openByName(file, fileName, mode);
    // Success leaves the caller's string untouched, so it means something only after false; null
    // skips it.
    if (!opened && errorString)
        *errorString = opened.reason();
    return opened.isSuccess();
}

} // namespace Quillon
