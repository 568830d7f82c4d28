// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Each command's file adds its rows to the table of commands (cli/Commands);
// the table takes them in the order --help shows them.
#include "cli/Commands.h"

#include <vector>

namespace cli::commands {

void AddList(std::vector<Command>& table);          // list
void AddInfo(std::vector<Command>& table);          // info
void AddClock(std::vector<Command>& table);         // clock, clock set
void AddScheduleRead(std::vector<Command>& table);  // schedule read
void AddScheduleWrite(std::vector<Command>& table); // schedule write
void AddScheduleCheck(std::vector<Command>& table); // schedule check
void AddScheduleDiff(std::vector<Command>& table);  // schedule diff
void AddFlash(std::vector<Command>& table);         // flash
void AddBootAndRun(std::vector<Command>& table);    // boot, run

} // namespace cli::commands
