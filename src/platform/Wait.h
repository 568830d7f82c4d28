#pragma once
#include <cstdint>
#include <vector>

class QEventLoop;

namespace platform {

// A pause that keeps the window alive: events are dispatched while it lasts.
class IWait {
public:
    virtual ~IWait() = default;
    // Returns once at least `ms` milliseconds have passed. 0 returns at once
    // without dispatching anything.
    virtual void WaitPumping(uint32_t ms) = 0;
};

// The real wait: a nested event loop woken at the deadline by a timer, on the
// monotonic clock. It sleeps between events and never spins a core.
class EventLoopWait : public IWait {
public:
    void WaitPumping(uint32_t ms) override;
    // Ends the waits that are running and makes later ones return at once;
    // used when the program is closing.
    void Abort();
    bool Aborted() const { return aborted_; }

private:
    bool aborted_ = false;
    std::vector<QEventLoop*> running_;
};

} // namespace platform
