// SPDX-License-Identifier: GPL-3.0-or-later
// How long the GUI thread goes without handling an event while the window
// programs a 28668-byte image on a worker thread: a 1 ms GUI-thread timer
// notes the largest gap between its ticks from the click on "Обновить" until
// the device is back in its application (the closing 3 s pause and the
// personality switch included). Latency 1 ms, switch 300 ms, real waits.
// Once without and once with the virtual device's state writer, which the
// program with KD718_SIMULATOR also runs on the GUI thread.
//   bench_gui_gap
#include "sim/StateFile.h"
#include "support/Support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

namespace {

constexpr int ImageBytes = 28668;

// CPU time the calling thread has used.
qint64 threadCpuNs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void measure(bool stateWriter)
{
    auto state = testing_support::WindowRig::DefaultState();
    state.boot = true;
    state.latencyMs = 1;
    state.switchMs = 300;
    testing_support::WindowRig rig({}, state);
    rig.services.deviceWait = nullptr; // worker threads with their own waits
    rig.Restart();
    rig.main->TimerHTTPGetVersion->stop();
    std::unique_ptr<sim::StateWriter> writer;
    if (stateWriter)
        writer = std::make_unique<sim::StateWriter>(rig.folder.filePath(QStringLiteral("state.json")), *rig.device);
    rig.main->show();
    if (!QTest::qWaitForWindowExposed(rig.main.get()))
        std::abort();
    rig.Attach();
    if (!testing_support::WaitUntil([&] { return rig.main->PanelBoot->isVisible(); }, 10000))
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

    QEventLoop loop;
    QElapsedTimer clock;
    std::vector<qint64> gaps; // ns between consecutive ticks
    qint64 last = 0;
    qint64 lastCpu = threadCpuNs();
    qint64 maxGap = 0, maxGapCpu = 0; // the longest gap, and the GUI thread's CPU time in it
    bool left = false;                // the device left for its restart
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const qint64 cpu = threadCpuNs();
        gaps.push_back(now - last);
        if (now - last > maxGap) {
            maxGap = now - last;
            maxGapCpu = cpu - lastCpu;
        }
        last = now;
        lastCpu = cpu;
        left = left || !rig.main->PanelBoot->isVisible();
        if (left && rig.main->PanelApp->isVisible() && !rig.main->DeviceOperationRunning())
            loop.quit();
        if (now > 60'000'000'000)
            loop.quit();
    });
    clock.start();
    tick.start();
    rig.main->PanelBootUpdateAPP->click(); // returns at once: the worker programs
    loop.exec();
    tick.stop();
    const double wallMs = double(clock.nsecsElapsed()) / 1e6;
    const bool programmed = rig.main->PanelApp->isVisible()
        && std::equal(image.begin(), image.end(), rig.device->state().flash.begin(),
                      [](char a, uint8_t b) { return uint8_t(a) == b; });
    std::sort(gaps.begin(), gaps.end());
    const double maxMs = double(maxGap) / 1e6;
    const double p999Ms = double(gaps[gaps.size() * 999 / 1000]) / 1e6;
    // A long gap with little CPU time of the GUI thread in it is the host
    // not running the thread, not the program's work.
    std::printf("%s max_gap_ms %.1f gui_cpu_in_it_ms %.1f p99.9_ms %.1f ticks %zu wall_ms %.0f%s\n",
                stateWriter ? "with_state_writer" : "without_state_writer", maxMs, double(maxGapCpu) / 1e6, p999Ms,
                gaps.size(), wallMs, programmed ? "" : " (PROGRAMMING FAILED)");
    if (!programmed)
        std::exit(1);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    measure(false);
    measure(true);
    return 0;
}
