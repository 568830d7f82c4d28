// The virtual KD718's state file: its keys and forms, the round trip, the
// write-back, and clear errors for malformed files.
#include "core/DeviceSession.h"
#include "sim/SimController.h"
#include "sim/StateFile.h"
#include "support/Support.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <gtest/gtest.h>

namespace {

TEST(StateFile, RoundTripKeepsEveryKey)
{
    sim::VirtualKD718 device;
    auto& s = device.state();
    s.boot = true;
    s.product = QStringLiteral("Other");
    s.vendor = QStringLiteral("v");
    s.type = 0x35;
    s.version = 0;
    s.id = 0xFFFFFFFFu;
    s.clockRunning = false;
    device.SetClock({0x30, 0x59, 0x23, 0x07, 0x31, 0x12, 0x99});
    s.schedule[959] = 0x12;
    s.flash[28671] = 0x00;
    s.latencyMs = 3;
    s.switchMs = 10;
    s.foreign = {{QStringLiteral("a"), QStringLiteral("b")}};
    const QByteArray json = sim::SerializeState(device);
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    EXPECT_EQ(o["clock"].toString(), QStringLiteral("30 59 23 07 31 12 99"));
    EXPECT_EQ(o["mode"].toString(), QStringLiteral("boot"));

    sim::VirtualKD718::State back;
    const auto result = sim::ParseState(json, QStringLiteral("f"), QStringLiteral("default"), back);
    ASSERT_TRUE(result.ok) << qPrintable(result.error);
    EXPECT_TRUE(back.boot);
    EXPECT_EQ(back.product, s.product);
    EXPECT_EQ(back.vendor, QStringLiteral("v"));
    EXPECT_EQ(back.type, 0x35);
    EXPECT_EQ(back.version, 0);
    EXPECT_EQ(back.id, 0xFFFFFFFFu);
    EXPECT_EQ(back.clock, s.clock);
    EXPECT_FALSE(back.clockRunning);
    EXPECT_EQ(back.schedule, s.schedule);
    EXPECT_EQ(back.flash, s.flash);
    EXPECT_EQ(back.latencyMs, 3);
    EXPECT_EQ(back.switchMs, 10);
    ASSERT_EQ(back.foreign.size(), 1u);
    EXPECT_EQ(back.foreign[0].product, QStringLiteral("b"));
}

TEST(StateFile, MalformedFilesNameTheProblem)
{
    struct Row {
        const char* json;
        const char* mentions;
    };
    const Row rows[] = {
        {"{\"mode\": ", "JSON"},
        {"[1, 2]", "object"},
        {"{\"mode\": \"APP\"}", "mode"},
        {"{\"type\": 256}", "type"},
        {"{\"version\": 1.5}", "version"},
        {"{\"id\": -1}", "id"},
        {"{\"clock\": \"30 59 23 07 31 12\"}", "clock"},
        {"{\"clock\": \"30 59 23 07 31 12 9G\"}", "clock"},
        {"{\"schedule\": \"FF\"}", "schedule"},
        {"{\"flash\": 5}", "flash"},
        {"{\"attached\": \"yes\"}", "attached"},
        {"{\"latency_ms\": -3}", "latency_ms"},
        {"{\"foreign\": [{\"vendor\": 1}]}", "foreign"},
        {"{\"latency\": 3}", "latency"},
    };
    for (const Row& row : rows) {
        sim::VirtualKD718::State state;
        const auto result = sim::ParseState(row.json, QStringLiteral("/x/state.json"), QString(), state);
        EXPECT_FALSE(result.ok) << row.json;
        EXPECT_TRUE(result.error.contains(QStringLiteral("/x/state.json"))) << qPrintable(result.error);
        EXPECT_TRUE(result.error.contains(QString::fromLatin1(row.mentions))) << qPrintable(result.error);
    }
}

TEST(StateFile, WriterSavesChangesSoonAndAtOnceOnASwitch)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.json"));
    sim::VirtualKD718 device(testing_support::WindowRig::DefaultState());
    sim::StateWriter writer(path, device);
    const auto mode = [&] {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return QJsonDocument::fromJson(f.readAll()).object()["mode"].toString();
    };
    device.SwitchPersonality();
    EXPECT_EQ(mode(), QStringLiteral("boot")) << "written at once";

    // An ordinary change is batched: written within a short time.
    const uint8_t write[9] = {0, 0xF0, 5, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(device.HandleSetFeature(write, 9));
    const int before = writer.writes();
    EXPECT_TRUE(testing_support::WaitUntil([&] { return writer.writes() > before; }, 2000));
}

// Only a program that drives the device writes its file, and only what
// changed: a program that never sent anything (a second instance turned
// away, the updater) leaves the file as the running one wrote it; a second
// program driving the same file, and edits made meanwhile, are not written
// over.
TEST(StateFile, WriterNeverWritesAStaleCopy)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.json"));
    auto readMode = [&] {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return QJsonDocument::fromJson(f.readAll()).object()["mode"].toString();
    };
    sim::VirtualKD718 first(testing_support::WindowRig::DefaultState());
    ASSERT_TRUE(sim::SaveStateFile(path, first).ok);

    {
        // A program that loads the file but never drives the device.
        sim::VirtualKD718 idle;
        ASSERT_TRUE(sim::LoadStateFile(path, QStringLiteral("v"), idle).ok);
        sim::StateWriter idleWriter(path, idle);
        // Meanwhile the running program switches its device.
        sim::StateWriter writer(path, first);
        first.SwitchPersonality();
        ASSERT_EQ(readMode(), QStringLiteral("boot"));
        idleWriter.Flush();
        EXPECT_EQ(idleWriter.writes(), 0) << "nothing changed, nothing written";

        // A second program that does drive the same file is refused: the
        // first holds the lock.
        sim::VirtualKD718 second;
        ASSERT_TRUE(sim::LoadStateFile(path, QStringLiteral("v"), second).ok);
        sim::StateWriter secondWriter(path, second);
        second.SwitchPersonality();
        EXPECT_EQ(secondWriter.writes(), 0);
        EXPECT_TRUE(secondWriter.error().contains(QStringLiteral("another program"))) << qPrintable(secondWriter.error());
        EXPECT_EQ(readMode(), QStringLiteral("boot")) << "the stale copy never reaches the file";
    }

    // Edits made by hand while a program runs are not written over.
    sim::VirtualKD718 device;
    ASSERT_TRUE(sim::LoadStateFile(path, QStringLiteral("v"), device).ok);
    sim::StateWriter writer(path, device);
    QThread::msleep(20); // a modification time of its own
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
        f.close();
        o["version"] = 777;
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QJsonDocument(o).toJson());
    }
    device.SwitchPersonality();
    EXPECT_EQ(writer.writes(), 0);
    EXPECT_TRUE(writer.error().contains(QStringLiteral("changed by someone else"))) << qPrintable(writer.error());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(f.readAll()).object()["version"].toInt(), 777);
}

// The device's work runs on a worker thread, so the file follows the device
// during a long operation too (a kill then leaves what the device holds).
TEST(StateFile, WrittenWhileAWorkerDrivesTheDevice)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.json"));
    auto state = testing_support::WindowRig::DefaultState();
    state.latencyMs = 3; // a schedule write of about 1.5 s
    sim::VirtualKD718 model(state);
    sim::StateWriter writer(path, model);
    sim::SimHidDevice device(&model, state.vendor, QStringLiteral("KD718"));
    device.OpenFile();
    core::DeviceSession session(&device);
    core::ScheduleTable table = core::EmptyScheduleTable();
    table.fill(0x12);
    bool done = false;
    ASSERT_TRUE(session.Run([&](device::Transport& link) { return core::WriteSchedule(link, table, {}); },
                            [&](const core::Result&) { done = true; }));
    ASSERT_TRUE(testing_support::WaitUntil([&] { return writer.writes() > 0 || done; }, 10000));
    EXPECT_FALSE(done) << "written before the operation ended";
    ASSERT_TRUE(testing_support::WaitUntil([&] { return done; }, 20000));
}

TEST(StateFile, ClockRunsFromWhenItWasLoaded)
{
    sim::VirtualKD718 device(testing_support::WindowRig::DefaultState());
    device.state().clockRunning = true;
    device.SetClock({0x59, 0x59, 0x23, 0x07, 0x31, 0x12, 0x99}); // Saturday 31/12/2099 23:59:59
    EXPECT_TRUE(testing_support::WaitUntil([&] { return device.ClockNow()[0] != 0x59; }, 3000));
    const auto now = device.ClockNow();
    EXPECT_EQ(now[2], 0x00);
    EXPECT_EQ(now[3], 0x01) << "Sunday follows Saturday";
    // Registers that are no clock reading stand still.
    device.SetClock({0x80, 0x07, 0x09, 0x03, 0x05, 0x03, 0x24});
    EXPECT_EQ(device.ClockNow()[0], 0x80);
}

} // namespace
