#ifndef MBOXTOOL_FILES_H
#define MBOXTOOL_FILES_H

#include <QString>

// File names as the command line gives them, whose bytes need not be UTF-8
// (Quillon::FileNames): the file of exactly those bytes is looked at.

bool fileExists(const QString &fileName);
// The file's size; -1 when it cannot be looked at.
qint64 fileSize(const QString &fileName);
bool isDirectory(const QString &fileName);
bool removeFile(const QString &fileName);
// The name with its symbolic links, "." and ".." resolved; empty when the
// file does not exist or cannot be reached.
QString canonicalFileName(const QString &fileName);
// Whether two names lead to one file.
bool sameFile(const QString &first, const QString &second);

#endif
