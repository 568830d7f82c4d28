// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "app/Settings.h"

namespace app {

// The program entry: builds the real services, the window, and runs the
// event loop. Returns 0, or 1 when the virtual KD718's state file cannot be
// used. The settings are the build's unless a test variant of the program
// passes its own.
int RunProgram(int argc, char** argv, const Settings& settings = Settings());

} // namespace app
