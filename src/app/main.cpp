// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Program.h"

// Hands the command line to app::RunProgram, whose result becomes the process's exit status.
int main(int argc, char** argv)
{
    return app::RunProgram(argc, argv);
}
