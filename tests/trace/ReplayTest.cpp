// SPDX-License-Identifier: GPL-3.0-or-later
// The replay of a trace, in process: what a replayed device answers, which
// differences end the replay and with what message, and what it lets pass
// (calls after a device left, closes, the order of calls across devices).
#include "trace/Replay.h"
#include "support/CoreSupport.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// A trace of two devices: device 1 reads its type twice (the second reply
// short, then retried after a pause) and leaves in the middle of a third
// exchange; device 2 arrives meanwhile and reads its type once.
const char* const Trace = R"({"kd718_trace":1,"program":"kd718","version":3}
{"arrive":1,"t":5,"path":"/dev/hidraw0","vendor":"v","product":"KD718"}
{"open":1,"t":5,"us":9}
{"set":1,"t":5,"us":9,"data":"001d00000000000000"}
{"get":1,"t":5,"us":9,"data":"001d34050100000001"}
{"set":1,"t":5,"us":9,"data":"001d00000000000000"}
{"get":1,"t":5,"us":9,"data":"001d34050100000001","ok":false}
{"pause":1,"t":5,"ms":10}
{"arrive":2,"t":5,"path":"/dev/hidraw1","vendor":"v","product":"KD718_BOOT"}
{"open":2,"t":5,"us":9}
{"set":2,"t":5,"us":9,"data":"001d00000000000000"}
{"get":2,"t":5,"us":9,"data":"001d34070100000002"}
{"set":1,"t":5,"us":9,"data":"001d00000000000000"}
{"get":1,"t":5,"us":9,"data":"001d34050100000001"}
{"set":1,"t":5,"us":9,"data":"00d000000000000000","ok":false,"errno":19}
{"set":1,"t":5,"us":9,"data":"00d000000000000000","ok":false,"errno":19}
{"close":1,"t":5}
{"remove":1,"t":5}
)";

// One step of the program under replay: a call on a device and the result it should give.
// asRecorded() lists these steps and the tests edit copies of that list.
struct Call {
    int device;
    char op;        // o open, s set, g get, p pause, c close
    // For a pause this holds decimal milliseconds, not hex: "10" means 10 ms. It stays empty for
    // opens, closes and gets that are expected to fail, as nothing is read from it there.
    QByteArray hex; // set: the request; get: the expected reply
    bool ok = true;
};

class Replay : public ::testing::Test {
protected:
    // May be called again within a test: the assignment to replay then drops the previous
    // controller. The handlers are set before Start() so that the first arrival finds them.
    void Load(const QByteArray& text)
    {
        trace::TraceContents contents = trace::ParseTrace(text, QStringLiteral("test"));
        ASSERT_TRUE(contents.error.isEmpty()) << contents.error.toStdString();
        replay = std::make_unique<trace::ReplayController>(std::move(contents), trace::ReplayController::Timing::Fast);
        // Devices are looked at after their removal: the test shares each
        // one, as a session does.
        replay->SetHandlers(
            [this](hid::IHidDevice* d) {
                // Shared before the raw pointer is stored, so that the entries in arrived stay
                // usable after the device's removal is reported.
                held.push_back(replay->Share(d));
                arrived.push_back(d);
            },
            [this](hid::IHidDevice* d) { removed.push_back(d); });
        replay->Start();
    }
    // Finds a device by its order of arrival, counted from 1, which is also its number in the
    // trace. An arrival may still be on its way, so this waits; if the wait runs out, the size is
    // checked again and the result is null.
    hid::IHidDevice* Device(int number)
    {
        testing_support::WaitUntil([&] { return int(arrived.size()) >= number; }, 2000);
        return int(arrived.size()) >= number ? arrived[size_t(number - 1)] : nullptr;
    }
    // Runs the calls; stops at the first whose result differs.
    void Run(const std::vector<Call>& calls)
    {
        for (size_t i = 0; i < calls.size(); ++i) {
            SCOPED_TRACE(i);
            const Call& c = calls[i];
            hid::IHidDevice* d = Device(c.device);
            ASSERT_TRUE(d) << "device " << c.device << " did not arrive";
            // Used by sets alone. The other calls ignore it, so it does no harm that a pause's
            // decimal text is decoded here too.
            const QByteArray bytes = QByteArray::fromHex(c.hex);
            uint8_t buffer[9] = {};
            // Closes and pauses give no result to look at, so they count as succeeded and match
            // the default of Call::ok.
            bool ok = true;
            switch (c.op) {
            case 'o': ok = d->OpenFile(); break;
            case 'c': d->CloseFile(); break;
            case 'p': d->NotePause(uint32_t(c.hex.toInt())); break;
            case 's':
                ok = d->SetFeature(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
                break;
            case 'g':
                // Byte 0 of the zeroed buffer asks for report 0, and 9 is the report number plus
                // eight bytes of data.
                ok = d->GetFeature(buffer, 9);
                // A reply is compared when the get succeeded and was meant to. toHex() gives
                // lower-case digits without separators, so expected replies must be written that
                // way.
                if (ok && c.ok) {
                    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(buffer), 9).toHex(), c.hex);
                }
                break;
            }
            // Switched off where a list is made to differ from the trace: its calls still carry
            // the recorded results, which no longer hold from the difference on.
            if (checkResults) {
                ASSERT_EQ(ok, c.ok);
            }
        }
    }

    std::unique_ptr<trace::ReplayController> replay;
    std::vector<hid::IHidDevice*> arrived, removed;
    // Not emptied between the rows of a test, unlike arrived and removed, so devices of an earlier
    // row stay alive. Being declared after replay, it is destroyed before the controller.
    std::vector<std::shared_ptr<hid::IHidDevice>> held; // every device that arrived
    bool checkResults = true;
};

// The request of the type exchange as hex digits: report number 0, then 1d and zeros, nine bytes
// as in the trace's "set" lines.
const QByteArray Info = "001d00000000000000";

// The calls that match Trace. Arrivals, the close and the removal are absent, as the replay brings
// them about itself. Elements 0 to 5 are therefore events 2 to 7, and elements 6 to 12 are events
// 9 to 15, since event 8 is the arrival of device 2. Event n stands on line n + 1, after the
// header.
std::vector<Call> asRecorded()
{
    return {
        {1, 'o', {}},
        {1, 's', Info},
        {1, 'g', "001d34050100000001"},
        {1, 's', Info},
        {1, 'g', {}, false},
        {1, 'p', "10"},
        {2, 'o', {}},
        {2, 's', Info},
        {2, 'g', "001d34070100000002"},
        {1, 's', Info},
        {1, 'g', "001d34050100000001"},
        {1, 's', "00d000000000000000", false},
        {1, 's', "00d000000000000000", false},
    };
}

TEST_F(Replay, AnswersAsRecordedAndEndsClean)
{
    Load(Trace);
    Run(asRecorded());
    // Trace removes device 1 and leaves device 2 connected, so one removal is the final state.
    ASSERT_TRUE(testing_support::WaitUntil([&] { return removed.size() == 1; }));
    EXPECT_EQ(removed[0], arrived[0]);
    EXPECT_FALSE(arrived[0]->IsOpen()) << "closed before its removal is reported";
    EXPECT_EQ(arrived[0]->Path(), QStringLiteral("/dev/hidraw0"));
    EXPECT_EQ(arrived[1]->ProductName(), QStringLiteral("KD718_BOOT"));
    EXPECT_EQ(replay->Finish(), QString());
}

TEST_F(Replay, WhatMayDifferFromTheRecording)
{
    struct Row {
        const char* name;
        std::function<void(std::vector<Call>&)> change;
    };
    // The rotation takes elements 6 to 10 and puts 9 and 10 before 6, 7 and 8: device 1 makes its
    // third exchange before device 2 is opened, the reverse of the recording. The order within
    // either device stays the same.
    const std::vector<Row> rows = {
        {"device 2 first: the order across devices is free",
         [](std::vector<Call>& c) { std::rotate(c.begin() + 6, c.begin() + 9, c.begin() + 11); }},
        {"fewer calls after the device left", [](std::vector<Call>& c) { c.pop_back(); }},
        {"more calls after the device left",
         [](std::vector<Call>& c) {
             // The recording has two failed sets at the end, events 14 and 15. Three more and a
             // pause go beyond it, and must still not count as a difference.
             for (int i = 0; i < 3; ++i)
                 c.push_back({1, 's', "00d000000000000000", false});
             c.push_back({1, 'p', "50"});
         }},
        {"closes are not compared",
         [](std::vector<Call>& c) {
             // Trace has no close for device 2, so this call has no event to match.
             c.push_back({2, 'c', {}});
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Emptied before Load() starts the new replay: clearing afterwards could lose a new
        // arrival, and without clearing Device(1) would return the previous row's device.
        arrived.clear();
        removed.clear();
        Load(Trace);
        std::vector<Call> calls = asRecorded();
        row.change(calls);
        Run(calls);
        // Gives the recorded removal time to come before Finish() is asked for its verdict.
        testing_support::WaitUntil([&] { return removed.size() == 1; });
        EXPECT_EQ(replay->Finish(), QString());
    }
}

TEST_F(Replay, FirstDifferenceEndsTheReplayNamingTheEvent)
{
    struct Row {
        const char* name;
        std::function<void(std::vector<Call>&)> change;
        // Looked for as a part of the message, so it may leave out the beginning or stop early, as
        // in "came set 00 1d".
        const char* error;
    };
    const std::vector<Row> rows = {
        {"another request byte", [](std::vector<Call>& c) { c[3].hex = "001d00000000000001"; },
         "Replay stopped at event 5 (line 6 of the trace): expected set 00 1d 00 00 00 00 00 00 00 on /dev/hidraw0 "
         "(device 1), came set 00 1d 00 00 00 00 00 00 01"},
        {"another pause", [](std::vector<Call>& c) { c[5].hex = "20"; },
         "Replay stopped at event 7 (line 8 of the trace): expected pause of 10 ms on /dev/hidraw0 (device 1), came "
         "pause of 20 ms"},
        {"no pause: the retry came at once",
         [](std::vector<Call>& c) {
             c[5] = {1, 's', Info};
         },
         "Replay stopped at event 7 (line 8 of the trace): expected pause of 10 ms on /dev/hidraw0 (device 1), came "
         "set 00 1d"},
        {"a get where a set was recorded",
         [](std::vector<Call>& c) {
             c[1] = {1, 'g', {}, false};
         },
         "event 3 (line 4 of the trace): expected set 00 1d 00 00 00 00 00 00 00 on /dev/hidraw0 (device 1), came "
         "get of report 0 (9 bytes)"},
        {"a transaction the trace never saw",
         [](std::vector<Call>& c) {
             c.insert(c.begin() + 9, {2, 's', "00d000000000000000", false});
         },
         "Replay stopped after event 11 (line 12 of the trace), the last recorded for /dev/hidraw1 (device 2): came "
         "set 00 d0 00"},
        {"the program ends early", [](std::vector<Call>& c) { c.resize(9); },
         "Replay: the program ended before event 12 (line 13 of the trace): expected set 00 1d 00 00 00 00 00 00 00 on "
         "/dev/hidraw0 (device 1)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        arrived.clear();
        removed.clear();
        Load(Trace);
        checkResults = false;
        std::vector<Call> calls = asRecorded();
        row.change(calls);
        // One call at a time, so that Error() is seen before the next. Going on could ask for
        // device 2, which arrives at event 8, after a stop at event 5, and Run() fails when a
        // device does not arrive.
        for (Call& c : calls) {
            // From the difference on, nothing answers any more.
            Run({c});
            if (!replay->Error().isEmpty())
                break;
        }
        // For the row that ends early no call differs; the missing calls come to light here.
        const QString error = replay->Finish();
        EXPECT_TRUE(error.contains(QString::fromUtf8(row.error))) << error.toStdString();
        // The same bytes as Info. In the row that ends early this is exactly the request device 1
        // would have made next, so its refusal shows that Finish() ended the replay.
        uint8_t buffer[9] = {0, 0x1D};
        EXPECT_FALSE(arrived[0]->SetFeature(buffer, 9)) << "after a difference nothing answers";
    }
}

TEST_F(Replay, ReplayedOpenFailureKeepsItsErrno)
{
    // 13 is EACCES on Linux. The trace ends with the failed open, so a program that gives up there
    // has replayed it fully.
    Load(R"({"kd718_trace":1,"program":"KD718.exe","version":3}
{"arrive":1,"t":0,"path":"/dev/hidraw3","vendor":"v","product":"KD718"}
{"open":1,"t":5,"us":9,"ok":false,"errno":13}
)");
    hid::IHidDevice* d = Device(1);
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->OpenFile());
    EXPECT_EQ(d->OpenError(), EACCES);
    EXPECT_FALSE(d->IsOpen());
    EXPECT_EQ(replay->Finish(), QString());
}

TEST(TraceFile, MalformedTracesAreRefusedNamingTheLine)
{
    const QByteArray header = R"({"kd718_trace":1,"program":"kd718","version":3})"
                              "\n";
    const QByteArray arrive = R"({"arrive":1,"t":0,"path":"p","vendor":"v","product":"KD718"})"
                              "\n";
    struct Row {
        QByteArray text;
        const char* error;
    };
    const std::vector<Row> rows = {
        {"", "line 1: empty: not a KD718 trace"},
        {"KD718.cbin bytes\n", "line 1: not JSON"},
        {R"({"mode":"app"})"
         "\n",
         "line 1: not a KD718 trace"},
        {R"({"kd718_trace":2})"
         "\n",
         "line 1: format 2 is not known to this program (it reads 1)"},
        {header + arrive + "{\"set\":1,\"t\":0,\"data\":\"00zz\"}\n",
         "line 3: \"data\" must be 1 to 64 bytes in hex digits"},
        {header + arrive + "{\"set\":1,\"t\":-4,\"data\":\"00\"}\n", "line 3: \"t\" must be a whole number"},
        {header + arrive + "{\"set\":1,\"get\":1,\"t\":0,\"data\":\"00\"}\n", "line 3: an event names exactly one"},
        {header + arrive + "{\"set\":2,\"t\":0,\"data\":\"00\"}\n", "line 3: device 2 has not arrived"},
        {header + arrive + "{\"pause\":1,\"t\":0}\n", "line 3: a pause needs \"ms\""},
        {header + arrive + "{\"open\":1,\"t\":0,\"colour\":1}\n", "line 3: unknown key \"colour\""},
        {header
             + R"({"arrive":2,"t":0,"path":"p","vendor":"v","product":"KD718"})"
               "\n",
         "line 2: devices are numbered"},
        {header + arrive + "{\"remove\":1,\"t\":0}\n" + arrive, "line 4: device 1 arrives again after its removal"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        const trace::TraceContents c = trace::ParseTrace(row.text, QStringLiteral("t.jsonl"));
        EXPECT_TRUE(c.error.startsWith(QStringLiteral("The trace t.jsonl, "))) << c.error.toStdString();
        EXPECT_TRUE(c.error.contains(QString::fromUtf8(row.error))) << c.error.toStdString();
        // Events read before the bad line are dropped too: the last row has two good events before
        // its error and still yields none.
        EXPECT_TRUE(c.events.empty());
    }
}

// Builds an event of device 1. What its kind needs beyond these arguments, such as path, ms or ok,
// is set by the caller.
trace::Event Made(trace::Event::Kind kind, int64_t t, int64_t us = 0, const QByteArray& hex = {})
{
    trace::Event e;
    e.kind = kind;
    e.device = 1;
    e.t = t;
    e.us = us;
    e.data = QByteArray::fromHex(hex);
    return e;
}

TEST(TraceFile, EveryEventKindSurvivesItsLine)
{
    std::vector<trace::Event> events(7);
    events[0] = Made(trace::Event::Arrive, 12);
    events[0].path = QStringLiteral("/dev/hidraw0");
    // The quotes must be escaped in the JSON line and come back unchanged.
    events[0].vendor = QStringLiteral("a \"quoted\" maker");
    events[0].product = QStringLiteral("KD718");
    events[1] = Made(trace::Event::Open, 3, 40);
    events[1].ok = false, events[1].error = EACCES;
    events[2] = Made(trace::Event::Set, 3, 41, "00f0050000000000ff");
    events[3] = Made(trace::Event::Get, 3, 42, "00f00501");
    // A report number other than 0 and a reply of four bytes, so neither can be lost to a default
    // or a fixed length.
    events[3].ok = false, events[3].reportId = 2;
    events[4] = Made(trace::Event::Pause, 3);
    events[4].ms = 50;
    events[5] = Made(trace::Event::Set, 3, 1, "00f0");
    events[5].ok = false, events[5].closed = true;
    events[6] = Made(trace::Event::Remove, 9);
    // Written by hand because FormatEvent() makes the lines of events, and the parser wants a
    // header first.
    QByteArray text = R"({"kd718_trace":1,"program":"kd718","version":3})"
                      "\n";
    for (const trace::Event& e : events)
        text += trace::FormatEvent(e) + '\n';
    const trace::TraceContents c = trace::ParseTrace(text, QStringLiteral("t"));
    ASSERT_TRUE(c.error.isEmpty()) << c.error.toStdString();
    // Must stop the test on a mismatch, as the loop below indexes both lists with the same i.
    ASSERT_EQ(c.events.size(), events.size());
    EXPECT_EQ(c.program, QStringLiteral("kd718"));
    EXPECT_EQ(c.version, 3);
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(text.split('\n')[qsizetype(i + 1)].toStdString());
        const trace::Event& a = events[i];
        const trace::Event& b = c.events[i];
        EXPECT_EQ(b.kind, a.kind);
        EXPECT_EQ(b.t, a.t);
        EXPECT_EQ(b.us, a.us);
        EXPECT_EQ(b.data, a.data);
        EXPECT_EQ(b.ok, a.ok);
        EXPECT_EQ(b.error, a.error);
        EXPECT_EQ(b.closed, a.closed);
        EXPECT_EQ(b.reportId, a.reportId);
        EXPECT_EQ(b.ms, a.ms);
        EXPECT_EQ(b.vendor, a.vendor);
        EXPECT_EQ(int(b.line), int(i + 2));
    }
}

} // namespace
