// SPDX-License-Identifier: GPL-3.0-or-later
// Schedule read and write through the window's handlers on the virtual KD718
// with a real wait, against their floor: 240 exchanges of two transfers of
// latency_ms each, plus the 2 ms the device needs between a schedule write's
// send and its fetch.
#include "support/Support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const int latency = argc > 1 ? atoi(argv[1]) : 1;

    auto state = testing_support::WindowRig::DefaultState();
    state.latencyMs = latency;
    testing_support::WindowRig rig({}, state);
    testing_support::PumpingWait wait;
    // The window of the rig uses the recording wait; rebuild it on a real one
    // for the device's transfers (run on the GUI thread, so that the click
    // returns when the transfer is over).
    rig.services.deviceWait = &wait;
    rig.Restart();
    rig.Attach();
    rig.main->show();

    const QString file = rig.folder.filePath(QStringLiteral("b.shd"));
    rig.ui.saveAnswers.push_back(file);
    QElapsedTimer clock;
    clock.start();
    rig.main->PanelAppReadShd->click();
    const double readMs = double(clock.nsecsElapsed()) / 1e6;

    rig.ui.openAnswers.push_back(file);
    clock.restart();
    rig.main->PanelAppWriteShd->click();
    const double writeMs = double(clock.nsecsElapsed()) / 1e6;

    const double readFloor = 240.0 * 2 * latency;
    const double writeFloor = 240.0 * 2 * latency + 240.0 * 2;
    std::printf("schedule_read_ms %.1f floor %.1f ratio %.3f\n", readMs, readFloor, readFloor > 0 ? readMs / readFloor : 0.0);
    std::printf("schedule_write_ms %.1f floor %.1f ratio %.3f\n", writeMs, writeFloor, writeMs / writeFloor);
    return 0;
}
