// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The device operations as plain blocking functions on one device's link.
// They run on the device's worker thread (inline on the caller's only in
// tests that give the session a wait of their own); every pause is the
// link's wait.
#include "core/Result.h"
#include "device/Protocol.h"
#include "device/Transport.h"
#include "device/Clock.h"
#include "os/Os.h"

#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace core {

// Progress of an operation, 0..100.
using Progress = std::function<void(int position)>;
// Progress of programming by stage: `done` of `last` pages erased (erasing)
// or written.
using PageProgress = std::function<void(bool erasing, int done, int last)>;

// The device's schedule table: 120 entries of 8 bytes.
using ScheduleTable = std::array<uint8_t, device::ScheduleTableSize>;
ScheduleTable EmptyScheduleTable();

// A firmware image: the bytes that go into the application area, 0xFF behind
// the file's bytes.
struct FirmwareImage {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(device::FlashAreaSize, 0xFF);
    int32_t length = 0; // bytes taken from the file; 0 = nothing loaded
    QString file;
    bool Loaded() const { return length > 0; }
};

// Which firmware a device runs, from its product string.
enum class Mode { None, Application, Bootloader, Unknown };
Mode ModeOfProduct(const QString& product);
QString ModeName(Mode mode); // "application", "bootloader", "unknown", "none"

// Identification with three info transactions: type, version, identifier.
struct Identification {
    enum Outcome {
        NotKD718,      // the type could not be read or is not a KD718's
        VersionUnread, // a KD718 whose version could not be read
        Identified,    // type and version read; the identifier when it could be
    };
    Outcome outcome = NotKD718;
    uint8_t type = 0;
    int32_t version = 0;
    std::optional<uint32_t> id;
    Result result;
};
Identification Identify(device::Transport& link);

// The clock. A read or a set waits 200 ms first, as the device needs after a
// click.
Result ReadClock(device::Transport& link, device::ClockReading& reading);
// Sets the device clock to the host's time: the one place that reads the
// host clock for it, after that wait, right before the registers are
// written (read earlier, the device would be set 200 ms late). Tells the
// time it wrote in `written`.
Result SetClockToHostTime(device::Transport& link, const os::IHostClock& host, QDateTime* written = nullptr);
// Sets the given time (a time chosen by the user, not the host's clock).
Result SetClock(device::Transport& link, const QDateTime& time);

// The schedule: all 240 words. A read goes on past a word it cannot read
// (the word stays 0xFF) and fails at the end; a write stops at the first
// word that fails.
Result ReadSchedule(device::Transport& link, ScheduleTable& table, const Progress& progress);
Result WriteSchedule(device::Transport& link, const ScheduleTable& table, const Progress& progress);

// Programs the image into a device in its bootloader: erase all pages, then
// fill, write and check every page of the image; `pages` is told after each
// page (on the worker). A failure names the page (and the word) where the run stopped.
Result ProgramImage(device::Transport& link, const FirmwareImage& image, const PageProgress& pages);
// The end of every programming run: a pause of 3000 ms, then the device is
// asked to start its application. After a run that completed this happens
// even when the program is closing; after an interrupted one it does not.
constexpr uint32_t PauseBeforeApplication = 3000;
Result StartApplicationAfterRun(device::Transport& link, bool runCompleted);

// Personality switches: one command each.
Result SwitchToBootloader(device::Transport& link);
Result SwitchToApplication(device::Transport& link);

} // namespace core
