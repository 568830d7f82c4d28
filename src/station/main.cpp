// SPDX-License-Identifier: GPL-3.0-or-later
#include "station/StationProgram.h"

// What RunStation returns becomes the exit status of the process.
int main(int argc, char** argv)
{
    return station::RunStation(argc, argv);
}
