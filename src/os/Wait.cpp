// SPDX-License-Identifier: GPL-3.0-or-later
#include "os/Wait.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace os {

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using Clock = std::chrono::steady_clock; // CLOCK_MONOTONIC

// Pauses shorter than this end with a spin: the protocol's 2 ms pause
// between a schedule word's send and its fetch, say, where a late wake-up of
// 100 µs costs 5 % of the pause. Longer pauses only sleep.
constexpr milliseconds SpinBelow {4};
// How much earlier than its deadline a short pause stops sleeping: what the
// thread's sleeps overran lately, twice, within these bounds.
constexpr microseconds MinSpin {10};
constexpr microseconds MaxSpin {300};

// How late this thread's sleeps woke up lately (a moving average).
thread_local nanoseconds wakeLate = microseconds(50);

// Sleeps until `deadline` on the monotonic clock; never returns before it.
void sleepUntil(Clock::time_point deadline)
{
#if defined(_POSIX_MONOTONIC_CLOCK) && _POSIX_MONOTONIC_CLOCK >= 0
    const auto since = std::chrono::duration_cast<nanoseconds>(deadline.time_since_epoch());
    timespec at {};
    at.tv_sec = time_t(since.count() / 1'000'000'000);
    at.tv_nsec = long(since.count() % 1'000'000'000);
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) { }
#endif
    while (Clock::now() < deadline)
        std::this_thread::sleep_until(deadline);
}

// Notes how late a sleep until `target` woke up.
void noteWakeUp(Clock::time_point target)
{
    const nanoseconds late = std::max(nanoseconds(0), Clock::now() - target);
    wakeLate = (7 * wakeLate + std::min<nanoseconds>(late, milliseconds(1))) / 8;
}

// Ends a pause at `deadline`: short pauses sleep until a little before it and
// spin the rest, long ones sleep until it.
void finishAt(Clock::time_point deadline, nanoseconds pause)
{
    if (pause < SpinBelow) {
        const nanoseconds early = std::clamp<nanoseconds>(2 * wakeLate, MinSpin, MaxSpin);
        const auto wakeAt = deadline - early;
        if (Clock::now() < wakeAt) {
            sleepUntil(wakeAt);
            noteWakeUp(wakeAt);
        }
        // Yielding: on a busy host the other runnable threads (a station's
        // other workers) get the core meanwhile.
        while (Clock::now() < deadline)
            std::this_thread::yield();
        return;
    }
    sleepUntil(deadline);
}

} // namespace

void PreciseTimersForThisThread()
{
#if defined(__linux__)
    // The default slack lets the kernel wake the thread up to 50 µs late, to
    // batch wake-ups; a device's pauses are better exact.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

void ThreadWait::WaitPumping(uint32_t ms)
{
    if (ms == 0)
        return;
    const nanoseconds pause = milliseconds(ms);
    finishAt(Clock::now() + pause, pause);
}

bool ThreadWait::WaitUnlessStopped(uint32_t ms)
{
    if (ms == 0)
        return !stopped_.load();
    const nanoseconds pause = milliseconds(ms);
    const auto deadline = Clock::now() + pause;
    {
        // A stop ends the pause at once; the last stretch of a short pause
        // is waited precisely below.
        const auto until = pause < SpinBelow ? deadline - MaxSpin : deadline;
        std::unique_lock lock(mutex_);
        if (wake_.wait_until(lock, until, [this] { return stopped_.load(); }))
            return false;
    }
    finishAt(deadline, pause);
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
