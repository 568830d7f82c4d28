#include "os/Wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace os {

void EventLoopWait::WaitPumping(uint32_t ms)
{
    if (ms == 0 || aborted_)
        return;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const qint64 elapsed = clock.elapsed();
        if (elapsed >= qint64(ms) || aborted_)
            return;
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        deadline.setTimerType(Qt::PreciseTimer);
        QObject::connect(&deadline, &QTimer::timeout, &loop, [&loop] { loop.exit(0); });
        deadline.start(int(qint64(ms) - elapsed));
        running_.push_back(&loop);
        // exec() returns -1 at once when the application is quitting; a wait
        // must not turn into a busy loop then.
        const int result = loop.exec();
        running_.pop_back();
        if (result != 0)
            return;
    }
}

void EventLoopWait::Abort()
{
    aborted_ = true;
    for (QEventLoop* loop : running_)
        loop->exit(1);
}

} // namespace os

#include <chrono>
#include <thread>

namespace os {

void ThreadWait::WaitPumping(uint32_t ms)
{
    if (ms == 0)
        return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_until(deadline);
}

bool ThreadWait::WaitUnlessStopped(uint32_t ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock lock(mutex_);
    wake_.wait_until(lock, deadline, [this] { return stopped_.load(); });
    return !stopped_.load();
}

void ThreadWait::Stop()
{
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    wake_.notify_all();
}

} // namespace os
