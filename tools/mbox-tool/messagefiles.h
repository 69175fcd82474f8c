#ifndef MBOXTOOL_MESSAGEFILES_H
#define MBOXTOOL_MESSAGEFILES_H

#include "folder.h"
#include "messageinfo.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

// Messages as files of their own, one a message (Maildir, .eml), outside
// any folder: each written whole before it gets its final name.

// Makes the directory, readable by its owner only, when it is missing.
int makeDirectory(const QString &directory);

// Writes bytes to a file that must not exist yet (mode 0600), and syncs it.
// Returns the exit code of a printed error, or Success; a file left half
// written is removed.
int writeNewFile(const QString &fileName, const QByteArray &bytes);

// Syncs the directory's entries, so that a file named in it stays named.
int syncDirectory(const QString &directory);

// The regular files in the directory whose names pass wanted, sorted by name,
// as paths; names beginning with a dot are never taken.
int filesIn(const QString &directory, const std::function<bool(const QString &)> &wanted,
            QStringList &files);

// Names in order: runs of digits compare by their value, so that 2.eml comes
// before 10.eml and a Maildir's N2 before its N10; the rest byte by byte.
bool namedBefore(const QString &one, const QString &other);

// Chooses the messages of FILE, lets prepare make the directory and refuse
// the choice before anything is written, then gives the text of each chosen
// message (without its separator line, ">From " quoting undone) to write,
// and prints the summary.
using MessageFilePreparer = std::function<int(const QList<MessageInfo> &chosen)>;
using MessageFileWriter = std::function<int(const MessageInfo &info, const QByteArray &text)>;
int exportMessageFiles(const QStringList &arguments, const Options &options,
                       const QString &directory, const MessageFilePreparer &prepare,
                       const MessageFileWriter &write);

// Appends the message of each file to the folder fileName in one save, all
// or none.
int importMessageFiles(const QString &fileName, const QStringList &files, const Options &options);

#endif
