#include "platform/Wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace platform {

void EventLoopWait::WaitPumping(uint32_t ms)
{
    if (ms == 0 || aborted_)
        return;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const qint64 elapsed = clock.elapsed();
        if (elapsed >= qint64(ms) || aborted_)
            return;
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        deadline.setTimerType(Qt::PreciseTimer);
        QObject::connect(&deadline, &QTimer::timeout, &loop, [&loop] { loop.exit(0); });
        deadline.start(int(qint64(ms) - elapsed));
        // exec() returns -1 at once when the application is quitting; a wait
        // must not turn into a busy loop then.
        if (loop.exec() != 0)
            return;
    }
}

void EventLoopWait::Abort()
{
    aborted_ = true;
}

} // namespace platform
