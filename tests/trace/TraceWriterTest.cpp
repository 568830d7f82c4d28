// SPDX-License-Identifier: GPL-3.0-or-later
// The trace writer as devices' threads use it: events from several threads
// at once, the ones that must reach the file at once, and the others soon
// after, plain and compressed.
#include "trace/TraceFile.h"

#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

namespace {

trace::Event call(trace::Event::Kind kind, int device, int64_t us, bool ok = true)
{
    trace::Event e;
    e.kind = kind;
    e.device = device;
    e.us = us;
    e.ok = ok;
    e.data = QByteArray::fromHex("001d00000000000000");
    return e;
}

// Each device's events are in the order its thread wrote them (their `us`
// counts up from 0), none is missing and none is there twice.
void expectEachDeviceInOrder(const std::vector<trace::Event>& events, int devices, int each)
{
    std::map<int, int64_t> next;
    for (const trace::Event& e : events) {
        if (e.kind != trace::Event::Set)
            continue;
        ASSERT_EQ(e.us, next[e.device]) << "device " << e.device << ", line " << e.line;
        ++next[e.device];
    }
    for (int d = 1; d <= devices; ++d)
        EXPECT_EQ(next[d], each) << "device " << d;
}

TEST(TraceWriter, EventsOfSeveralThreadsReachTheFileInTheirOrder)
{
    for (const char* name : {"t.jsonl", "t.jsonl.gz"}) {
        SCOPED_TRACE(name);
        QTemporaryDir dir;
        const QString file = dir.filePath(QString::fromLatin1(name));
        trace::TraceWriter writer;
        ASSERT_TRUE(writer.Open(file, QStringLiteral("test"), 7).isEmpty());

        constexpr int devices = 4;
        constexpr int each = 3000;
        for (int d = 1; d <= devices; ++d) {
            trace::Event arrive;
            arrive.kind = trace::Event::Arrive;
            arrive.device = d;
            arrive.path = QStringLiteral("virtual:kd718/%1").arg(d);
            arrive.vendor = QStringLiteral("v");
            arrive.product = QStringLiteral("KD718");
            writer.Write(arrive);
            writer.Write(call(trace::Event::Open, d, 1));
        }
        std::vector<std::thread> threads;
        for (int d = 1; d <= devices; ++d)
            threads.emplace_back([&writer, d] {
                for (int i = 0; i < each; ++i)
                    writer.Write(call(trace::Event::Set, d, i));
            });
        for (std::thread& t : threads)
            t.join();

        // A failed call is in the file when its call returns, behind
        // everything written before it.
        writer.Write(call(trace::Event::Get, 2, 0, false));
        const trace::TraceContents now = trace::ReadTrace(file);
        ASSERT_TRUE(now.error.isEmpty()) << now.error.toStdString();
        ASSERT_EQ(now.events.size(), size_t(devices * (each + 2) + 1));
        EXPECT_EQ(now.events.back().kind, trace::Event::Get);
        EXPECT_FALSE(now.events.back().ok);
        expectEachDeviceInOrder(now.events, devices, each);

        // Any other event follows soon, while the trace is still open.
        writer.Write(call(trace::Event::Pause, 3, 0));
        size_t seen = 0;
        for (int i = 0; i < 100 && seen != now.events.size() + 1; ++i) {
            QThread::msleep(50);
            seen = trace::ReadTrace(file).events.size();
        }
        EXPECT_EQ(seen, now.events.size() + 1) << "the pause did not reach the file within 5 s";

        ASSERT_TRUE(writer.Finish().isEmpty());
        writer.Write(call(trace::Event::Set, 1, each)); // after the end: dropped
        const trace::TraceContents done = trace::ReadTrace(file);
        ASSERT_TRUE(done.error.isEmpty()) << done.error.toStdString();
        EXPECT_TRUE(done.warning.isEmpty()) << done.warning.toStdString();
        EXPECT_EQ(done.program, QStringLiteral("test"));
        EXPECT_EQ(done.version, 7);
        ASSERT_EQ(done.events.size(), size_t(devices * (each + 2) + 2));
        EXPECT_EQ(done.events.back().kind, trace::Event::Pause);
        expectEachDeviceInOrder(done.events, devices, each);
    }
}

} // namespace
