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
    QString reason;
    const bool opened = openByName(file, fileName, mode, &reason);
    if (!opened && errorString)
        *errorString = reason;
    return opened;
}

} // namespace Quillon
