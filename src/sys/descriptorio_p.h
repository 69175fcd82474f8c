#ifndef QUILLON_DESCRIPTORIO_P_H
#define QUILLON_DESCRIPTORIO_P_H

#include <QtGlobal>

namespace Quillon {

// Reads or writes all size bytes at offset of an open descriptor, through
// short counts and interruptions, nothing buffered in the process. A file
// that ends too early (cut behind our back) fails like any error: errno is
// set by the failed call, or to ENODATA at the end of the file.
bool readFully(int fd, char *data, quint64 size, quint64 offset);
bool writeFully(int fd, const char *data, quint64 size, quint64 offset);

// Reads up to size bytes at offset with one read, through interruptions: the
// count read, short only at the end of a regular file; -1 on error, errno set.
qint64 readAt(int fd, char *data, quint64 size, quint64 offset);

// The last byte of the open file; -1 when it is empty or cannot be read.
int lastByteOf(int fd);

} // namespace Quillon

#endif
