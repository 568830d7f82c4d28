// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/VirtualKD718.h"
#include "device/Clock.h"

#include <QDate>
#include <QTime>
#include <QTimeZone>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

namespace sim {

using namespace device;

// Plays the KD718 in memory, one report at a time. A set request goes through HandleSetFeature to
// answer(), which changes the state and prepares the reply; HandleGetFeature then hands that reply
// out and, if the request asked for a restart, calls onSwitch. The mode itself changes in
// SwitchPersonality. Transfers and clock calls share one mutex, which must be recursive because
// answer() reads and sets the clock while a transfer holds it. The clock does not tick: a reading
// is worked out from the starting registers and the time elapsed since.
VirtualKD718::VirtualKD718()
{
    hostClockAt_ = QDateTime::currentMSecsSinceEpoch();
    state_.schedule = SampleSchedule();
    // The buffer looks like erased flash: a page write ANDs it into the page, so words that were
    // not loaded leave the page as it is.
    pageBuffer_.fill(0xFF);
    clockSince_.start();
}

// The clock counts on from state.clock as of now. A caller that knows the registers are older
// passes their age to SetClock afterwards.
VirtualKD718::VirtualKD718(State state) : state_(std::move(state))
{
    pageBuffer_.fill(0xFF);
    clockSince_.start();
}

std::array<uint8_t, ScheduleTableSize> VirtualKD718::SampleSchedule()
{
    // Entries take 8 bytes, two of the 4-byte words that the schedule commands transfer. What the
    // samples do not fill stays 0xFF.
    std::array<uint8_t, ScheduleTableSize> table;
    table.fill(0xFF);
    const uint8_t entries[][8] = {
        {0x01, 0x01, 0x27, 0x05, 0x07, 0x30, 0x00, 0x11},
        {0x01, 0x01, 0x27, 0x05, 0x19, 0x00, 0x00, 0x10},
        {0xAA, 0xAA, 0xAA, 0x0A, 0x18, 0x30, 0x00, 0x21},
        {0xAA, 0xAA, 0xAA, 0x0A, 0x23, 0x00, 0x00, 0x20},
    };
    for (size_t i = 0; i < std::size(entries); ++i)
        std::memcpy(table.data() + 8 * i, entries[i], 8);
    return table;
}

std::array<uint8_t, ClockRegisterCount> VirtualKD718::ClockFrom(const QDateTime& t)
{
    const QDate d = t.date();
    const QTime tm = t.time();
    using device::ToBcd;
    // BCD keeps the decimal digits readable in hex: 45 seconds become 0x45. The year keeps two
    // digits, and clockAfter adds the 2000 back.
    return {ToBcd(tm.second()), ToBcd(tm.minute()), ToBcd(tm.hour()),     uint8_t(device::DeviceDayOfWeek(d)),
            ToBcd(d.day()),     ToBcd(d.month()),   ToBcd(d.year() % 100)};
}

// The reading that elapsed time is added to, not the time now.
std::array<uint8_t, ClockRegisterCount> VirtualKD718::clockRegisters() const
{
    if (hostClockAt_)
        return ClockFrom(QDateTime::fromMSecsSinceEpoch(*hostClockAt_));
    return state_.clock;
}

std::array<uint8_t, ClockRegisterCount> VirtualKD718::clockAfter(qint64 elapsedMs) const
{
    const auto r = clockRegisters();
    if (!state_.clockRunning)
        return r;
    bool ok = true;
    const int sec = device::FromBcd(r[0], ok), min = device::FromBcd(r[1], ok), hour = device::FromBcd(r[2], ok);
    const int day = device::FromBcd(r[4], ok), month = device::FromBcd(r[5], ok),
              year = 2000 + device::FromBcd(r[6], ok);
    const QDate date(year, month, day);
    const QTime time(hour, min, sec);
    // Registers that form no date, such as day 0x31 in month 0x02, come back unchanged however
    // much time has passed. A weekday outside 1 to 7 has the same effect.
    if (!ok || !date.isValid() || !time.isValid() || r[3] < 1 || r[3] > 7)
        return r;                                       // not a clock reading: it stands still
    const QDateTime then(date, time, QTimeZone::utc()); // plain calendar arithmetic, no daylight saving
    // Whole seconds count: 1999 ms elapsed adds one second.
    const QDateTime now = then.addSecs(elapsedMs / 1000);
    auto out = ClockFrom(now);
    const qint64 days = then.date().daysTo(now.date());
    // The weekday moves on from its own register and is not taken from the date, so one that was
    // set out of step with the date stays so. Register 6 three days later gives (6 - 1 + 3) % 7 +
    // 1 = 2.
    out[3] = uint8_t((r[3] - 1 + days) % 7 + 1);
    return out;
}

std::array<uint8_t, ClockRegisterCount> VirtualKD718::ClockNow() const
{
    std::lock_guard lock(mutex_);
    return clockAfter(clockElapsedBefore_ + clockSince_.elapsed());
}

VirtualKD718::ClockReading VirtualKD718::ReadClock() const
{
    std::lock_guard lock(mutex_);
    const qint64 elapsed = clockElapsedBefore_ + clockSince_.elapsed();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (!state_.clockRunning)
        return {clockRegisters(), now};
    // The seconds turn at whole seconds of elapsed time: with 12345 ms elapsed, the reading began
    // 345 ms ago. A stopped clock has no such moment and gets the present time.
    return {clockAfter(elapsed), now - elapsed % 1000};
}

void VirtualKD718::SetClock(const std::array<uint8_t, ClockRegisterCount>& registers, qint64 elapsedMs)
{
    std::lock_guard lock(mutex_);
    state_.clock = registers;
    // Without this reset clockRegisters() would go on using the host's time and ignore the
    // registers just set.
    hostClockAt_.reset();
    // A negative age, as from a file dated in the future, counts as zero, so the clock does not
    // run backwards.
    clockElapsedBefore_ = std::max<qint64>(0, elapsedMs);
    clockSince_.restart();
}

QString VirtualKD718::Product() const
{
    if (state_.product)
        return *state_.product;
    return QString::fromLatin1(state_.boot ? ProductBoot : ProductApp);
}

void VirtualKD718::changed()
{
    if (onChange)
        onChange();
}

void VirtualKD718::SwitchPersonality()
{
    {
        // The lock taken here is released before the callbacks below. A restart forgets the loaded
        // page and the place in the write sequence, so programming begins again at page 0.
        std::lock_guard lock(mutex_);
        state_.boot = !state_.boot;
        pageBuffer_.fill(0xFF);
        nextPage_ = 0;
    }
    if (onPersonalitySwitched)
        onPersonalitySwitched();
    else
        changed();
}

void VirtualKD718::transferDelay(std::unique_lock<std::recursive_mutex>& lock)
{
    // Each transfer takes latency_ms on average: what the sleeps overran (a
    // late wake-up on a busy host) is taken off the next ones, so the device
    // is exactly as slow as its setting. Only the device's own sleeps count;
    // the time the host spends between transfers is never made up. The lock
    // is let go while the device sleeps: its state file is written meanwhile.
    using namespace std::chrono;
    constexpr nanoseconds MaxDebt = milliseconds(100);
    const nanoseconds latency = milliseconds(state_.latencyMs);
    // Copied while the lock is held, because the sleep runs without it.
    const nanoseconds debt = latencyDebt_;
    lock.unlock();
    const auto start = steady_clock::now();
    if (latency > debt)
        std::this_thread::sleep_until(start + (latency - debt));
    const nanoseconds took = steady_clock::now() - start;
    lock.lock();
    // With 5 ms latency and 2 ms debt the sleep is 3 ms; if it took 3.5 ms, the new debt is 2 +
    // 3.5 - 5 = 0.5 ms. The cap limits how much of one long stall is made up.
    latencyDebt_ = std::clamp(latencyDebt_ + took - latency, nanoseconds(0), MaxDebt);
}

bool VirtualKD718::HandleSetFeature(const uint8_t* report, size_t length)
{
    std::unique_lock lock(mutex_);
    // A new request cancels a restart whose reply was not fetched.
    switchAfterFetch_ = false;
    const int index = sends++;
    const Fault fault = faults ? faults(Phase::Send, report, index) : Fault::None;
    const bool unplugged = state_.removeAfterSends >= 0 && index == state_.removeAfterSends;
    // Without an onRemove handler a removal has no effect and the request is handled as usual.
    if ((fault == Fault::Remove || unplugged) && onRemove) {
        if (unplugged) {
            state_.removeAfterSends = -1; // used up: the next start finds the device
            changed();
        }
        onRemove();
        return false;
    }
    if (state_.latencyMs > 0)
        transferDelay(lock);
    // With failAfterSends at 3, requests 0, 1 and 2 get through, and from index 3 on both halves
    // of the exchange fail.
    const bool silent = state_.failAfterSends >= 0 && index >= state_.failAfterSends;
    const bool ok = fault != Fault::FailSend && !silent && length == size_t(ReportLength);
    if (keepLog) {
        Exchange e {Phase::Send, {}, ok};
        std::memcpy(e.report.data(), report, std::min(length, e.report.size()));
        log.push_back(e);
    }
    // A failed send leaves lastRequest_, the reply and the stored device data as they were.
    if (!ok)
        return false;
    std::memcpy(lastRequest_.data(), report, ReportLength);
    answer(report);
    return true;
}

bool VirtualKD718::HandleGetFeature(uint8_t* report, size_t length)
{
    std::unique_lock lock(mutex_);
    ++fetches;
    // HandleSetFeature has already counted the request, so one less gives the index its send had.
    const int index = sends - 1;
    const Fault fault = faults ? faults(Phase::Fetch, lastRequest_.data(), index) : Fault::None;
    if (fault == Fault::Remove && onRemove) {
        switchAfterFetch_ = false;
        onRemove();
        return false;
    }
    if (state_.latencyMs > 0)
        transferDelay(lock);
    const bool silent = state_.failAfterSends >= 0 && index >= state_.failAfterSends;
    const bool ok = fault != Fault::FailFetch && !silent && length == size_t(ReportLength);
    // Faults change this copy, so the stored reply stays intact for a later fetch.
    std::array<uint8_t, ReportLength> reply = reply_;
    if (fault == Fault::WrongEcho)
        reply[1] ^= 0x80;
    if (fault == Fault::WrongStatus) {
        // These commands carry their status or argument echo in byte 2; for the others byte 3 is
        // changed.
        switch (reply[1]) {
        case CMD_BOOT_RUN_APP:
        case CMD_APP_RUN_BOOT:
        case CMD_CLOCK_READ:
        case CMD_SHD_READ:
        case CMD_GET_INFO: reply[2] ^= 0x01; break;
        default: reply[3] ^= 0x01; break;
        }
    }
    if (keepLog)
        log.push_back({Phase::Fetch, reply, ok});
    if (ok) {
        std::memcpy(report, reply.data(), ReportLength);
        report[0] = 0;
    }
    // The reply to a switch is the last thing the old personality says.
    if (std::exchange(switchAfterFetch_, false) && onSwitch)
        onSwitch();
    return ok;
}

// The request holds the command in byte 1, its argument in byte 2 and data from byte 3. The reply
// starts as zeros, so a step that was refused shows as a missing status or echo.
void VirtualKD718::answer(const uint8_t* q)
{
    const uint8_t cmd = q[1];
    const uint8_t arg = q[2];
    std::array<uint8_t, ReportLength> r {};
    r[1] = cmd;
    bool switchAfter = false;
    const bool boot = state_.boot;

    if (cmd == CMD_GET_INFO) {
        r[2] = state_.type;
        // The version goes low byte first, the identifier high byte first: 261 is sent as 05 01,
        // 300 as 00 00 01 2C.
        r[3] = uint8_t(state_.version & 0xFF);
        r[4] = uint8_t(state_.version >> 8);
        r[5] = uint8_t(state_.id >> 24);
        r[6] = uint8_t(state_.id >> 16);
        r[7] = uint8_t(state_.id >> 8);
        r[8] = uint8_t(state_.id);
    } else if (boot && cmd == CMD_BOOT_ERASE_PAGE) {
        r[2] = arg;
        if (arg < FlashPageCount) {
            std::memset(state_.flash.data() + arg * FlashPageSize, 0xFF, FlashPageSize);
            // Erasing page 0 starts a new programming sequence.
            if (arg == 0)
                nextPage_ = 0;
            r[3] = 1;
            changed();
        }
    } else if (boot && cmd == CMD_BOOT_LOAD_WORD) {
        r[2] = arg;
        if (arg % 4 == 0 && arg < FlashPageSize) {
            std::memcpy(pageBuffer_.data() + arg, q + 3, 4);
            std::memcpy(r.data() + 3, q + 3, 4);
        }
    } else if (boot && cmd == CMD_BOOT_WRITE_PAGE) {
        r[2] = arg;
        // The argument carries just the low six bits of the page number; nextPage_ supplies the
        // rest. When page 70 is due, the argument must be 70 & 0x3F = 6.
        if (nextPage_ < FlashPageCount && arg == (nextPage_ & 0x3F)) {
            uint8_t* page = state_.flash.data() + nextPage_ * FlashPageSize;
            for (int i = 0; i < FlashPageSize; ++i)
                page[i] &= pageBuffer_[size_t(i)]; // flash: a write only clears bits
            r[3] = 1;
            changed();
        }
    } else if (boot && cmd == CMD_BOOT_CHECK_PAGE) {
        r[2] = arg;
        if (arg < FlashPageCount
            && std::memcmp(std::as_const(state_.flash).data() + arg * FlashPageSize, pageBuffer_.data(), FlashPageSize)
                == 0) {
            r[3] = 1;
            // A matching check is what moves the sequence on, so a page must be checked before the
            // next one can be written. The check compares with the page buffer, so it has to come
            // before the next page's words are loaded.
            nextPage_ = arg + 1;
        }
    } else if (boot && cmd == CMD_BOOT_RUN_APP) {
        r[2] = 1;
        switchAfter = true;
    } else if (!boot && cmd == CMD_APP_RUN_BOOT) {
        r[2] = 1;
        switchAfter = true;
    } else if (!boot && cmd == CMD_CLOCK_READ) {
        r[2] = arg;
        if (arg < ClockRegisterCount)
            r[3] = ClockNow()[arg];
    } else if (!boot && cmd == CMD_CLOCK_WRITE) {
        if (arg < ClockRegisterCount) {
            // One register is replaced in the reading of this moment, and the clock restarts from
            // the result. Writing into the old base registers would lose the time run since.
            auto regs = ClockNow();
            regs[arg] = q[3];
            SetClock(regs);
            r[2] = arg;
            r[3] = q[3];
            changed();
        }
    } else if (!boot && cmd == CMD_SHD_READ) {
        r[2] = arg;
        if (arg < ScheduleWordCount)
            std::memcpy(r.data() + 3, state_.schedule.data() + 4 * arg, 4);
    } else if (!boot && cmd == CMD_SHD_WRITE) {
        if (arg < ScheduleWordCount) {
            // The argument counts 4-byte words, so entry n lies in words 2n and 2n + 1. The echo
            // is filled in only after the word is stored.
            std::memcpy(state_.schedule.data() + 4 * arg, q + 3, 4);
            r[2] = arg;
            std::memcpy(r.data() + 3, q + 3, 4);
            changed();
        }
    } else {
        r[1] = 0; // unknown in this personality
    }
    reply_ = r;
    switchAfterFetch_ = switchAfter;
}

} // namespace sim
