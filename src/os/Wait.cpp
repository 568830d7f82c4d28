// SPDX-License-Identifier: GPL-3.0-or-later
#include "os/Wait.h"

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
