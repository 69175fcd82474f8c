#ifndef QUILLON_QUOTINGREFERENCE_H
#define QUILLON_QUOTINGREFERENCE_H

#include <QByteArray>

// The byte-at-a-time forms of the From-line quoting, to hold the fast ones against.

inline QByteArray quoteByteByByte(const QByteArray &text)
{
    const qsizetype n = text.size();
    if (n <= 5)
        return text;
    QByteArray result;
    bool onlyQuotesSinceLineFeed = false;
    for (qsizetype i = 0; i < n - 5; ++i) {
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
    return result + text.right(5);
}

inline QByteArray unquoteByteByByte(QByteArray text)
{
    const qsizetype n = text.size();
    if (n < 7)
        return text;
    const qsizetype limit = n - 6;
    qsizetype r = 0;
    qsizetype w = 0;
    char *b = text.data();
    while (r < limit) {
        if (b[r] == '\n' && b[r + 1] == '>') {
            b[w++] = b[r++];
            b[w++] = b[r++];
            while (r < limit && b[r] == '>')
                b[w++] = b[r++];
            if (qstrncmp(b + r, "From ", 5) == 0)
                --w;
        }
        b[w++] = b[r++];
    }
    while (r < n)
        b[w++] = b[r++];
    return text.left(w);
}

#endif
