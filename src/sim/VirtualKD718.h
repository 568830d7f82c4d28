// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "device/Protocol.h"
#include "sim/Flash.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QString>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace sim {

// Faults a test can inject into one exchange.
enum class Fault {
    None,
    FailSend,    // the set-feature call fails; the device sees nothing
    FailFetch,   // the get-feature call fails
    WrongEcho,   // the reply's command byte is changed
    WrongStatus, // the reply's status / argument echo byte (byte 2 or 3) is changed
    Remove,      // the device is unplugged just before this exchange
};

enum class Phase { Send, Fetch };

// One exchange as the device saw it, for tests to count and inspect.
struct Exchange {
    Phase phase;
    std::array<uint8_t, device::ReportLength> report;
    bool ok;
};

// The KD718 as a device: both personalities, the flash of the application
// area, the bootloader's page buffer, the clock registers and the schedule.
// It answers exactly the protocol's commands, the application commands only
// in application mode and the bootloader commands only in bootloader mode.
class VirtualKD718 {
public:
    struct Foreign {
        QString vendor;
        QString product;
    };
    // Everything of the device's state but its flash, which is 28 KiB.
    struct Settings {
        bool attached = true;
        bool boot = false; // mode: false = "app", true = "boot"
        std::optional<QString> product;
        QString vendor;
        uint8_t type = device::DeviceTypeKD718;
        uint16_t version = 261;
        uint32_t id = 300;
        // Set through SetClock (read through ClockNow): a new device's
        // clock reads the host's time, whatever this holds.
        std::array<uint8_t, device::ClockRegisterCount> clock {};
        bool clockRunning = true;
        std::array<uint8_t, device::ScheduleTableSize> schedule {};
        int latencyMs = 0;
        int switchMs = 300;
        // A fault for trials: from this many set requests on (counted from the
        // start of the program), every transfer fails. -1: never.
        int failAfterSends = -1;
        // A fault for trials: the device is unplugged at this set request
        // (counted the same way) and stays away; the fault is used up (it
        // goes back to -1). -1: never.
        int removeAfterSends = -1;
        std::vector<Foreign> foreign;
        // The USB port it is plugged into (a jig's slot), kept across
        // personality switches; absent: its controller names one.
        std::optional<QString> port;
    };
    struct State : Settings {
        Flash flash; // erased until written
    };

    VirtualKD718();
    explicit VirtualKD718(State state);

    State& state() { return state_; }
    const State& state() const { return state_; }
    // The device may be driven from a worker thread while its state file is
    // written on another: hold this lock to read a consistent state.
    std::unique_lock<std::recursive_mutex> Lock() const { return std::unique_lock(mutex_); }

    // Product string of the personality that runs now.
    QString Product() const;

    // The two halves of an exchange. Return false when the transfer fails.
    bool HandleSetFeature(const uint8_t* report, size_t length);
    bool HandleGetFeature(uint8_t* report, size_t length);

    // Called when the device restarts as the other personality: once the
    // reply to the request that asked for it has been fetched (or its fetch
    // failed), as the real device answers before it resets.
    std::function<void()> onSwitch;
    // Called after every change of the stored state.
    std::function<void()> onChange;
    // Called right after the personality changed.
    std::function<void()> onPersonalitySwitched;
    // Called for a Fault::Remove.
    std::function<void()> onRemove;
    // Fault injection: asked before every exchange; `index` counts the set
    // requests made so far (0 for the first), so a send and its fetch share
    // one index.
    std::function<Fault(Phase phase, const uint8_t* request, int index)> faults;

    // Record of exchanges, for tests.
    std::vector<Exchange> log;
    bool keepLog = false;
    std::atomic<int> sends {0};
    int fetches = 0;

    // Clock registers as they read now (advancing when the clock runs).
    std::array<uint8_t, device::ClockRegisterCount> ClockNow() const;
    // The registers as they read now and the host time (milliseconds since
    // the epoch) at which they turned to this reading.
    struct ClockReading {
        std::array<uint8_t, device::ClockRegisterCount> registers;
        qint64 sinceMs;
    };
    ClockReading ReadClock() const;
    // Sets the registers; a running clock counts on from them as if they had
    // been set `elapsedMs` ago.
    void SetClock(const std::array<uint8_t, device::ClockRegisterCount>& registers, qint64 elapsedMs = 0);
    static std::array<uint8_t, device::ClockRegisterCount> ClockFrom(const QDateTime& t);

    // Applies the personality switch (used by the controller).
    void SwitchPersonality();

    // Sample schedule entries for a new device.
    static std::array<uint8_t, device::ScheduleTableSize> SampleSchedule();

private:
    mutable std::recursive_mutex mutex_;
    void answer(const uint8_t* request);
    void changed();

    State state_;
    std::array<uint8_t, device::FlashPageSize> pageBuffer_ {};
    int nextPage_ = 0;
    std::array<uint8_t, device::ReportLength> reply_ {};
    std::array<uint8_t, device::ReportLength> lastRequest_ {};
    bool switchAfterFetch_ = false; // the last request asked for a restart
    QElapsedTimer clockSince_;
    qint64 clockElapsedBefore_ = 0; // ms the clock had run before clockSince_ started
    // Set: the registers read the host's local time at this moment (ms since
    // the epoch), not state_.clock (a new device's clock). They are worked
    // out when the clock is read: a program that never reads it never looks
    // up the local time zone.
    std::optional<qint64> hostClockAt_;
    std::array<uint8_t, device::ClockRegisterCount> clockRegisters() const;
    std::array<uint8_t, device::ClockRegisterCount> clockAfter(qint64 elapsedMs) const;
    // Latency of the transfers: sleeps (without the lock), and how much they
    // overran so far.
    void transferDelay(std::unique_lock<std::recursive_mutex>& lock);
    std::chrono::nanoseconds latencyDebt_ {0};
};

} // namespace sim
