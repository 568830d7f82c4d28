// SPDX-License-Identifier: GPL-3.0-or-later
// Programming a 28668-byte image through the window's "Обновить" on the
// virtual KD718, run as the program runs it (on the device's worker thread,
// with its own waits), against its floor: 7840 transactions (224 erases; 32
// loads, a write and a check for each of 224 pages) of two transfers of
// latency_ms each, plus the closing 3000 ms wait. The time is from the click
// to the end of the operation on the GUI thread (the run command after the
// closing wait included); the best and the median of the rounds are printed.
//   bench_programming            latency 1 ms (3 rounds) and latency 0 (µs per transaction)
//   bench_programming L [ROUNDS] latency L ms only
#include "support/Support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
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

constexpr int ImageBytes = 28668;
constexpr int Transactions = 224 + 224 * (32 + 1 + 1);
constexpr double ClosingWaitMs = 3000;

struct Result {
    double wallMs;    // click to the end of the operation
    int transactions; // requests the device received
    bool programmed;
};

Result programOnce(int latencyMs)
{
    auto state = testing_support::WindowRig::DefaultState();
    state.boot = true;
    testing_support::WindowRig rig({}, state);
    rig.services.deviceWait = nullptr; // worker threads with their own waits
    rig.Restart();
    rig.main->TimerHTTPGetVersion->stop(); // no version check inside the run
    // Shown and exposed, so that the repaint after every page really paints.
    rig.main->show();
    if (!QTest::qWaitForWindowExposed(rig.main.get()))
        fail("the window was not shown");
    rig.Attach();
    if (!testing_support::WaitUntil(
            [&] { return rig.main->PanelBoot->isVisible() && !rig.main->DeviceOperationRunning(); }, 10000))
        fail("the device was not accepted");

    QByteArray image(ImageBytes, '\0');
    for (int i = 0; i < ImageBytes; ++i)
        image[i] = char((i * 7 + i / 128) & 0xFF);
    const QString path = rig.folder.filePath(QStringLiteral("bench.cbin"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        fail("the image file cannot be written");
    file.write(image);
    file.close();
    rig.ui.openAnswers.push_back(path);
    rig.main->PanelBootLoadFile->click();

    rig.device->state().latencyMs = latencyMs;
    const int sendsBefore = rig.device->sends;
    QElapsedTimer clock;
    clock.start();
    rig.main->PanelBootUpdateAPP->click();
    while (rig.main->DeviceOperationRunning())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    Result r;
    r.wallMs = double(clock.nsecsElapsed()) / 1e6;
    r.transactions = rig.device->sends - sendsBefore - 1; // the run command after the wait
    r.programmed = std::equal(image.begin(), image.end(), rig.device->state().flash.begin(),
                              [](char a, uint8_t b) { return uint8_t(a) == b; });
    return r;
}

void report(int latencyMs, int rounds)
{
    std::vector<double> walls;
    for (int i = 0; i < rounds; ++i) {
        const Result r = programOnce(latencyMs);
        if (!r.programmed || r.transactions != Transactions) {
            std::printf("programming failed (%d transactions)\n", r.transactions);
            std::exit(1);
        }
        walls.push_back(r.wallMs);
    }
    std::sort(walls.begin(), walls.end());
    const double best = walls.front(), median = walls[walls.size() / 2];
    if (latencyMs > 0) {
        const double floorMs = double(Transactions) * 2 * latencyMs + ClosingWaitMs;
        std::printf("latency_ms %d rounds %d best_ms %.1f median_ms %.1f floor_ms %.1f ratio %.4f median_ratio %.4f\n",
                    latencyMs, rounds, best, median, floorMs, best / floorMs, median / floorMs);
    } else {
        // The tool's own cost: everything but the closing wait.
        std::printf("latency_ms 0 rounds %d best_ms %.1f transactions %d us_per_transaction %.2f\n", rounds, best,
                    Transactions, (best - ClosingWaitMs) * 1000.0 / Transactions);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (argc > 1) {
        report(std::atoi(argv[1]), argc > 2 ? std::max(1, std::atoi(argv[2])) : 3);
        return 0;
    }
    report(1, 3);
    report(0, 3);
    return 0;
}
