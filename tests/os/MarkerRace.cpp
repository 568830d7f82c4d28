// SPDX-License-Identifier: GPL-3.0-or-later
// Helper process for the single-instance tests.
//   MarkerRace race FOLDER NAME START_MS   waits until the start time, tries to
//       take the marker, prints "took" or "refused", holds a taken marker
//       until its standard input ends
//   MarkerRace hold FOLDER NAME            takes the marker, prints "took" and
//       holds it until killed
//   MarkerRace churn FOLDER NAME UNTIL_MS  takes and releases the marker over
//       and over until the given time; while holding it, it occupies the file
//       FOLDER/inside, which no one else may occupy at the same time; prints
//       "entries N overlaps M"
#include "os/InstanceMarker.h"

#include <QDateTime>
#include <QFile>
#include <QString>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

void waitUntil(qint64 ms)
{
    while (QDateTime::currentMSecsSinceEpoch() < ms)
        QThread::usleep(200);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    const QByteArray mode = argv[1];
    const QString folder = QString::fromLocal8Bit(argv[2]);
    const QString name = QString::fromLocal8Bit(argv[3]);
    using Result = os::InstanceMarker::Result;

    if (mode == "race" && argc >= 5) {
        waitUntil(QString::fromLatin1(argv[4]).toLongLong());
        os::InstanceMarker marker(name, folder);
        const Result result = marker.TryAdd();
        std::printf("%s\n", result == Result::Taken ? "took" : result == Result::Busy ? "refused" : "failed");
        std::fflush(stdout);
        // The winner holds on until every other start has had its try, however
        // late a loaded machine starts it.
        if (result == Result::Taken) {
            char byte;
            while (::read(STDIN_FILENO, &byte, 1) > 0) { }
        }
        return 0;
    }
    if (mode == "hold") {
        os::InstanceMarker marker(name, folder);
        if (marker.TryAdd() != Result::Taken)
            return 1;
        std::printf("took\n");
        std::fflush(stdout);
        for (;;)
            ::pause();
    }
    if (mode == "churn" && argc >= 5) {
        const qint64 until = QString::fromLatin1(argv[4]).toLongLong();
        const QByteArray inside = QFile::encodeName(folder + QStringLiteral("/inside"));
        int entries = 0, overlaps = 0;
        while (QDateTime::currentMSecsSinceEpoch() < until) {
            os::InstanceMarker marker(name, folder);
            if (marker.TryAdd() != Result::Taken)
                continue;
            ++entries;
            const int fd = ::open(inside.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
            if (fd < 0) {
                overlaps += errno == EEXIST;
                continue;
            }
            ::close(fd);
            QThread::usleep(100);
            ::unlink(inside.constData());
            marker.Remove();
        }
        std::printf("entries %d overlaps %d\n", entries, overlaps);
        return 0;
    }
    return 2;
}
