// The virtual KD718's state file: its keys and forms, the round trip, the
// write-back, and clear errors for malformed files.
#include "sim/StateFile.h"
#include "support/Support.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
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
