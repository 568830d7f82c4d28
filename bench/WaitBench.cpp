// CPU time spent by the process during a 5000 ms WaitPumping with the window
// shown and idle.
#include "os/Wait.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <cstdio>
#include <sys/resource.h>

static double cpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3
        + usage.ru_stime.tv_usec / 1e3;
}

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.resize(305, 200);
    window.show();
    QApplication::processEvents();
    os::EventLoopWait wait;
    const double before = cpuMs();
    QElapsedTimer clock;
    clock.start();
    wait.WaitPumping(5000);
    const double wall = double(clock.elapsed());
    std::printf("waitpumping_5000_cpu_ms %.1f wall_ms %.0f\n", cpuMs() - before, wall);
    return 0;
}
