// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The schedule moved between a device and its table: all 240 words. A read
// goes on past a word it cannot read (the word stays 0xFF) and fails at the
// end; a write stops at the first word that fails.
#include "device/Result.h"
#include "device/Transport.h"
#include "schedule/ScheduleTable.h"

namespace schedule {

device::Result ReadSchedule(device::Transport& link, ScheduleTable& table, const device::Progress& progress);
device::Result WriteSchedule(device::Transport& link, const ScheduleTable& table, const device::Progress& progress);

} // namespace schedule
