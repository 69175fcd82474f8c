/*
 * Adds one '>' before a "From " that begins a line or follows only '>' there, and takes one off
 * again. The first line stays as it is, since both functions act only after a line feed.
 */
#ifndef QUILLON_QUOTINGREFERENCE_H
#define QUILLON_QUOTINGREFERENCE_H

#include <QByteArray>

// The byte-at-a-time forms of the From-line quoting, to hold the fast ones against.

inline QByteArray quoteByteByByte(const QByteArray &text)
{
    const qsizetype n = text.size();
    // The shortest text to change is a line feed and "From ", six bytes.
    if (n <= 5)
        return text;
    QByteArray result;
    bool onlyQuotesSinceLineFeed = false;
    for (qsizetype i = 0; i < n; ++i) {
        const char c = text.at(i);
        if (c == 'F') {
            if (onlyQuotesSinceLineFeed && text.mid(i + 1, 4) == "rom ")
                result += '>';
            onlyQuotesSinceLineFeed = false;
        } else if (c == '\n') {
            onlyQuotesSinceLineFeed = true;
        } else if (c != '>') {
            onlyQuotesSinceLineFeed = false;
        }
        result += c;
    }
    return result;
}

inline QByteArray unquoteByteByByte(const QByteArray &text)
{
    const qsizetype n = text.size();
    QByteArray result;
    for (qsizetype i = 0; i < n; ++i) {
        result += text.at(i);
        if (text.at(i) != '\n')
            continue;
        // For "\n>>From " the run is two long; skipping its first '>' leaves "\n>From ".
        qsizetype run = i + 1;
        while (run < n && text.at(run) == '>')
            ++run;
        // A run of '>' followed by "From " loses one '>'.
        if (run > i + 1 && text.mid(run, 5) == "From ")
            ++i;
    }
    return result;
}

#endif
