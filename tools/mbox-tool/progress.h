#ifndef MBOXTOOL_PROGRESS_H
#define MBOXTOOL_PROGRESS_H

#include <QElapsedTimer>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>

// A line on a terminal's stderr for work that has taken over a second (or
// the milliseconds that MBOX_TOOL_PROGRESS_DELAY_MS gives), counted in unit:
// "reading FILE: 40% (400 of 1000 messages)". Nothing when stderr is no
// terminal, or when shown is false. Other output erases it; a later step
// draws it again.
class Progress
{
public:
    Progress(const QString &what, const QString &unit, bool shown = true);
    ~Progress();
    void step(qint64 done, qint64 total);

private:
    QString what;
    QString unit;
    QElapsedTimer clock;
    qint64 quietFor;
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
