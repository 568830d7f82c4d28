// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command line's English for what went wrong with a file: one line each,
// naming the file (or what the bytes came from) and the reason.
#include "firmware/ImageFile.h"
#include "os/Files.h"
#include "schedule/ScheduleFile.h"
#include "schedule/ScheduleFileLoad.h"

#include <QString>

namespace cli {

// The reason alone, e.g. "no such file or directory", "it is a folder".
QString English(os::FileFailure failure, int systemError);

// A schedule that gives no table; empty for a load that is ok.
//   "week.shd, line 7: not a schedule line (position 3): 5/03/24 3 ..."
QString English(const schedule::ScheduleLoad& load);

// A schedule that could not be saved; empty for a save that worked.
QString English(const schedule::ScheduleSave& save);

// A firmware file that a command refuses to program (ImageLoad::Programmable()
// is false): unreadable, empty, longer than the flash area, or text. Empty
// for a programmable one.
QString English(const firmware::ImageLoad& load);

} // namespace cli
