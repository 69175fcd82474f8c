#ifndef QUILLON_ENTRYCOLLECTOR_P_H
#define QUILLON_ENTRYCOLLECTOR_P_H

#include "loading_p.h"
#include "mbox_p.h"
#include "messagespacing_p.h"

namespace Quillon {

// Turns the stream of lines into entries. A line's fate depends on whether it
// is the last one, which a block reader learns only when the next line
// begins, so every line is held back until then.
class EntryCollector
{
public:
    void addLine(quint64 position, quint64 length, bool separator)
    {
        if (hasHeldLine)
            finishLine(false);
        held = {position, length, separator};
        hasHeldLine = true;
    }

    ScanResult finish(bool readError)
    {
        releaseHeldLine(true);
        result.foundSeparator = lastSeparatorSize != 0;
        result.readError = readError;
        return std::move(result);
    }

    // A collector may be given the lines of one slice of the text only. The
    // line it holds back is then let go once it is known whether the text
    // ends with it, and the entries are taken where finish() would be called.
    void releaseHeldLine(bool atEnd)
    {
        if (hasHeldLine)
            finishLine(atEnd);
        hasHeldLine = false;
    }

    // Such a collector knows no separator line before its slice, so its first
    // entry begins at 0 without one; this begins that entry at the separator
    // line the slices before ended with.
    void beginAfterSeparatorLine(quint64 position, quint64 length)
    {
        Q_ASSERT(!hasHeldLine && !result.entries.isEmpty());
        Q_ASSERT(result.entries.first().messageOffset() == 0 && firstEntryEnd > position);
        result.entries.first() = MBoxEntry();
        fillEntryBetween(result.entries.first(), position, length, firstEntryEnd);
    }

    qsizetype entryCount() const { return result.entries.size(); }
    QList<MBoxEntry> takeEntries() { return std::move(result.entries); }

private:
    struct Line
    {
        quint64 position;
        quint64 length;
        bool separator;
    };

    void finishLine(bool atEnd)
    {
        if (!held.separator && !(atEnd && lastSeparatorSize != 0))
            return;
        const quint64 end = atEnd ? held.position + held.length : held.position;
        if (end != 0) {
            if (result.entries.isEmpty())
                firstEntryEnd = end;
            fillEntryBetween(result.entries.emplaceBack(), entryStart, lastSeparatorSize, end);
        }
        if (held.separator)
            lastSeparatorSize = held.length;
        entryStart = end;
    }

    // Makes the new entry the one whose separator line begins at start and
    // which ends where the next begins.
    static void fillEntryBetween(MBoxEntry &entry, quint64 start, quint64 separatorSize,
                                 quint64 end)
    {
        const quint64 overhead = start + separatorSize + closingLineFeeds;
        // Too short a span (two separator lines in a row) gives size 0, not a wrapped value.
        const quint64 messageSize = end > overhead ? end - overhead : 0;
        MBoxPrivate::fillNewEntry(entry, start, separatorSize, messageSize);
    }

    ScanResult result;
    quint64 firstEntryEnd = 0;
    Line held = {0, 0, false};
    bool hasHeldLine = false;
    quint64 lastSeparatorSize = 0;
    quint64 entryStart = 0;
};

} // namespace Quillon

#endif
