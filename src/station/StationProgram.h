// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace station {

// kd718-station: takes the single-instance marker, picks the devices (real,
// or virtual ones named by KD718_SIMULATOR), shows the bench window and runs
// the event loop. An argument ending in .cbin is loaded as the image;
// --log FILE appends the station log to FILE.
// Returns 0; 1 when the devices cannot be used, 4 when no marker can be
// made, 5 when another KD718 program runs (as kd718's statuses).
int RunStation(int argc, char** argv);

} // namespace station
