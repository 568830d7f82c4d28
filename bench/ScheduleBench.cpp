// SPDX-License-Identifier: GPL-3.0-or-later
// Schedule read and write through the window's handlers on the virtual KD718,
// run as the program runs them (on the device's worker thread, with its own
// waits), against their floor: 240 exchanges of two transfers of latency_ms
// each, plus, for a write, the 2 ms the device needs between a word's send
// and its fetch. Each time is from the click to the operation's end on the
// GUI thread; reads and writes take turns, and the best and the median of the
// rounds are printed.
//   bench_schedule [LATENCY_MS [ROUNDS]]      (1 ms, 5 rounds)
#include "support/Support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

[[noreturn]] void fail(const char* why)
{
    std::printf("failed: %s\n", why);
    std::exit(1);
}

// Click to the end of the operation it starts.
double timedClick(testing_support::WindowRig& rig, QAbstractButton* button)
{
    QElapsedTimer clock;
    clock.start();
    button->click();
    while (rig.main->DeviceOperationRunning())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return double(clock.nsecsElapsed()) / 1e6;
}

void print(const char* name, std::vector<double> ms, double floor)
{
    std::sort(ms.begin(), ms.end());
    const double best = ms.front(), median = ms[ms.size() / 2];
    std::printf("%s best_ms %.1f median_ms %.1f floor_ms %.1f best_ratio %.4f median_ratio %.4f\n", name, best, median,
                floor, floor > 0 ? best / floor : 0.0, floor > 0 ? median / floor : 0.0);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const int latency = argc > 1 ? std::atoi(argv[1]) : 1;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    auto state = testing_support::WindowRig::DefaultState();
    state.latencyMs = latency;
    testing_support::WindowRig rig({}, state);
    rig.services.deviceWait = nullptr; // worker threads with their own waits
    rig.Restart();
    rig.main->TimerHTTPGetVersion->stop();
    rig.main->show();
    if (!QTest::qWaitForWindowExposed(rig.main.get()))
        fail("the window was not shown");
    rig.Attach();
    if (!testing_support::WaitUntil(
            [&] { return rig.main->PanelApp->isVisible() && !rig.main->DeviceOperationRunning(); }, 10000))
        fail("the device was not accepted");

    const QString file = rig.folder.filePath(QStringLiteral("b.shd"));
    std::vector<double> reads, writes;
    for (int i = 0; i < rounds; ++i) {
        rig.ui.saveAnswers.push_back(file);
        reads.push_back(timedClick(rig, rig.main->PanelAppReadShd));
        rig.ui.openAnswers.push_back(file);
        writes.push_back(timedClick(rig, rig.main->PanelAppWriteShd));
        if (app::TMain::PanelColor(rig.main->PanelApp) != app::ColorSuccess) {
            std::printf("schedule transfer failed: %s\n", qPrintable(rig.ui.messages.join(QLatin1Char('/'))));
            return 1;
        }
    }
    print("schedule_read", reads, 240.0 * 2 * latency);
    print("schedule_write", writes, 240.0 * 2 * latency + 240.0 * 2);
    return 0;
}
