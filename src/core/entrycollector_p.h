#ifndef QUILLON_ENTRYCOLLECTOR_P_H
#define QUILLON_ENTRYCOLLECTOR_P_H

#include "loading_p.h"
#include "mbox_p.h"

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

    // Room for count entries, had at once where the count is known beforehand.
    void reserve(qsizetype count) { result.entries.reserve(count); }

    ScanResult finish(bool readError)
    {
        if (hasHeldLine)
            finishLine(true);
        result.foundSeparator = lastSeparatorSize != 0;
        result.readError = readError;
        return std::move(result);
    }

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
            const quint64 overhead = entryStart + lastSeparatorSize + 2;
            // Too short a span (two separator lines in a row) gives size 0, not a wrapped value.
            const quint64 messageSize = end > overhead ? end - overhead : 0;
            result.entries.append(
                MBoxPrivate::makeEntry(entryStart, lastSeparatorSize, messageSize));
        }
        if (held.separator)
            lastSeparatorSize = held.length;
        entryStart = end;
    }

    ScanResult result;
    Line held = {0, 0, false};
    bool hasHeldLine = false;
    quint64 lastSeparatorSize = 0;
    quint64 entryStart = 0;
};

} // namespace Quillon

#endif
