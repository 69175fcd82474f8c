#ifndef MBOXTOOL_CHOICE_H
#define MBOXTOOL_CHOICE_H

#include "folder.h"
#include "messageinfo.h"

#include <QList>

// Opens fileName and locks it, saying so when another program holds its lock,
// then describes the messages that the numbers and the options' filters
// choose, in file order. The folder stays locked for the caller. Returns the
// exit code of a printed error, or Success.
int chooseMessages(Quillon::MBox &box, const QString &fileName, const QList<NumberRange> &numbers,
                   const Options &options, Access access, QList<MessageInfo> &chosen);

// openFolder(), after a note on stderr when the folder's lock file is there,
// as the lock program then waits for it.
int openFolderWaiting(Quillon::MBox &box, const QString &fileName, const Options &options,
                      Access access);

// The entries of the chosen messages.
QList<Quillon::MBoxEntry> entriesOf(const QList<MessageInfo> &chosen);

#endif
