#ifndef QUILLON_TESTS_FOLDERCHECKS_H
#define QUILLON_TESTS_FOLDERCHECKS_H

#include "logcapture.h"
#include "pythonpeer.h"

#include <quillon/mbox.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTest>

#include <algorithm>

// What the fault tests check after a fault: the mailbox's messages, its log,
// and the folder as an independent reader finds it.

inline QList<QByteArray> readAll(Quillon::MBox &box)
{
    QList<QByteArray> texts;
    const QList<Quillon::MBoxEntry> entries = box.entries();
    for (const Quillon::MBoxEntry &entry : entries)
        texts.append(box.readRawMessage(entry));
    return texts;
}

inline bool logContains(const LogCapture &log, const QString &text)
{
    return std::any_of(log.messages.cbegin(), log.messages.cend(),
                       [&](const QString &message) { return message.contains(text); });
}

// Checks with Python's mailbox that the folder holds every expected text
// once and whole, and nothing else. A message may end in one more empty line
// than its text, which another writer's blank line before its separator adds.
inline void verifyEachOnceAndWhole(const QString &folder, const ExpectedTexts &expected)
{
    const PythonReading reading = readWithPython(folder, expected, LastLineFeed::Required);
    QVERIFY(reading.read);
    QStringList lost;
    QStringList repeated;
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        if (reading.whole.value(it.key()) == 0)
            lost.append(QString::fromLatin1(it.key()));
        else if (reading.whole.value(it.key()) > 1)
            repeated.append(QString::fromLatin1(it.key()));
    }
    QVERIFY2(lost.isEmpty(), qPrintable(QStringLiteral("lost: ") + lost.join(u", ")));
    QVERIFY2(repeated.isEmpty(), qPrintable(QStringLiteral("twice: ") + repeated.join(u", ")));
    QVERIFY2(reading.foreign.isEmpty(),
             qPrintable(QStringLiteral("torn or unknown: ")
                        + QString::fromLatin1(reading.foreign.join("|"))));
}

#endif
