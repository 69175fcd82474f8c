#ifndef QUILLON_TESTS_FOLDERBYTES_H
#define QUILLON_TESTS_FOLDERBYTES_H

#include <QByteArray>
#include <QList>

// The separator line of message number in the folders the tests write.
inline QByteArray separator(int number)
{
    return "From sender" + QByteArray::number(number)
        + "@example.org Mon Jan 05 10:" + QByteArray::number(10 + number % 50) + ":00 2026\n";
}

// The folder as this library writes it: separator line, text, one empty line.
inline QByteArray folderOf(const QList<QByteArray> &texts, int firstNumber = 0)
{
    QByteArray folder;
    for (qsizetype i = 0; i < texts.size(); ++i)
        folder += separator(firstNumber + int(i)) + texts.at(i) + '\n';
    return folder;
}

#endif
