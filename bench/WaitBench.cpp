// SPDX-License-Identifier: GPL-3.0-or-later
// CPU time spent by the process while the window, shown with no device,
// waits 5000 ms in the application's event loop (the only loop the program
// waits in).
#include "support/Support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

static double cpuMs()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3
        + usage.ru_stime.tv_usec / 1e3;
}

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    testing_support::WindowRig rig;
    rig.main->TimerHTTPGetVersion->stop(); // no version check inside the 5 s
    rig.main->show();
    if (!QTest::qWaitForWindowExposed(rig.main.get()))
        std::abort();
    QApplication::processEvents();
    const double before = cpuMs();
    QElapsedTimer clock;
    clock.start();
    QTimer::singleShot(5000, Qt::PreciseTimer, &application, [] { QCoreApplication::quit(); });
    QApplication::exec();
    const double wall = double(clock.elapsed());
    std::printf("idle_window_5000_cpu_ms %.1f wall_ms %.0f\n", cpuMs() - before, wall);
    return 0;
}
