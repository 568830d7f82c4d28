// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Two schedule tables compared entry by entry, as the device holds them:
// the place of each entry counts, and so does an empty one.
#include "schedule/ScheduleFormat.h"

#include <QList>
#include <QString>

#include <cstdint>

namespace schedule {

struct EntryDifference {
    int entry = 0; // 0..119
    ScheduleEntry device {};
    ScheduleEntry file {};
};

// The entries in which `device` and `file` (ScheduleTableSize bytes each)
// differ. Two empty entries are the same whatever their bytes (the device
// takes an entry with any 0xFF byte as empty); two others are the same only
// byte for byte, so an entry whose line looks the same but whose bytes a
// write would change (a nibble of 11 to 14, a switch state other than 0 or 1)
// differs.
QList<EntryDifference> CompareTables(const uint8_t* device, const uint8_t* file);

// The entry's bytes in hexadecimal, "05 03 24 03 09 07 45 21", for entries
// whose lines are the same.
QString EntryBytesText(const ScheduleEntry& entry);

} // namespace schedule
