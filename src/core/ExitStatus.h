// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace core {

// The exit statuses of the programs that talk to KD718 devices: kd718, the
// window's unattended run (KD718.exe PROG: 0, 1, 3, 4, 5) and kd718-station
// (1, 4, 5). A script reads them; their numbers never change.
enum ExitStatus : int {
    Done = 0,            // everything asked for was done
    OperationFailed = 1, // a device operation failed (or the run was interrupted)
    UsageError = 2,      // the command line asks for something that cannot be done
    NoDevice = 3,        // no KD718 was found (the window: closed before one in its bootloader)
    FileError = 4,       // a file (or stdout, or the single-instance marker) could not be read or written
    AnotherProgram = 5,  // another KD718 program holds the devices
};

} // namespace core
