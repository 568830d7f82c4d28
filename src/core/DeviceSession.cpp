// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/DeviceSession.h"
#include "os/Logging.h"

#include <QMetaObject>

namespace core {

using device::Result;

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

DeviceSession::DeviceSession(std::shared_ptr<hid::IHidDevice> device, os::IWait* inlineWait, QObject* parent)
    : QObject(parent),
      device_(std::move(device)),
      wait_(inlineWait, device_.get()),
      link_(wait_),
      inline_(inlineWait != nullptr)
{
    link_.ActiveDevice = device_.get();
    if (!inline_)
        worker_ = std::thread([this] { workerLoop(); });
}

DeviceSession::~DeviceSession()
{
    Stop();
    Join();
    // What the worker handed over for another living object still reaches
    // it, as an event queued on that object would; what was the session's
    // own goes with it.
    std::lock_guard lock(outboxMutex_);
    for (HandOver& h : outbox_)
        if (h.bound && h.context && h.context != this)
            QMetaObject::invokeMethod(h.context, std::move(h.fn), Qt::QueuedConnection);
    outbox_.clear();
}

void DeviceSession::handOver(QObject* context, bool bound, std::function<void()> fn)
{
    {
        std::lock_guard lock(outboxMutex_);
        outbox_.push_back({context, bound, std::move(fn)});
    }
    // One event for each hand-over, so that each is delivered as an event of
    // its own would be (also in the loop of a box that an earlier one opened).
    QMetaObject::invokeMethod(this, "drainOutbox", Qt::QueuedConnection);
}

void DeviceSession::drainOutbox()
{
    HandOver h;
    {
        std::lock_guard lock(outboxMutex_);
        if (outbox_.empty())
            return;
        h = std::move(outbox_.front());
        outbox_.pop_front();
    }
    if (!h.bound || h.context)
        h.fn(); // may end in the session's destruction: nothing of it is used after
}

void DeviceSession::Release()
{
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
}

void DeviceSession::Join()
{
    Release();
    if (worker_.joinable())
        worker_.join();
}

void DeviceSession::MarkRemoved()
{
    if (removed_)
        return;
    removed_ = true;
    if (inline_) {
        closeDevice();
        return;
    }
    // Behind the running operation, on the worker: a close waits for a
    // transfer in flight, and that wait belongs to the worker.
    std::lock_guard lock(mutex_);
    if (quit_)
        return; // the worker is gone or going; the device closes with its object
    jobs_.push_back([this] { closeDevice(); });
    wake_.notify_all();
}

void DeviceSession::closeDevice()
{
    try {
        device_->CloseFile();
    } catch (...) {
    }
}

bool DeviceSession::Run(Job job, Done done, QObject* context)
{
    if (busy_)
        return false;
    busy_ = true;
    done_ = std::move(done);
    doneContext_ = context;
    doneBound_ = context != nullptr;
    if (inline_) {
        const Result result = job(link_);
        complete(result);
        return true;
    }
    std::lock_guard lock(mutex_);
    if (quit_) {
        busy_ = false;
        done_ = nullptr;
        return false;
    }
    jobs_.push_back([this, job = std::move(job)] {
        const Result result = job(link_);
        if (!result)
            qCWarning(lcDevice, "%s: %s", qPrintable(Path()), qPrintable(result.Describe()));
        // Dropped when the session is gone first.
        handOver(this, true, [this, result] { complete(result); });
    });
    wake_.notify_all();
    return true;
}

void DeviceSession::complete(const Result& result)
{
    busy_ = false;
    const Done done = std::move(done_);
    done_ = nullptr;
    const bool call = done && (!doneBound_ || doneContext_);
    doneContext_ = nullptr;
    if (call) {
        // The callback may open a modal box, whose event loop may deliver the
        // device's removal: the hub keeps the session until finished().
        ++callbackDepth_;
        done(result);
        --callbackDepth_;
    }
    emit finished();
}

void DeviceSession::Post(std::function<void()> fn)
{
    if (inline_) {
        ++callbackDepth_;
        fn();
        --callbackDepth_;
        return;
    }
    handOver(this, true, [this, fn = std::move(fn)] {
        ++callbackDepth_;
        fn();
        --callbackDepth_;
    });
}

void DeviceSession::Post(QObject* context, std::function<void()> fn)
{
    if (inline_) {
        fn();
        return;
    }
    // Dropped when the context object is gone first.
    handOver(context, true, std::move(fn));
}

void DeviceSession::workerLoop()
{
    // The protocol's pauses and the device's transfers are timed on this thread.
    os::PreciseTimersForThisThread();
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
