// SPDX-License-Identifier: GPL-3.0-or-later
// The window's memory over many operations: its resident set after 1000
// clock operations (reads and sets in turn) and after 1000 arrivals of the
// device (unplugged and plugged in again), each against the resident set
// after a warm-up of the same. In process: the window offscreen on the
// virtual KD718 with worker threads and real waits, latency 0; the window is
// shown (under Xvfb, or offscreen when no display is set).
//   bench_memory [operations]
#include "support/Support.h"
#include "os/HostClock.h"

#include <QApplication>
#include <QFile>
#include <QTest>

#include <cstdio>
#include <malloc.h>
#include <cstdlib>

namespace {

long heapKb()
{
    return long(mallinfo2().uordblks / 1024);
}

long rssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

void must(bool ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "bench_memory: %s\n", what);
        std::exit(1);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int warmUp = 100;

    auto state = testing_support::WindowRig::DefaultState();
    state.clockRunning = true;
    testing_support::WindowRig rig({}, state);
    rig.services.deviceWait = nullptr; // worker threads, real waits
    os::SystemClock clock;
    rig.services.clock = &clock;
    rig.Restart();
    rig.main->TimerHTTPGetVersion->stop();
    // Shown, so that every change is painted as on a desktop.
    rig.main->show();
    must(QTest::qWaitForWindowExposed(rig.main.get()), "the window was not shown");
    rig.Attach();
    auto ready = [&] { return rig.main->DeviceReady() && !rig.main->DeviceOperationRunning(); };
    must(testing_support::WaitUntil(ready, 10000), "no device");

    auto clockOperations = [&](int n) {
        for (int i = 0; i < n; ++i) {
            QPushButton* button = i % 2 ? rig.main->PanelAppSetDateTime : rig.main->PanelAppReadDateTime;
            button->click();
            must(testing_support::WaitUntil(ready, 10000), "a clock operation did not end");
        }
    };
    auto arrivals = [&](int n) {
        for (int i = 0; i < n; ++i) {
            rig.hid->Unplug();
            must(testing_support::WaitUntil([&] { return !rig.main->DeviceReady(); }, 10000), "no removal");
            rig.hid->Plug();
            must(testing_support::WaitUntil(ready, 10000), "no arrival");
        }
    };

    clockOperations(warmUp);
    const long clockBefore = rssKb();
    const long heapBefore = heapKb();
    clockOperations(count);
    const long clockAfter = rssKb();
    const long heapAfter = heapKb();
    arrivals(warmUp);
    const long arrivalsBefore = rssKb();
    arrivals(count);
    const long arrivalsAfter = rssKb();

    printf("clock operations: %d, RSS %ld kB -> %ld kB, %+.2f kB per operation (heap in use %ld kB -> %ld kB)\n", count,
           clockBefore, clockAfter, double(clockAfter - clockBefore) / count, heapBefore, heapAfter);
    printf("arrivals: %d, RSS %ld kB -> %ld kB, %+.2f kB per arrival\n", count, arrivalsBefore, arrivalsAfter,
           double(arrivalsAfter - arrivalsBefore) / count);
    return 0;
}
