#ifndef MBOXTOOL_STOREDMESSAGES_H
#define MBOXTOOL_STOREDMESSAGES_H

#include "folder.h"

#include <QByteArray>
#include <QList>

// The chosen messages of the folder box (locked by the caller) in their
// stored form, from the separator line to the next one, bytes as they are.
// Prints the error and returns its exit code, or Success.
int readStoredMessages(const Quillon::MBox &box, const QList<Quillon::MBoxEntry> &chosen,
                       QList<QByteArray> &messages);

// Appends messages in stored form to the folder target, created when missing,
// under its lock. Each ends with an empty line in the folder. The bytes are
// synced and read back before it returns Success; on a failure the folder is
// cut back to its old size, and a folder it created is removed.
int appendStoredMessages(const QString &target, const QList<QByteArray> &messages,
                         const Options &options);

// A new, empty folder, readable by its owner only, as mail is; false when
// the name is taken.
bool createFolder(const QString &fileName);

// Whether two names lead to one file.
bool sameFile(const QString &first, const QString &second);

#endif
