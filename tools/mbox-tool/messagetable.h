#ifndef MBOXTOOL_MESSAGETABLE_H
#define MBOXTOOL_MESSAGETABLE_H

#include "messageinfo.h"

#include <QJsonArray>
#include <QList>

// The largest number, offset and size that rows may show, known before any
// row is read, so that the columns line up from the first row on.
struct ColumnLimits
{
    qsizetype number = 0;
    quint64 offset = 0;
    quint64 size = 0;
};

// The limits for rows of any messages of a folder with these entries.
ColumnLimits columnLimitsOf(const QList<Quillon::MBoxEntry> &entries);

// Writes one row per message as it comes, holding none: for a terminal,
// number, date, sender, size (as 12K) and subject cut to its width, with the
// offset and the exact size when verbose; for programs, the fields whole and
// tab-separated; or one JSON array of objects.
class RowWriter
{
public:
    enum Format { Aligned, Tabbed, Json };
    RowWriter(Format format, const ColumnLimits &limits, bool verbose = false);
    // Aligned on a terminal, else tabbed; Json when asked.
    static Format formatFor(bool json);
    // False once anything written to stdout was lost.
    bool write(const MessageInfo &row);
    // Writes what ends the output, and what begins it when no row came.
    void finish();

private:
    void begin();
    QString alignedLine(const QStringList &cells) const;

    Format format;
    bool verbose;
    ColumnLimits limits;
    QList<qsizetype> widths;
    bool begun = false;
    bool first = true;
};

// Rows of messages that are at hand already.
void printTable(const QList<MessageInfo> &rows);
QJsonArray jsonRows(const QList<MessageInfo> &rows);

#endif
