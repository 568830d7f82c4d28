// SPDX-License-Identifier: GPL-3.0-or-later
// The program, trusting a throwaway publisher key that the build made, so
// that tests can sign downloads it accepts, and asking the update server that
// KD718_TEST_UPDATE_SERVER names, if any. Everything else is the program.
#include "TestKey.h"
#include "app/Program.h"

#include <QtGlobal>

int main(int argc, char** argv)
{
    app::Settings settings;
    settings.publisherKey = QStringLiteral(TEST_PUBLISHER_KEY);
    if (qEnvironmentVariableIsSet("KD718_TEST_UPDATE_SERVER"))
        settings.updateServer = qEnvironmentVariable("KD718_TEST_UPDATE_SERVER");
    return app::RunProgram(argc, argv, settings);
}
