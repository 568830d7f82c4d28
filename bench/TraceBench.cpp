// SPDX-License-Identifier: GPL-3.0-or-later
// Traces, in process: how many events a second a replay reads from a trace
// file (plain and compressed), and what recording costs per event, as a
// share of a run at 1 ms per transfer. Runs of 7, best and median.
#include "trace/Recording.h"
#include "trace/TraceFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// A programming run's mix: a set and a get of 9 bytes per exchange, a pause
// now and then.
std::vector<trace::Event> events(int count)
{
    std::vector<trace::Event> list;
    trace::Event arrive;
    arrive.kind = trace::Event::Arrive;
    arrive.device = 1;
    arrive.path = QStringLiteral("/dev/hidraw0");
    arrive.vendor = QStringLiteral("KD");
    arrive.product = QStringLiteral("KD718_BOOT");
    list.push_back(arrive);
    trace::Event open;
    open.kind = trace::Event::Open;
    open.device = 1;
    open.us = 41;
    list.push_back(open);
    for (int i = 0; int(list.size()) < count; ++i) {
        trace::Event e;
        e.device = 1;
        e.t = 1000 + i % 97;
        e.us = 990 + i % 13;
        e.kind = i % 50 == 49 ? trace::Event::Pause : (i % 2 ? trace::Event::Get : trace::Event::Set);
        if (e.kind == trace::Event::Pause) {
            e.ms = 10;
        } else {
            e.data = QByteArray(9, '\0');
            for (int b = 1; b < 9; ++b)
                e.data[b] = char((i * 7 + b * 31) & 0xFF);
        }
        list.push_back(e);
    }
    return list;
}

struct Figures {
    double best, median;
};

template<typename F> Figures measure(F&& run)
{
    std::vector<double> s;
    for (int i = 0; i < 7; ++i) {
        QElapsedTimer clock;
        clock.start();
        run();
        s.push_back(double(clock.nsecsElapsed()) / 1e9);
    }
    std::sort(s.begin(), s.end());
    return {s.front(), s[s.size() / 2]};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 200000;
    QTemporaryDir dir;
    const std::vector<trace::Event> list = events(count);

    for (const char* name : {"t.jsonl", "t.jsonl.gz"}) {
        const QString file = QDir(dir.path()).filePath(QLatin1String(name));
        {
            trace::TraceWriter writer;
            writer.Open(file, QStringLiteral("bench"), 1);
            for (const trace::Event& e : list)
                writer.Write(e);
            writer.Finish();
        }
        size_t read = 0;
        const Figures f = measure([&] {
            const trace::TraceContents c = trace::ReadTrace(file);
            if (!c.error.isEmpty())
                std::fprintf(stderr, "%s\n", qPrintable(c.error));
            read = c.events.size();
        });
        std::printf("replay_read %-11s %zu events, %lld bytes: best %.0f events/s, median %.0f events/s\n", name, read,
                    QFileInfo(file).size(), double(read) / f.best, double(read) / f.median);
    }

    // Recording: every event through the writer into a file, as a recording
    // run does; the cost of one event against a transfer of 1 ms.
    const QString file = QDir(dir.path()).filePath(QStringLiteral("r.jsonl"));
    const Figures f = measure([&] {
        trace::TraceWriter writer;
        writer.Open(file, QStringLiteral("bench"), 1);
        for (const trace::Event& e : list)
            writer.Write(e);
        writer.Finish();
    });
    const double perEventBest = f.best / double(list.size()) * 1e6,
                 perEventMedian = f.median / double(list.size()) * 1e6;
    std::printf("record %zu events: best %.3f us/event (%.3f %% of a 1 ms transfer), median %.3f us/event (%.3f %%)\n",
                list.size(), perEventBest, perEventBest / 10.0, perEventMedian, perEventMedian / 10.0);

    // The same through a recording device around a device that answers at
    // once: what recording adds to each transfer of a run.
    struct Instant : hid::IHidDevice {
        QString VendorName() const override { return {}; }
        QString ProductName() const override { return {}; }
        bool OpenFile() override { return true; }
        void CloseFile() override { }
        bool IsOpen() const override { return true; }
        bool SetFeature(const uint8_t*, size_t) override { return true; }
        bool GetFeature(uint8_t*, size_t) override { return true; }
    } instant;
    const Figures w = measure([&] {
        trace::TraceWriter writer;
        writer.Open(file, QStringLiteral("bench"), 1);
        trace::RecordingDevice device(&instant, 1, writer);
        uint8_t report[9] = {0, 0xF2, 1, 2, 3, 4, 5, 6, 7};
        for (size_t i = 0; i < list.size(); i += 2) {
            device.SetFeature(report, sizeof report);
            device.GetFeature(report, sizeof report);
        }
        writer.Finish();
    });
    const double wrappedBest = w.best / double(list.size()) * 1e6, wrappedMedian = w.median / double(list.size()) * 1e6;
    std::printf(
        "record through a device %zu transfers: best %.3f us/transfer (%.3f %% of a 1 ms transfer), median %.3f "
        "us/transfer (%.3f %%)\n",
        list.size(), wrappedBest, wrappedBest / 10.0, wrappedMedian, wrappedMedian / 10.0);
    return 0;
}
