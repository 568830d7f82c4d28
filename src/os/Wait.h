#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

class QEventLoop;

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

// The wait of a device's worker thread: a plain sleep on the monotonic clock.
// Thread-safe: Stop() may be called from any thread.
class ThreadWait : public IWait {
public:
    void WaitPumping(uint32_t ms) override;
    bool WaitUnlessStopped(uint32_t ms) override;
    bool Stopped() const override { return stopped_.load(); }
    void Stop();
    // Allows work again (a new operation after an ended one).
    void Reset() { stopped_ = false; }

private:
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
};

// A wait of the GUI thread that is not device work (the single-instance
// second look, the updater's pause): a nested event loop woken at the
// deadline by a timer. It sleeps between events and never spins a core.
class EventLoopWait : public IWait {
public:
    void WaitPumping(uint32_t ms) override;
    // Ends the waits that are running and makes later ones return at once;
    // used when the program is closing.
    void Abort();
    bool Aborted() const { return aborted_; }
    bool Stopped() const override { return aborted_; }

private:
    bool aborted_ = false;
    std::vector<QEventLoop*> running_;
};

} // namespace os
