// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/CoreSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

namespace testing_support {

void RecordingWait::WaitPumping(uint32_t ms)
{
    if (ms == 0)
        return;
    waits.push_back(ms);
    if (onWait)
        onWait(ms);
    if (pump)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void PumpingWait::WaitPumping(uint32_t ms)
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

void PumpingWait::Abort()
{
    aborted_ = true;
    for (QEventLoop* loop : running_)
        loop->exit(1);
}

void Pump(int rounds)
{
    for (int i = 0; i < rounds; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

sim::VirtualKD718::State TestDeviceState()
{
    sim::VirtualKD718 fresh;
    sim::VirtualKD718::State state = fresh.state();
    state.vendor = TestVendor();
    state.clockRunning = false;
    state.switchMs = 0;
    return state;
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return done();
}

} // namespace testing_support
