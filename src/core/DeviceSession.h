#pragma once
#include "core/Operations.h"
#include "device/Transport.h"
#include "platform/Hid.h"
#include "platform/Wait.h"

#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace core {

// The wait of a session. On its own it sleeps on the monotonic clock; tests
// put a recording wait inside. Stop() marks the session's work as ending.
class SessionWait : public platform::IWait {
public:
    explicit SessionWait(platform::IWait* inner = nullptr, platform::IHidDevice* device = nullptr)
        : inner_(inner), device_(device)
    {
    }
    void WaitPumping(uint32_t ms) override;
    bool WaitUnlessStopped(uint32_t ms) override;
    bool Stopped() const override { return sleeper_.Stopped(); }
    void Stop() { sleeper_.Stop(); }

private:
    platform::IWait* inner_;
    platform::IHidDevice* device_; // told of every pause (a trace notes it)
    platform::ThreadWait sleeper_;
};

// One KD718: its device object, its link, what identification found, and
// the worker that runs its operations one at a time. The device's work runs
// on the worker thread with plain blocking waits; results and progress come
// back on the thread that owns the session. Without a worker (`inlineWait`
// given), operations run at once on the calling thread, for tests.
class DeviceSession : public QObject {
    Q_OBJECT
public:
    DeviceSession(platform::IHidDevice* device, platform::IWait* inlineWait = nullptr, QObject* parent = nullptr);
    ~DeviceSession() override;

    platform::IHidDevice* Device() const { return device_; }
    QString Path() const { return device_->Path(); }
    Mode mode() const { return mode_; }
    void SetMode(Mode mode) { mode_ = mode; }
    const Identification& identity() const { return identity_; }
    void SetIdentity(const Identification& identity) { identity_ = identity; }
    bool Removed() const { return removed_; }
    void MarkRemoved() { removed_ = true; }

    // One operation at a time: false (and nothing runs) while one is running.
    bool Busy() const { return busy_; }
    using Job = std::function<Result(device::Transport& link)>;
    using Done = std::function<void(const Result&)>;
    bool Run(Job job, Done done);
    // For a job: runs `fn` on the session's own thread (progress reports).
    void Post(std::function<void()> fn);
    // Asks the running operation to end: no further transaction starts, and
    // waits that may be cut end now.
    void Stop() { wait_.Stop(); }
    bool Stopping() const { return wait_.Stopped(); }
    // Waits for the worker to finish its operation (the program's end).
    void Join();

signals:
    void finished(); // an operation ended (after its done callback)

private:
    void workerLoop();

    platform::IHidDevice* device_;
    SessionWait wait_;
    device::Transport link_;
    Mode mode_ = Mode::None;
    Identification identity_;
    bool removed_ = false;
    bool busy_ = false;
    bool inline_ = false;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool quit_ = false;
    std::thread worker_;
};

} // namespace core
