// SPDX-License-Identifier: GPL-3.0-or-later
// Programming a 28668-byte image through the window's "Обновить" on the
// virtual KD718 with a real wait, against its floor: 7840 transactions
// (224 erases; 32 loads, a write and a check for each of 224 pages) of two
// transfers of latency_ms each, plus the closing 3000 ms wait.
//   bench_programming            latency 1 ms (ratio) and latency 0 (µs per transaction)
//   bench_programming L          latency L ms only
#include "support/Support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int ImageBytes = 28668;
constexpr int Transactions = 224 + 224 * (32 + 1 + 1);
constexpr uint32_t ClosingWaitMs = 3000;

// The real wait, noting when the closing wait of the run begins.
class MarkingWait : public os::IWait {
public:
    void WaitPumping(uint32_t ms) override
    {
        if (ms == ClosingWaitMs && closingAtNs < 0)
            closingAtNs = clock.nsecsElapsed();
        real.WaitPumping(ms);
    }
    testing_support::PumpingWait real;
    QElapsedTimer clock;
    qint64 closingAtNs = -1;
};

struct Result {
    double wallMs;        // click to end of the handler
    double procedureMs;   // click to the start of the closing wait
    int transactions;     // requests the device received
    bool programmed;
};

Result programOnce(int latencyMs)
{
    auto state = testing_support::WindowRig::DefaultState();
    state.boot = true;
    testing_support::WindowRig rig({}, state);
    MarkingWait wait;
    rig.services.deviceWait = &wait; // the run on the GUI thread, with real waits
    rig.Restart();
    rig.main->TimerHTTPGetVersion->stop(); // no version check inside the run
    rig.Attach();
    // Shown and exposed, so that the repaint after every page really paints.
    rig.main->show();
    if (!QTest::qWaitForWindowExposed(rig.main.get()))
        std::abort();

    QByteArray image(ImageBytes, '\0');
    for (int i = 0; i < ImageBytes; ++i)
        image[i] = char((i * 7 + i / 128) & 0xFF);
    const QString path = rig.folder.filePath(QStringLiteral("bench.cbin"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        std::abort();
    file.write(image);
    file.close();
    rig.ui.openAnswers.push_back(path);
    rig.main->PanelBootLoadFile->click();

    rig.device->state().latencyMs = latencyMs;
    const int sendsBefore = rig.device->sends;
    wait.clock.start();
    rig.main->PanelBootUpdateAPP->click();
    Result r;
    r.wallMs = double(wait.clock.nsecsElapsed()) / 1e6;
    r.procedureMs = double(wait.closingAtNs) / 1e6;
    r.transactions = rig.device->sends - sendsBefore - 1; // the run command after the wait
    r.programmed = std::equal(image.begin(), image.end(), rig.device->state().flash.begin(),
                              [](char a, uint8_t b) { return uint8_t(a) == b; })
        && app::TMain::PanelColor(rig.main->PanelBoot) == app::ColorSuccess;
    return r;
}

void report(int latencyMs)
{
    const Result r = programOnce(latencyMs);
    if (!r.programmed || r.transactions != Transactions) {
        std::printf("programming failed (%d transactions)\n", r.transactions);
        std::exit(1);
    }
    if (latencyMs > 0) {
        const double floorMs = double(Transactions) * 2 * latencyMs + ClosingWaitMs;
        std::printf("latency_ms %d wall_ms %.1f floor_ms %.1f ratio %.4f (procedure %.1f ms, closing wait %.1f ms)\n",
                    latencyMs, r.wallMs, floorMs, r.wallMs / floorMs, r.procedureMs, r.wallMs - r.procedureMs);
    } else {
        // The tool's own cost: everything before the closing wait.
        std::printf("latency_ms 0 wall_ms %.1f procedure_ms %.1f transactions %d us_per_transaction %.2f\n",
                    r.wallMs, r.procedureMs, r.transactions, r.procedureMs * 1000.0 / r.transactions);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (argc > 1) {
        report(std::atoi(argv[1]));
        return 0;
    }
    report(1);
    report(0);
    return 0;
}
