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
    QByteArray address; // of the From field, else of the separator line; UTF-8 as a rule
    QString name; // the From field's display name, empty when there is none
    QString fromText; // the decoded From field, else the separator line's sender; may be left out
    QDateTime date; // of the Date field, else of the separator line; invalid when neither has one
    QDateTime headerDate; // of the Date field alone, with its offset from UTC; else invalid
    QString subject;
    qsizetype attachments = -1; // counted only when the walk parses whole messages
};

// Describes the entry numbered number from its header block, separator line
// first, as MBox::readMessageHeaders() gives it. Decoding the whole From
// field costs much of a listing, and only a filter needs it: fromText stays
// empty unless withFromText.
MessageInfo describe(QByteArrayView headerBlock, const Quillon::MBoxEntry &entry, qsizetype number,
                     bool withFromText = true);

// The header block without its separator line, when the entry has one.
QByteArrayView headerLines(QByteArrayView headerBlock, const Quillon::MBoxEntry &entry);

// The fields of a header block whose first line keeps() accepts, each with
// its continuation lines, in their order.
QByteArray selectedFields(QByteArrayView head, bool (*keeps)(QByteArrayView firstLine));

// The length of the header block at the start of a message's bytes as
// stored, its separator line first: up to its first empty line, or all of
// them. A first line that is empty gives an empty block.
qsizetype headerBlockLength(QByteArrayView stored);

#endif
