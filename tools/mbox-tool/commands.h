#ifndef MBOXTOOL_COMMANDS_H
#define MBOXTOOL_COMMANDS_H

#include "folder.h"

#include <QStringList>

// Each command gets its positional arguments, already counted against its
// synopsis, and returns the process's exit code.
int listCommand(const QStringList &arguments, const Options &options);
int countCommand(const QStringList &arguments, const Options &options);
int showCommand(const QStringList &arguments, const Options &options);
int headersCommand(const QStringList &arguments, const Options &options);
int showTextCommand(const QStringList &arguments, const Options &options);
int partsCommand(const QStringList &arguments, const Options &options);
int extractCommand(const QStringList &arguments, const Options &options);
int appendCommand(const QStringList &arguments, const Options &options);
int importCommand(const QStringList &arguments, const Options &options);
int exportCommand(const QStringList &arguments, const Options &options);
int moveCommand(const QStringList &arguments, const Options &options);
int copyCommand(const QStringList &arguments, const Options &options);
int purgeCommand(const QStringList &arguments, const Options &options);
int splitCommand(const QStringList &arguments, const Options &options);
int checkCommand(const QStringList &arguments, const Options &options);

// export's and import's forms for messages as files of their own.
int exportToMaildir(const QStringList &arguments, const Options &options);
int exportToEml(const QStringList &arguments, const Options &options);
// A Maildir (with cur/ and new/), else a directory of .eml files.
int importDirectory(const QString &fileName, const QString &source, const Options &options);
int importEmlDirectory(const QString &fileName, const QString &source, const Options &options);

#endif
