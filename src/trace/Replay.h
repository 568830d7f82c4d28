// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Replay: a HID controller whose devices answer as a trace says. Arrivals and
// removals come at the points the trace holds them; each open, feature
// report and pause of the program is compared with the device's next
// recorded event and answered with that event's result and bytes. The first
// difference ends the replay with an error that names the event.
//
// Calls of different devices are compared per device: their order across
// devices depends on threads. What a device saw after it left (failed
// transfers while its removal was on the way, their number depending on
// timing) may differ, and closes are not compared.
#include "hid/Hid.h"
#include "trace/TraceFile.h"

#include <QTimer>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace trace {

class ReplayController;

class ReplayDevice : public hid::IHidDevice {
public:
    ReplayDevice(ReplayController& replay, const trace::Event& arrival);
    QString VendorName() const override { return vendor_; }
    QString ProductName() const override { return product_; }
    QString Path() const override { return path_; }
    // Not open once a transfer answered ENODEV, as a hidraw device is not.
    bool IsOpen() const override { return open_ && !gone_; }
    int OpenError() const override { return openError_; }
    bool OpenFile() override;
    void CloseFile() override { open_ = false; }
    bool SetFeature(const uint8_t* report, size_t length) override;
    bool GetFeature(uint8_t* report, size_t length) override;
    void NotePause(uint32_t ms) override;

    int Number() const { return number_; }
    void MarkRemoved()
    {
        removed_ = true;
        open_ = false;
    }

private:
    // The recorded answer to a transfer, after its recorded duration; none
    // when the trace ends the replay here (errno says why).
    std::optional<trace::Event> replayTransfer(const trace::Event& call);
    friend class ReplayController;
    ReplayController& replay_;
    const int number_;
    const QString path_, vendor_, product_;
    std::atomic<bool> open_ {false};
    std::atomic<bool> removed_ {false};
    std::atomic<bool> gone_ {false}; // a transfer answered ENODEV: it left
    std::atomic<int> openError_ {0};
};

class ReplayController : public hid::HidController {
    Q_OBJECT
public:
    enum class Timing {
        AsRecorded, // arrivals, removals and the device's answers take the recorded time
        Fast,       // answers at once; arrivals and removals after at most 0.3 s
    };
    ReplayController(TraceContents trace, Timing timing);
    ~ReplayController() override;
    void Start() override;

    // The first difference, or at the program's end the first recorded call
    // that never came; empty when the replay went as recorded. Call it once
    // the program's device work has ended.
    QString Finish();
    QString Error() const;
    // The program is ending: a device that waits out a call's recorded
    // duration answers now, and so do later calls.
    void Stop();

private:
    friend class ReplayDevice;
    // The recorded event that answers `call` on `device`, if any.
    std::optional<trace::Event> answer(ReplayDevice& device, const trace::Event& call, bool away);
    bool same(const trace::Event& recorded, const trace::Event& call) const;
    void consume(size_t index);
    void advance();
    void pump();
    void requestPump();
    QString where(size_t index) const;
    QString deviceName(int device) const;
    int64_t now() const;
    // Waits a call's recorded duration (as recorded only), or until Stop.
    void sleep(int64_t us);

    const TraceContents trace_;
    const Timing timing_;
    std::vector<char> consumed_;
    std::vector<char> optional_;               // may be missing from the replay
    std::map<int, std::vector<size_t>> calls_; // per device: its opens, closes, transfers, pauses
    std::map<int, size_t> cursor_;
    std::map<int, size_t> goneAt_; // where a device left (its first ENODEV or its removal)
    std::map<int, ReplayDevice*> devices_;

    mutable std::mutex mutex_;
    size_t next_ = 0; // the first event not yet done that the replay waits for
    int64_t lastTime_ = 0;
    QString error_;
    bool started_ = false;
    bool finished_ = false;
    bool anyCall_ = false; // a call of the program was answered
    std::atomic<bool> pumpQueued_ {false};
    QTimer timer_;
    std::mutex stopMutex_;
    std::condition_variable stopWake_;
    bool stopping_ = false;
    TraceWriter::Clock::time_point origin_;
};

} // namespace trace
