#ifndef MBOXTOOL_MESSAGETABLE_H
#define MBOXTOOL_MESSAGETABLE_H

#include "messageinfo.h"

#include <QJsonArray>
#include <QList>

// One row per message: aligned and cut to the width on a terminal,
// tab-separated full fields for programs.
void printTable(const QList<MessageInfo> &rows);
QJsonArray jsonRows(const QList<MessageInfo> &rows);

#endif
