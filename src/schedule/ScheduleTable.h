// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "device/Protocol.h"

#include <array>
#include <cstdint>

namespace schedule {

// The device's schedule table: 120 entries of 8 bytes.
using ScheduleTable = std::array<uint8_t, device::ScheduleTableSize>;
// A table with every byte 0xFF, as an erased device holds it.
ScheduleTable EmptyScheduleTable();

} // namespace schedule
