#ifndef QUILLON_TESTS_PYTHONPEER_H
#define QUILLON_TESTS_PYTHONPEER_H

#include "writertext.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

// Python's mailbox module as the other program on a folder: a writer that
// delivers under its locks, and the independent reader of what is there.

// The interpreter itself, not a wrapper script that may stand first on the
// path and cost more to start than the reading does; empty without one that
// has the mailbox module.
inline QString pythonPath()
{
    static const QString python = [] {
        const QString found = QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (found.isEmpty())
            return QString();
        QProcess interpreter;
        interpreter.start(found, {"-c", "import mailbox, sys; print(sys.executable)"});
        if (!interpreter.waitForFinished(30000) || interpreter.exitCode() != 0)
            return QString();
        return QString::fromLocal8Bit(interpreter.readAllStandardOutput().trimmed());
    }();
    return python;
}

// deliver() adds the file's message under lock() (its fcntl lock and its lock
// file), tried again while another holds them, as a mail program delivers;
// read() prints each message's bytes in file order, base64.
inline const char pythonMailboxFunctions[] = R"(
import base64, mailbox, sys, time

def deliver(path, name):
    with open(name, "rb") as source:
        text = source.read()
    while True:
        box = mailbox.mbox(path, create=False)
        try:
            box.lock()
        except mailbox.ExternalClashError:
            box.close()
            time.sleep(0.002)
            continue
        try:
            box.add(text)
            box.flush()
        finally:
            box.unlock()
            box.close()
        return

def read(path):
    box = mailbox.mbox(path, create=False)
    for key in sorted(box.keys()):
        print(base64.b64encode(box.get_bytes(key)).decode())
    box.close()
)";

// The reader: python3 -c pythonReader() FOLDER.
inline QString pythonReader()
{
    return QString::fromLatin1(pythonMailboxFunctions) + QStringLiteral("read(sys.argv[1])\n");
}

enum class DeliveryPace {
    AtOnce,
    // A pause before each message, as mail comes in, so that what the test
    // runs beside the writer runs many times while it delivers.
    AsMailComesIn,
};

// The writer: python3 -c pythonWriter() FOLDER FILE..., each file one message.
inline QString pythonWriter(DeliveryPace pace = DeliveryPace::AtOnce)
{
    return QString::fromLatin1(pythonMailboxFunctions)
        + QStringLiteral("for name in sys.argv[2:]:\n")
        + (pace == DeliveryPace::AsMailComesIn ? QStringLiteral("    time.sleep(0.01)\n")
                                               : QString())
        + QStringLiteral("    deliver(sys.argv[1], name)\n");
}

// The texts a test expects in a folder, by the name in their subject line.
using ExpectedTexts = QMap<QByteArray, QByteArray>;

inline void expectTexts(ExpectedTexts &expected, const QList<QByteArray> &texts)
{
    for (const QByteArray &text : texts)
        expected.insert(subjectOf(text), text);
}

enum class LastLineFeed { Required, Optional };

// Whether a message read back is the text whole: the text, maybe one more
// empty line that the next message's separator or a save's line feed brings.
inline bool isWholeCopy(const QByteArray &read, const QByteArray &text, LastLineFeed lineFeed)
{
    return !text.isEmpty() && read.startsWith(text) && read.size() - text.size() <= 1
        && (lineFeed == LastLineFeed::Optional || read.endsWith('\n'));
}

// What Python's mailbox finds in a folder: how often each known text is
// there whole, and the start of everything else (torn, merged or unknown).
struct PythonReading
{
    bool read = false;
    QMap<QByteArray, int> whole;
    QList<QByteArray> foreign;
};

inline PythonReading readWithPython(const QString &folder, const ExpectedTexts &known,
                                    LastLineFeed lineFeed)
{
    PythonReading reading;
    QProcess reader;
    reader.start(pythonPath(), {"-c", pythonReader(), folder});
    if (!reader.waitForFinished(60000) || reader.exitCode() != 0)
        return reading;
    reading.read = true;
    for (const QByteArray &line : reader.readAllStandardOutput().split('\n')) {
        if (line.isEmpty())
            continue;
        const QByteArray text = QByteArray::fromBase64(line);
        if (isWholeCopy(text, known.value(subjectOf(text)), lineFeed))
            ++reading.whole[subjectOf(text)];
        else
            reading.foreign.append(text.left(60));
    }
    return reading;
}

#endif
