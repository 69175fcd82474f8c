#ifndef QUILLON_FILESYNC_P_H
#define QUILLON_FILESYNC_P_H

#include <QString>

namespace Quillon {

// Waits until the data written to the open file is on disk.
bool syncFileData(int fd);
// Starts writing the range of the open file to disk, without waiting: a
// sync that follows then waits for less. Only a hint; nothing is promised.
void startWriteBack(int fd, quint64 offset, quint64 size);
// Waits until the directory entries of the file's directory (a file created
// or removed there) are on disk.
bool syncDirectoryOf(const QString &filePath);

} // namespace Quillon

#endif
