// Helper process for the single-instance tests: waits until a start time,
// tries to take the marker, prints "took" or "refused", and holds a taken
// marker for a moment.
#include "platform/Os.h"

#include <QDateTime>
#include <QString>
#include <QThread>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);
    const qint64 startAt = QString::fromLatin1(argv[3]).toLongLong();
    while (QDateTime::currentMSecsSinceEpoch() < startAt)
        QThread::usleep(200);
    platform::InstanceMarker marker(name, folder);
    const bool took = marker.TryAdd();
    std::printf("%s\n", took ? "took" : "refused");
    std::fflush(stdout);
    if (took)
        QThread::msleep(300);
    return 0;
}
