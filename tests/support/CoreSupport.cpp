// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/CoreSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <memory>

namespace testing_support {

// Gives tests control over waiting and over the virtual device. RecordingWait notes a wait without
// sleeping, PumpingWait really waits in nested event loops, and Pump() and WaitUntil() run events
// on the calling thread. The other helpers prepare a device state, make chosen sends fail through
// the device's `faults` hook, and compare flash up to the first wrong byte.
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
        // The clock decides, not the timer: woken after 79 of 80 ms, the loop goes round again
        // with a timer of 1 ms.
        const qint64 elapsed = clock.elapsed();
        if (elapsed >= qint64(ms) || aborted_)
            return;
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        deadline.setTimerType(Qt::PreciseTimer);
        QObject::connect(&deadline, &QTimer::timeout, &loop, [&loop] { loop.exit(0); });
        deadline.start(int(qint64(ms) - elapsed));
        // Handlers run by exec() may wait too, so this is a stack: an inner wait pops its loop
        // before the outer one goes on.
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
    // Every nested loop is told to exit; ending just the innermost would leave the outer ones
    // waiting for their deadlines.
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
        // processEvents() returns at once when nothing is queued; the sleep keeps this loop from
        // spinning.
        QThread::msleep(2);
    }
    // Asked once more, so `done` must bear being called again after it held.
    return done();
}

void FailSends(sim::VirtualKD718& device, uint8_t command, int argument, int from, int n)
{
    // Shared, so that copies of the handler count together.
    auto seen = std::make_shared<int>(0);
    device.faults = [=](sim::Phase phase, const uint8_t* request, int) {
        if (phase != sim::Phase::Send || request[1] != command || (argument >= 0 && request[2] != argument))
            return sim::Fault::None;
        const int k = (*seen)++;
        // With from = 1 and n = 2, the first matching send passes, the second and third fail, and
        // later ones pass.
        return k >= from && k < from + n ? sim::Fault::FailSend : sim::Fault::None;
    };
}

::testing::AssertionResult PagesHold(const sim::VirtualKD718& device, int from, int to, uint8_t value)
{
    const auto& flash = device.state().flash;
    for (int i = from * device::FlashPageSize; i < to * device::FlashPageSize; ++i)
        if (flash[size_t(i)] != value)
            return ::testing::AssertionFailure() << "flash byte " << i << " is " << int(flash[size_t(i)]);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult FlashHolds(const sim::VirtualKD718& device, const QByteArray& bytes)
{
    const auto& flash = device.state().flash;
    for (int i = 0; i < device::FlashAreaSize; ++i) {
        // The cast matters where char is signed: 0xFF would otherwise compare as -1.
        const uint8_t want = i < bytes.size() ? uint8_t(bytes[i]) : 0xFF;
        if (flash[size_t(i)] != want)
            return ::testing::AssertionFailure() << "flash byte " << i << " is " << int(flash[size_t(i)]);
    }
    return ::testing::AssertionSuccess();
}

} // namespace testing_support
