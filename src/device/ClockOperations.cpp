// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/ClockOperations.h"

#include <functional>
#include <optional>

namespace device {

// Reads on past a failed register, so `reading` keeps the pieces that could be read even when the
// result is a failure.
Result ReadClock(Transport& link, ClockReading& reading)
{
    link.Wait().WaitPumping(200);
    Result failure;
    reading = ReadClockText([&](uint8_t reg, uint8_t& value) {
        const bool ok = link.ReadClockRegister(reg, value);
        // `failure` starts out as a success, so ok() here means that nothing has failed yet. The
        // first failure is kept, and it is taken at once because a later one would replace the
        // link's error.
        if (!ok && failure.ok()) {
            failure
                = Result::FromLink(Step::ReadClockRegister, QStringLiteral("reading clock register %1").arg(reg), link);
            failure.failure().index = reg;
        }
        return ok;
    });
    return reading.complete ? Result::Success() : failure;
}

namespace {

// Common body of both ways to set the clock. `now` is a function so that the time is asked for
// after the wait; SetClock passes one that returns its fixed time, which the wait does not change.
Result setClock(Transport& link, const std::function<QDateTime()>& now, QDateTime* written)
{
    link.Wait().WaitPumping(200);
    const QDateTime time = now();
    // Filled before the year check and the writes, so it holds the time even when setting the
    // clock fails.
    if (written)
        *written = time;
    const std::optional<ClockRegisters> registers = ClockRegistersFrom(time);
    if (!registers) {
        Result r = Result::Fail(Step::SetClock, Cause::YearOutOfRange, QStringLiteral("setting the clock"),
                                QStringLiteral("the device clock cannot hold the year %1").arg(time.date().year()));
        r.failure().value = time.date().year();
        return r;
    }
    Result failure;
    WriteClockRegisters(*registers, [&](uint8_t reg, uint8_t value) {
        const bool ok = link.WriteClockRegister(reg, value);
        if (!ok && failure.ok()) {
            failure = Result::FromLink(Step::WriteClockRegister, QStringLiteral("writing clock register %1").arg(reg),
                                       link);
            failure.failure().index = reg;
        }
        return ok;
    });
    // Still a success when no write failed; otherwise it names the first register that did, though
    // the later ones were tried too.
    return failure;
}

} // namespace

Result SetClock(Transport& link, const QDateTime& time)
{
    return setClock(
        link, [time] { return time; }, nullptr);
}

Result SetClockToHostTime(Transport& link, const os::IHostClock& host, QDateTime* written)
{
    // The time is taken after the wait, right before the registers go out.
    return setClock(
        link, [&host] { return host.Now(); }, written);
}

} // namespace device
