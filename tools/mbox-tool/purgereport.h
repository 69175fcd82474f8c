#ifndef MBOXTOOL_PURGEREPORT_H
#define MBOXTOOL_PURGEREPORT_H

#include "folder.h"
#include "messageinfo.h"

// Purges the chosen messages of box and prints the summary line ("purged 3
// of 10 messages; 5 moved"), the moves too with --verbose, or all as JSON.
int purgeChosen(Quillon::MBox &box, const QList<MessageInfo> &chosen, qsizetype total,
                const Options &options);

// What a purge of the chosen messages would remove, changing nothing.
void printDryRun(const QList<MessageInfo> &chosen, qsizetype total, const Options &options);

#endif
