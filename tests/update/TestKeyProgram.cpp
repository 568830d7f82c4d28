// SPDX-License-Identifier: GPL-3.0-or-later
// The program, trusting a throwaway publisher key that the build made, so
// that tests can sign downloads it accepts. Everything else is the program.
#include "TestKey.h"
#include "app/Program.h"

int main(int argc, char** argv)
{
    app::Settings settings;
    settings.publisherKey = QStringLiteral(TEST_PUBLISHER_KEY);
    return app::RunProgram(argc, argv, settings);
}
