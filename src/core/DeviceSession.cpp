#include "core/DeviceSession.h"
#include "platform/Logging.h"

#include <QMetaObject>

namespace core {

void SessionWait::WaitPumping(uint32_t ms)
{
    if (device_ && ms)
        device_->NotePause(ms);
    if (inner_)
        inner_->WaitPumping(ms);
    else
        sleeper_.WaitPumping(ms);
}

bool SessionWait::WaitUnlessStopped(uint32_t ms)
{
    if (Stopped())
        return false;
    if (device_ && ms)
        device_->NotePause(ms);
    if (inner_) {
        inner_->WaitPumping(ms);
        return !Stopped();
    }
    return sleeper_.WaitUnlessStopped(ms);
}

DeviceSession::DeviceSession(platform::IHidDevice* device, platform::IWait* inlineWait, QObject* parent)
    : QObject(parent), device_(device), wait_(inlineWait, device), link_(wait_), inline_(inlineWait != nullptr)
{
    link_.ActiveDevice = device;
    if (!inline_)
        worker_ = std::thread([this] { workerLoop(); });
}

DeviceSession::~DeviceSession()
{
    Stop();
    Join();
}

void DeviceSession::Join()
{
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable())
        worker_.join();
}

bool DeviceSession::Run(Job job, Done done)
{
    if (busy_)
        return false;
    busy_ = true;
    if (inline_) {
        const Result result = job(link_);
        busy_ = false;
        if (done)
            done(result);
        emit finished();
        return true;
    }
    std::lock_guard lock(mutex_);
    if (quit_) {
        busy_ = false;
        return false;
    }
    jobs_.push_back([this, job = std::move(job), done = std::move(done)] {
        const Result result = job(link_);
        if (!result)
            qCWarning(lcDevice, "%s: %s", qPrintable(Path()), qPrintable(result.Describe()));
        QMetaObject::invokeMethod(this, [this, done, result] {
            busy_ = false;
            if (done)
                done(result);
            emit finished();
        }, Qt::QueuedConnection);
    });
    wake_.notify_all();
    return true;
}

void DeviceSession::Post(std::function<void()> fn)
{
    if (inline_)
        fn();
    else
        QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

void DeviceSession::workerLoop()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
        if (jobs_.empty())
            return; // quit with nothing left to do
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

} // namespace core
