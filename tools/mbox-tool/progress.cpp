#include "progress.h"

#include "console.h"

#include <cstdio>

namespace {

constexpr qint64 quietMilliseconds = 1000;
constexpr qint64 refreshMilliseconds = 200;

void writeStatus(const QString &text)
{
    const QByteArray bytes = "\r\033[K" + text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

} // namespace

Progress::Progress(const QString &what) : what(what), enabled(stderrIsTerminal())
{
    clock.start();
}

Progress::~Progress()
{
    if (shownAt >= 0)
        writeStatus(QString());
}

void Progress::step(qsizetype done, qsizetype total)
{
    if (!enabled || total <= 0)
        return;
    const qint64 now = clock.elapsed();
    if (now < quietMilliseconds || (shownAt >= 0 && now - shownAt < refreshMilliseconds))
        return;
    shownAt = now;
    writeStatus(QStringLiteral("%1: %2% (%3 of %4)")
                    .arg(what)
                    .arg(done * 100 / total)
                    .arg(done)
                    .arg(total));
}

SlowWorkNotice::SlowWorkNotice(const QString &what)
{
    if (!stderrIsTerminal())
        return;
    waiter = std::thread([this, what] {
        std::unique_lock<std::mutex> lock(mutex);
        if (finished.wait_for(lock, std::chrono::milliseconds(quietMilliseconds),
                              [this] { return done; }))
            return;
        shown = true;
        writeStatus(what + QStringLiteral("..."));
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
    if (shown)
        writeStatus(QString());
}
