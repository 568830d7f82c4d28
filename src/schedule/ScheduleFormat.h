// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One schedule entry and its text line.
//
// An entry is 8 bytes: day, month, year (BCD, first digit high), day of week
// (low nibble), hours, minutes, seconds (BCD), and channel (high nibble) with
// the switch state (low nibble, non-zero = ON). An entry that holds 0xFF in
// any byte is empty and has no line. The line is
//   DD/MM/YY W HH:MM:SS CHn ON      (26 characters)
//   DD/MM/YY W HH:MM:SS CHn OFF     (27 characters)
// where every digit stands for one nibble: 0-9, "*" for 10, "-" for 11-15
// ("-" reads back as 15).
#include "device/Protocol.h"

#include <QChar>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>

namespace schedule {

using ScheduleEntry = std::array<uint8_t, device::ScheduleEntrySize>;

// The character of the low 4 bits of `value`.
QChar NibbleToChar(uint8_t value);
// "0"-"9" give 0-9, "*" gives 10, "-" gives 15; anything else fails.
bool CharToNibble(QChar character, uint8_t& value);

bool IsEmptyEntry(const ScheduleEntry& entry);
// The entry's line, or an empty text for an empty entry.
QString FormatScheduleLine(const ScheduleEntry& entry);
// Checks positions 0 to 25 in order; characters after 25 are not looked at.
// On failure `entry` is undefined and, when given, `failedAt` receives the
// first position that did not fit.
bool ParseScheduleLine(const QString& line, ScheduleEntry& entry, int* failedAt = nullptr);

// The lines of a whole table (ScheduleTableSize bytes), empty entries left out.
QStringList FormatScheduleTable(const uint8_t* table);
// Parses line k into entry k of `table` (which must hold ScheduleTableSize
// bytes and at least as many entries as lines). Returns the index of the
// first line that does not parse, or -1 when all of them do.
int ParseScheduleLines(const QStringList& lines, uint8_t* table);

} // namespace schedule
