/*
 * Shows on a terminal's stderr that slow work is going on. Progress is driven by its caller's
 * steps and draws at most once per refresh interval, while SlowWorkNotice waits in a thread of its
 * own beside a call that blocks. Both keep quiet at first and erase their line when destroyed.
 */
#include "progress.h"

#include "console.h"

namespace {

constexpr qint64 refreshMilliseconds = 200;

// How long work goes on before it shows its progress: a second, or what
// MBOX_TOOL_PROGRESS_DELAY_MS says.
qint64 quietMilliseconds()
{
    constexpr qint64 usual = 1000;
    bool given = false;
    const qint64 delay = qEnvironmentVariableIntValue("MBOX_TOOL_PROGRESS_DELAY_MS", &given);
    // A value that is negative or no number falls back to the usual second; 0 shows progress at
    // once.
    return given && delay >= 0 ? delay : usual;
}

} // namespace

Progress::Progress(const QString &what, const QString &unit, bool shown)
    : what(what), unit(unit), quietFor(quietMilliseconds()), enabled(shown && stderrIsTerminal())
{
    clock.start();
}

Progress::~Progress()
{
    if (shownAt >= 0)
        eraseStatus();
}

void Progress::step(qint64 done, qint64 total)
{
    if (!enabled || total <= 0)
        return;
    const qint64 now = clock.elapsed();
    // With a delay of 1000, a step at 1000 ms draws, one at 1199 is skipped and one at 1200 draws
    // again.
    if (now < quietFor || (shownAt >= 0 && now - shownAt < refreshMilliseconds))
        return;
    shownAt = now;
    showStatus(QStringLiteral("%1: %2% (%3 of %4 %5)")
                   .arg(what)
                   .arg(done * 100 / total)
                   .arg(done)
                   .arg(total)
                   .arg(unit));
}

SlowWorkNotice::SlowWorkNotice(const QString &what)
{
    if (!stderrIsTerminal())
        return;
    // The thread holds its own copy of the text, as the caller's string may be gone before the
    // wait ends.
    waiter = std::thread([this, what] {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate covers a notice that ends before the wait begins, and wakeups without
        // cause.
        if (finished.wait_for(lock, std::chrono::milliseconds(quietMilliseconds()),
                              [this] { return done; }))
            return;
        shown = true;
        showStatus(what + QStringLiteral("..."));
    });
}

SlowWorkNotice::~SlowWorkNotice()
{
    if (!waiter.joinable())
        return;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    finished.notify_one();
    waiter.join();
    // Read without the mutex, which is sound because join() has ended the only thread that writes
    // it.
    if (shown)
        eraseStatus();
}
