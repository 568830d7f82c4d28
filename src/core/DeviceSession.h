// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "device/Result.h"
#include "device/Identification.h"
#include "device/Transport.h"
#include "hid/Hid.h"
#include "os/Wait.h"

#include <QObject>
#include <QPointer>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace core {

// The wait of a session. On its own it sleeps on the monotonic clock; tests
// put a recording wait inside. Stop() marks the session's work as ending.
class SessionWait : public os::IWait {
public:
    explicit SessionWait(os::IWait* inner = nullptr, hid::IHidDevice* device = nullptr) : inner_(inner), device_(device)
    {
    }
    void WaitPumping(uint32_t ms) override;
    bool WaitUnlessStopped(uint32_t ms) override;
    bool Stopped() const override { return sleeper_.Stopped(); }
    void Stop() { sleeper_.Stop(); }

private:
    os::IWait* inner_;
    hid::IHidDevice* device_; // told of every pause (a trace notes it)
    os::ThreadWait sleeper_;
};

// One KD718: its device object, its link, what identification found, and
// the worker that runs its operations one at a time. The device's work runs
// on the worker thread with plain blocking waits; results and progress come
// back on the thread that owns the session. Without a worker (`inlineWait`
// given), operations run at once on the calling thread, for tests.
//
// Lifetime: the session shares its device object, so the device lives as
// long as the session. A callback given with a context object runs only
// while that object lives. While a callback of the session runs (a done
// callback that opens a modal box, say) InCallback() is true, and its owner
// must not destroy it until it is false again (the hub waits for finished()).
class DeviceSession : public QObject {
    Q_OBJECT
public:
    DeviceSession(std::shared_ptr<hid::IHidDevice> device, os::IWait* inlineWait = nullptr, QObject* parent = nullptr);
    ~DeviceSession() override;

    hid::IHidDevice* Device() const { return device_.get(); }
    QString Path() const { return device_->Path(); }
    // Its USB port, serial and ids (the port stays across a restart).
    hid::UsbPlace Usb() const { return device_->Usb(); }
    device::Mode mode() const { return mode_; }
    void SetMode(device::Mode mode) { mode_ = mode; }
    const device::Identification& identity() const { return identity_; }
    void SetIdentity(const device::Identification& identity) { identity_ = identity; }
    bool Removed() const { return removed_; }
    // The device left: the running operation's transactions fail from now on,
    // and the device is closed on the worker once that operation is over.
    void MarkRemoved();

    // One operation at a time: false (and nothing runs) while one is running.
    bool Busy() const { return busy_; }
    // True while one of the session's own callbacks is on the stack.
    bool InCallback() const { return callbackDepth_ > 0; }
    using Job = std::function<device::Result(device::Transport& link)>;
    using Done = std::function<void(const device::Result&)>;
    // `done` runs on the session's thread; with a `context` only while that
    // object lives (the operation itself runs either way).
    bool Run(Job job, Done done, QObject* context = nullptr);
    // For a job: runs `fn` on the session's own thread (progress reports);
    // with a `context` only while that object lives.
    void Post(std::function<void()> fn);
    void Post(QObject* context, std::function<void()> fn);
    // Asks the running operation to end: no further transaction starts, and
    // waits that may be cut end now.
    void Stop() { wait_.Stop(); }
    // Lets the worker end once its jobs are done, without waiting for it:
    // Run() takes no job from here on. A program that has done all it wanted
    // of its devices says so early, so that the worker ends while the
    // program finishes its output, and Join() no longer waits on it.
    void Release();
    // Waits for the worker to finish its operation (the program's end).
    void Join();

signals:
    void finished(); // an operation ended (after its done callback)

private:
    // Runs on the session's thread the oldest of the worker's hand-overs.
    Q_INVOKABLE void drainOutbox();
    // From the worker: `fn` to run on the session's thread; with `bound`,
    // only while `context` lives.
    void handOver(QObject* context, bool bound, std::function<void()> fn);
    void workerLoop();
    void complete(const device::Result& result);
    void closeDevice();

    std::shared_ptr<hid::IHidDevice> device_;
    SessionWait wait_;
    device::Transport link_;
    device::Mode mode_ = device::Mode::None;
    device::Identification identity_;
    bool removed_ = false;
    bool busy_ = false;
    bool inline_ = false;
    int callbackDepth_ = 0;
    // The running operation's done callback and its context.
    Done done_;
    QPointer<QObject> doneContext_;
    bool doneBound_ = false;

    // The worker's hand-overs to the session's thread. They pass through this
    // queue under its own lock rather than as functors in Qt's event queue,
    // so that the hand-over is a plain lock (that a thread checker sees too);
    // Qt's event only wakes the session's thread.
    struct HandOver {
        QPointer<QObject> context;
        bool bound = false;
        std::function<void()> fn;
    };
    std::mutex outboxMutex_;
    std::deque<HandOver> outbox_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool quit_ = false;
    std::thread worker_;
};

} // namespace core
