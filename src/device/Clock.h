// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The device clock: seven one-byte registers.
//   0 seconds, 1 minutes, 2 hours (BCD, 24-hour day), 3 day of week
//   (1 = Sunday .. 7 = Saturday), 4 day, 5 month, 6 year - 2000 (BCD).
#include "device/Protocol.h"

#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace device {

using ClockRegisters = std::array<uint8_t, device::ClockRegisterCount>;

// Two-digit BCD of 0..99: 45 becomes 0x45.
uint8_t ToBcd(int value);
// The value of a two-digit BCD byte; `ok` turns false for a nibble above 9.
int FromBcd(uint8_t bcd, bool& ok);

// Day of week as the device counts it: 1 = Sunday .. 7 = Saturday.
int DeviceDayOfWeek(const QDate& date);

// The device keeps only the year within the century and shows "20" in front
// of it, so only these years can be set.
constexpr int FirstClockYear = 2000;
constexpr int LastClockYear = 2099;
bool ClockYearSupported(int year);

// Register values for a host time; nothing when its year cannot be stored.
std::optional<ClockRegisters> ClockRegistersFrom(const QDateTime& time);

// Reads the registers in the order 2, 1, 0, 4, 5, 6, 3 and builds the text
// HH:MM:SS DD/MM/20YY (W) from the raw bytes in hex (no BCD decoding). A
// register that cannot be read leaves out its piece, separator included.
struct ClockReading {
    QString text;
    bool complete = true; // every register was read
};
using RegisterReader = std::function<bool(uint8_t reg, uint8_t& value)>;
ClockReading ReadClockText(const RegisterReader& read);

// Writes registers 0 to 6 in order; a failed write does not stop the rest.
// True when every write succeeded.
using RegisterWriter = std::function<bool(uint8_t reg, uint8_t value)>;
bool WriteClockRegisters(const ClockRegisters& registers, const RegisterWriter& write);

// The time a clock text of ReadClockText stands for (the day of week is not
// looked at); nothing when a piece is missing or is no valid date or time.
std::optional<QDateTime> ClockTextTime(const QString& text);

} // namespace device
