// SPDX-License-Identifier: GPL-3.0-or-later
// The station log on the bench window's GUI thread (in-process): one line
// appended and flushed to the disk, as each device is done; and the last 50
// visits read back from a year's log when it is chosen.
//   bench_station_log [FOLDER]   (a folder on the disk to measure; default: a temporary one)
#include "bench/StationLog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir temporary(argc > 1 ? QString::fromLocal8Bit(argv[1]) + QStringLiteral("/log-XXXXXX") : QString());
    const QString file = temporary.filePath(QStringLiteral("bench.jsonl"));
    bench::StationRecord r;
    r.command = QStringLiteral("flash /srv/images/KD718.cbin");
    r.path = QStringLiteral("/dev/hidraw7");
    r.port = QStringLiteral("1-1.4");
    r.id = 301;
    r.versionBefore = 261;
    r.versionAfter = 262;
    r.result = bench::LogResult::Ok;
    r.sha256 = QStringLiteral("9f2c").repeated(16);

    // Appended and synced, 200 times.
    bench::StationLog log;
    if (log.Open(file))
        return 1;
    std::vector<double> us;
    for (int i = 0; i < 200; ++i) {
        QElapsedTimer t;
        t.start();
        log.Append(r);
        log.Sync();
        us.push_back(double(t.nsecsElapsed()) / 1000.0);
    }
    log.Finish();
    std::sort(us.begin(), us.end());

    // A year of a busy bench: 100000 lines; the last 50 read back.
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 1;
        const QByteArray line = bench::StationLogLine(r, QDateTime::currentDateTimeUtc(), QStringLiteral("bench-2"));
        for (int i = 0; i < 100000; ++i)
            f.write(line);
    }
    double best = 1e18;
    size_t read = 0;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer t;
        t.start();
        read = bench::ReadStationLog(file, 50).size();
        best = std::min(best, double(t.nsecsElapsed()) / 1e6);
    }
    std::printf(
        "append_sync_median_us %.0f append_sync_max_us %.0f read_last_50_ms %.2f lines_read %zu file_bytes %lld\n",
        us[us.size() / 2], us.back(), best, read, qint64(QFile(file).size()));
    return read == 50 ? 0 : 1;
}
