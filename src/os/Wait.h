// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace os {

// A pause of device work. Waits inside a transaction always last their full
// length, so the device gets the time it needs between request and reply; a
// stop request (the program is closing) only keeps further transactions from
// starting and cuts short the waits that may be cut.
class IWait {
public:
    virtual ~IWait() = default;
    // Returns once at least `ms` milliseconds have passed. 0 returns at once.
    virtual void WaitPumping(uint32_t ms) = 0;
    // Like WaitPumping, but returns early once a stop is requested. False when
    // the wait was stopped.
    virtual bool WaitUnlessStopped(uint32_t ms)
    {
        if (Stopped())
            return false;
        WaitPumping(ms);
        return !Stopped();
    }
    // True once the work using this wait is asked to end.
    virtual bool Stopped() const { return false; }
};

// Asks the host to wake the calling thread as close to its deadlines as it
// can (a timer slack of 1 ns where the host has one). For the threads that
// run device work.
void PreciseTimersForThisThread();

// The wait of a device's worker thread: a sleep on the monotonic clock to an
// absolute deadline, never shorter than asked; a pause of under a few
// milliseconds spins its last few microseconds, so that it is not longer
// either. For a thread that called PreciseTimersForThisThread().
// Thread-safe: Stop() may be called from any thread.
class ThreadWait : public IWait {
public:
    void WaitPumping(uint32_t ms) override;
    bool WaitUnlessStopped(uint32_t ms) override;
    bool Stopped() const override { return stopped_.load(); }
    void Stop();

private:
    std::atomic<bool> stopped_ {false};
    std::mutex mutex_;
    std::condition_variable wake_;
};

} // namespace os
