#ifndef QUILLON_FILESYNC_P_H
#define QUILLON_FILESYNC_P_H

#include <QString>

namespace Quillon {

// Waits until the data written to the open file is on disk.
bool syncFileData(int fd);
// Waits until the directory entries of the file's directory (a file created
// or removed there) are on disk.
bool syncDirectoryOf(const QString &filePath);

} // namespace Quillon

#endif
