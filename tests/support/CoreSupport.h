// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Test doubles shared by the tests that need no window: a recording wait, a
// real wait that lets events run, waiting for a condition while events run, a
// fixed host clock.
#include "os/HostClock.h"
#include "os/Wait.h"
#include "sim/VirtualKD718.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <vector>

class QEventLoop;

// Readable values in test failures.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace testing_support {

// Records every wait instead of waiting. With `pump` set it lets queued
// events run (without sleeping), so removals and arrivals still happen.
class RecordingWait : public os::IWait {
public:
    void WaitPumping(uint32_t ms) override;
    std::vector<uint32_t> waits;
    bool pump = true;
    std::function<void(uint32_t)> onWait; // runs inside every wait
};

// A real wait for device work that tests and benches run at once on the GUI
// thread: it sleeps in an event loop of its own, woken at the deadline by a
// timer, so the window keeps handling events meanwhile without spinning a
// core. (The programs never wait like this: their device work has threads.)
class PumpingWait : public os::IWait {
public:
    void WaitPumping(uint32_t ms) override;
    // Ends the waits that are running and makes later ones return at once.
    void Abort();
    bool Aborted() const { return aborted_; }
    bool Stopped() const override { return aborted_; }

private:
    bool aborted_ = false;
    std::vector<QEventLoop*> running_;
};

// Lets queued events (arrivals, removals) run.
void Pump(int rounds = 3);

// Lets events run until `done` holds or `timeoutMs` passed; returns `done()`.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 5000);

class FixedClock : public os::IHostClock {
public:
    QDateTime Now() const override { return now; }
    QDateTime now = QDateTime(QDate(2024, 3, 5), QTime(9, 7, 45));
};

// The vendor string of the test devices.
inline QString TestVendor()
{
    return QStringLiteral("test.vendor");
}

// A fresh virtual KD718 with the test vendor, its clock stopped and its
// personality switches immediate.
sim::VirtualKD718::State TestDeviceState();

// Fails the sends of `command` to `device` (with `argument`, if given) whose
// running number among those sends lies in [from, from + n).
void FailSends(sim::VirtualKD718& device, uint8_t command, int argument, int from, int n);
// The device's flash pages [from, to) hold `value` in every byte.
::testing::AssertionResult PagesHold(const sim::VirtualKD718& device, int from, int to, uint8_t value);
// The device's flash holds `bytes` and 0xFF behind them.
::testing::AssertionResult FlashHolds(const sim::VirtualKD718& device, const QByteArray& bytes);

} // namespace testing_support
