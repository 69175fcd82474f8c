#ifndef QUILLON_TESTS_HELPERPROCESS_H
#define QUILLON_TESTS_HELPERPROCESS_H

#include <QByteArray>
#include <QCoreApplication>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <thread>

// tst_faults_helper, the child process that runs one operation on a folder
// and is killed in it. It prints "ready" just before the operation and
// "result KEY VALUE", "log TEXT" and "warning TEXT" lines as it goes.

inline QString helperPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/tst_faults_helper");
}

// The "result KEY VALUE" lines of the helper's output.
inline QMap<QByteArray, qint64> helperResults(const QByteArray &output)
{
    QMap<QByteArray, qint64> results;
    for (const QByteArray &line : output.split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() == 3 && words.at(0) == "result")
            results.insert(words.at(1), words.at(2).toLongLong());
    }
    return results;
}

// The text of the output's lines that start with kind and a space: "log"
// for the library's debug messages, "warning" for its warnings.
inline QStringList helperLines(const QByteArray &output, const QByteArray &kind)
{
    const QByteArray prefix = kind + ' ';
    QStringList lines;
    for (const QByteArray &line : output.split('\n')) {
        if (line.startsWith(prefix))
            lines.append(QString::fromUtf8(line.mid(prefix.size())));
    }
    return lines;
}

struct HelperRun
{
    bool finished = false; // in time, and by itself
    bool killed = false; // in time, by a signal
    int exitCode = -1;
    QMap<QByteArray, qint64> results;
    QStringList log;
    QStringList warnings;

    bool succeeded() const { return finished && exitCode == 0; }
};

// Runs the helper to its end.
inline HelperRun runHelper(const QStringList &arguments)
{
    QProcess helper;
    helper.setProcessChannelMode(QProcess::SeparateChannels);
    helper.setReadChannel(QProcess::StandardOutput);
    helper.start(helperPath(), arguments);
    HelperRun run;
    const bool ended = helper.waitForFinished(60000);
    run.finished = ended && helper.exitStatus() == QProcess::NormalExit;
    run.killed = ended && helper.exitStatus() == QProcess::CrashExit;
    run.exitCode = helper.exitCode();
    const QByteArray output = helper.readAllStandardOutput();
    run.results = helperResults(output);
    run.log = helperLines(output, "log");
    run.warnings = helperLines(output, "warning");
    return run;
}

// Waits for a started helper's "ready", the moment its operation begins.
inline bool waitForReady(QProcess &helper, int timeoutMs = 30000)
{
    if (!helper.waitForStarted(10000))
        return false;
    while (!helper.canReadLine() && helper.waitForReadyRead(timeoutMs)) { }
    return helper.readLine() == "ready\n";
}

// Starts the helper and waits for its "ready".
inline bool startHelper(QProcess &helper, const QStringList &arguments)
{
    helper.setReadChannel(QProcess::StandardOutput);
    helper.start(helperPath(), arguments);
    return waitForReady(helper);
}

// Lets the process work for delayUs microseconds more, then SIGKILLs it.
// Returns whether the kill came before it had ended.
inline bool killAfter(QProcess &process, qint64 delayUs)
{
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
    process.kill();
    process.waitForFinished(30000);
    return process.exitStatus() == QProcess::CrashExit;
}

struct KilledRun
{
    bool ready = false; // the operation had begun
    bool killedBeforeEnd = false;
};

// Starts the helper, lets its operation run for delayUs microseconds after
// it said "ready", and kills it.
inline KilledRun runHelperAndKill(const QStringList &arguments, qint64 delayUs)
{
    QProcess helper;
    KilledRun run;
    run.ready = startHelper(helper, arguments);
    if (helper.state() != QProcess::NotRunning)
        run.killedBeforeEnd = killAfter(helper, delayUs);
    return run;
}

#endif
