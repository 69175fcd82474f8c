#ifndef MBOXTOOL_CHOICE_H
#define MBOXTOOL_CHOICE_H

#include "folder.h"
#include "messageinfo.h"

#include <QList>

#include <functional>

// Opens fileName and locks it, saying so when another program holds its lock,
// then describes the messages that the numbers and the options' filters
// choose, in file order. The folder stays locked for the caller. Returns the
// exit code of a printed error, or Success.
int chooseMessages(Quillon::MBox &box, const QString &fileName, const QList<NumberRange> &numbers,
                   const Options &options, Access access, QList<MessageInfo> &chosen);

// What a command needs of each chosen message beyond its number and entry.
enum class Detail {
    Entry, // nothing more: without filters no header block is read
    Fields, // what list shows
};

// Called for each chosen message as it is found; returns Success to go on,
// else the exit code of a printed error, which ends the walk.
using ChosenVisitor = std::function<int(const MessageInfo &)>;

// How to walk the chosen messages. Rows that go to the terminal as they are
// found show the progress themselves; otherwise a terminal's stderr shows it.
struct Walk
{
    QList<NumberRange> numbers;
    Detail detail = Detail::Entry;
    bool rowsOnTerminal = false;
    // With Detail::Fields: each message read and parsed whole, for its
    // number of attachments, which costs many times a header block's parse.
    bool countsAttachments = false;
};

// Calls visitor for each message of the box (loaded by openFolder()) that
// the numbers and the options' filters choose, in file order. Each message
// is read, described and let go before the next, so that one is held at a
// time. The box stays locked when the walk read header blocks. Returns
// Success or the exit code of a printed error.
int walkChosen(Quillon::MBox &box, const QString &fileName, const Walk &walk,
               const Options &options, const ChosenVisitor &visitor);

// Reads the numbers that follow FILE in the command's arguments into the
// walk, then opens FILE, the first argument, for reading with
// openFolderWaiting(). Returns Success or the exit code of a printed error.
int openForWalk(Quillon::MBox &box, const QStringList &arguments, const Options &options,
                Walk &walk);

// openFolder(), after a note on stderr when the folder's lock file is there,
// as the lock program then waits for it.
int openFolderWaiting(Quillon::MBox &box, const QString &fileName, const Options &options,
                      Access access);

// The entries of the chosen messages.
QList<Quillon::MBoxEntry> entriesOf(const QList<MessageInfo> &chosen);

#endif
