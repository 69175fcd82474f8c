#ifndef MBOXTOOL_STOREDMESSAGES_H
#define MBOXTOOL_STOREDMESSAGES_H

#include "folder.h"

#include <QList>

#include <functional>

// Puts messages into the pending messages of the target folder; returns
// Success or the exit code of a printed error.
using StoredAppender = std::function<int(Quillon::MBox &target)>;

// Appends messages in their stored form to the folder target, made when
// missing (readable by its owner only), in one save of the library: under
// its locking, journal and sync, so that a failure or a kill leaves the
// target with none of them or all. A target made here is removed again when
// nothing was written to it.
int appendStoredMessages(const QString &target, const Options &options,
                         const StoredAppender &append);

// Appends the chosen messages of the loaded folder source to the folder
// target, bytes as source holds them: its separator lines, quoting and line
// ends, only what its load saw. Text before the first separator line is no
// message and is refused. Errors name the source by shownSource, else by
// the name it was loaded by.
int copyStoredMessages(Quillon::MBox &source, const QList<Quillon::MBoxEntry> &chosen,
                       const QString &target, const Options &options,
                       const QString &shownSource = QString());

#endif
