#ifndef MBOXTOOL_PROGRESS_H
#define MBOXTOOL_PROGRESS_H

#include <QElapsedTimer>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>

// A line on a terminal's stderr for work that has taken over a second:
// "listing FILE: 40% (400 of 1000)". Nothing when stderr is no terminal.
class Progress
{
public:
    explicit Progress(const QString &what);
    ~Progress();
    void step(qsizetype done, qsizetype total);

private:
    QString what;
    QElapsedTimer clock;
    qint64 shownAt = -1;
    bool enabled;
};

// Says "what..." on a terminal's stderr once a call that cannot report its
// progress has taken a second; ends with the scope.
class SlowWorkNotice
{
public:
    explicit SlowWorkNotice(const QString &what);
    ~SlowWorkNotice();

private:
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool shown = false;
    std::thread waiter;
};

#endif
