#ifndef MBOXTOOL_MESSAGEINFO_H
#define MBOXTOOL_MESSAGEINFO_H

#include <quillon/mbox.h>

#include <QByteArray>
#include <QDateTime>
#include <QString>

// What list shows and the filters look at, for one message.
struct MessageInfo
{
    qsizetype number = 0; // from 1
    Quillon::MBoxEntry entry;
    QString address; // of the From field, else of the separator line
    QString name; // the From field's display name, empty when there is none
    QString fromText; // the decoded From field, else the separator line's sender; may be left out
    QDateTime date; // of the Date field, else of the separator line; invalid when neither has one
    QDateTime headerDate; // of the Date field alone, with its offset from UTC; else invalid
    QString subject;
    QByteArray head; // the header block, without the separator line
};

// Reads the headers of the entry numbered number; box is locked by the caller.
// Decoding the whole From field costs much of a listing, and only a filter
// needs it: fromText stays empty unless withFromText.
MessageInfo describe(Quillon::MBox &box, const Quillon::MBoxEntry &entry, qsizetype number,
                     bool withFromText = true);

#endif
