// SPDX-License-Identifier: GPL-3.0-or-later
// The wait of a device's worker: never shorter than asked, cut short by a
// stop where it may be, and on a thread whose timers are exact.
#include "core/DeviceSession.h"
#include "os/Wait.h"
#include "sim/SimController.h"
#include "support/CoreSupport.h"
#include "device/Result.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// On a thread of its own, with the worker's exact timers.
void checkPauses()
{
    os::PreciseTimersForThisThread();
    os::ThreadWait wait;
    for (const uint32_t ms : {1u, 2u, 3u, 4u, 5u, 12u}) {
        for (int i = 0; i < 20; ++i) {
            auto start = Clock::now();
            wait.WaitPumping(ms);
            ASSERT_GE(msSince(start), double(ms)) << "WaitPumping(" << ms << ")";
            start = Clock::now();
            ASSERT_TRUE(wait.WaitUnlessStopped(ms));
            ASSERT_GE(msSince(start), double(ms)) << "WaitUnlessStopped(" << ms << ")";
        }
    }
    const auto start = Clock::now();
    wait.WaitPumping(0);
    EXPECT_TRUE(wait.WaitUnlessStopped(0));
    EXPECT_LT(msSince(start), 1000.0) << "a pause of 0 returns at once";
}

// Short pauses end with a spin, long ones with a sleep: neither ever ends early.
TEST(ThreadWait, NoPauseIsShorterThanAsked)
{
    std::thread(checkPauses).join();
}

// A stop ends a pause that may be cut at once (and every later one), while a
// pause inside a transaction still lasts its full length.
TEST(ThreadWait, StopCutsThePausesThatMayBeCut)
{
    for (const uint32_t ms : {3u, 60000u}) {
        os::ThreadWait wait;
        std::atomic<bool> started {false};
        bool result = true;
        std::thread waiter([&] {
            started = true;
            result = wait.WaitUnlessStopped(ms);
        });
        while (!started)
            std::this_thread::yield();
        wait.Stop();
        waiter.join(); // a pause of a minute that was not cut never gets here
        if (ms > 3) {
            EXPECT_FALSE(result) << ms;
        }
        EXPECT_TRUE(wait.Stopped());
        EXPECT_FALSE(wait.WaitUnlessStopped(60000)) << "after the stop";
        const auto start = Clock::now();
        wait.WaitPumping(3);
        EXPECT_GE(msSince(start), 3.0) << "inside a transaction the pause is whole";
    }
}

#if defined(__linux__)
// The device's worker thread asks for exact wake-ups.
TEST(ThreadWait, DeviceWorkersHaveATimerSlackOfOneNanosecond)
{
    sim::VirtualKD718 model;
    auto device = std::make_shared<sim::SimHidDevice>(&model, testing_support::TestVendor(), QStringLiteral("KD718"));
    core::DeviceSession session(device);
    std::atomic<long> slack {-1};
    std::atomic<bool> done {false};
    ASSERT_TRUE(session.Run(
        [&](device::Transport&) {
            slack = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
            return device::Result::Success();
        },
        [&](const device::Result&) { done = true; }));
    ASSERT_TRUE(testing_support::WaitUntil([&] { return done.load(); }));
    EXPECT_EQ(slack.load(), 1);
}
#endif

} // namespace
