// The core's operations on the in-process virtual KD718: what they return
// when the device fails, and how a stop request ends them; then the real
// worker threads under the window.
#include "core/DeviceHub.h"
#include "core/Operations.h"
#include "support/Support.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace device;
using testing_support::RecordingWait;
using testing_support::WindowRig;

namespace {

// A link to an open virtual device, without a window.
struct Bench {
    explicit Bench(bool boot = false)
    {
        model.state().boot = boot;
        model.state().vendor = WindowRig::Vendor();
        wait.pump = false;
        device.OpenFile();
        link.ActiveDevice = &device;
        model.keepLog = true;
    }
    // Every attempt of `command` with argument `argument` fails to fetch.
    void failFetch(uint8_t command, int argument)
    {
        model.faults = [command, argument](sim::Phase phase, const uint8_t* q, int) {
            return phase == sim::Phase::Fetch && q[1] == command && q[2] == argument ? sim::Fault::FailFetch
                                                                                     : sim::Fault::None;
        };
    }
    int sent(uint8_t command) const
    {
        int n = 0;
        for (const auto& e : model.log)
            n += e.phase == sim::Phase::Send && e.report[1] == command;
        return n;
    }
    sim::VirtualKD718 model;
    sim::SimHidDevice device{&model, WindowRig::Vendor(), QStringLiteral("KD718")};
    RecordingWait wait;
    core::SessionWait sessionWait{&wait};
    Transport link{sessionWait};
};

// A failed operation names the step, the transaction with its argument and
// the attempts, and the reason.
TEST(CoreOperations, FailuresSayWhatFailed)
{
    struct Row {
        const char* name;
        bool boot;
        uint8_t command;
        int argument;
        std::function<core::Result(Bench&)> run;
        const char* step;
        const char* transaction;
    } rows[] = {
        {"schedule write", false, CMD_SHD_WRITE, 17, [](Bench& b) {
             return core::WriteSchedule(b.link, core::EmptyScheduleTable(), {});
         }, "writing schedule word 17", "WriteScheduleWord(17)"},
        {"schedule read", false, CMD_SHD_READ, 200, [](Bench& b) {
             core::ScheduleTable t;
             return core::ReadSchedule(b.link, t, {});
         }, "reading schedule word 200", "ReadScheduleWord(200)"},
        {"clock read", false, CMD_CLOCK_READ, 4, [](Bench& b) {
             schedule::ClockReading r;
             return core::ReadClock(b.link, r);
         }, "reading clock register 4", "ReadClockRegister(4)"},
        {"erase", true, CMD_BOOT_ERASE_PAGE, 5, [](Bench& b) {
             core::FirmwareImage image;
             image.length = 300;
             return core::ProgramImage(b.link, image, {});
         }, "programming", "ErasePage(5)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench b(row.boot);
        b.failFetch(row.command, row.argument);
        const core::Result r = row.run(b);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.failure().step, QString::fromLatin1(row.step));
        EXPECT_EQ(r.failure().transaction, QString::fromLatin1(row.transaction));
        EXPECT_EQ(r.failure().attempts, 3);
        EXPECT_EQ(r.failure().reason, QStringLiteral("no reply could be fetched"));
        EXPECT_TRUE(r.Describe().contains(QString::fromLatin1(row.transaction))) << r.Describe().toStdString();
    }
}

TEST(CoreOperations, IdentificationOutcomes)
{
    Bench b;
    core::Identification id = core::Identify(b.link);
    EXPECT_EQ(id.outcome, core::Identification::Identified);
    EXPECT_EQ(id.version, 261);
    EXPECT_EQ(id.id, 300u);

    Bench wrongType;
    wrongType.model.state().type = 0x35;
    id = core::Identify(wrongType.link);
    EXPECT_EQ(id.outcome, core::Identification::NotKD718);
    EXPECT_TRUE(id.result.Describe().contains(QStringLiteral("0x35")));
    EXPECT_EQ(wrongType.sent(CMD_GET_INFO), 1);
}

// After a stop request no transaction starts; the one on the wire keeps its
// waits (2 ms between request and reply for a schedule word).
TEST(CoreOperations, StopEndsAnOperationBetweenTransactions)
{
    Bench b;
    b.model.faults = [&b](sim::Phase phase, const uint8_t* q, int) {
        if (phase == sim::Phase::Send && q[1] == CMD_SHD_WRITE && q[2] == 50)
            b.sessionWait.Stop(); // the close request arrives during word 50
        return sim::Fault::None;
    };
    const core::Result r = core::WriteSchedule(b.link, core::EmptyScheduleTable(), {});
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.failure().transaction, QStringLiteral("WriteScheduleWord(51)"));
    EXPECT_TRUE(r.failure().reason.startsWith(QStringLiteral("stopped")));
    EXPECT_EQ(b.sent(CMD_SHD_WRITE), 51) << "word 50 completed, nothing after it";
    EXPECT_EQ(std::count(b.wait.waits.begin(), b.wait.waits.end(), 2u), 51) << "every word sent kept its 2 ms";
}

// The closing command after a run: sent after its full pause when the run
// completed, also while the program closes; not sent after a run that a
// close interrupted.
TEST(CoreOperations, ClosingCommandAfterARun)
{
    for (const bool completed : {true, false}) {
        SCOPED_TRACE(completed ? "completed" : "interrupted");
        Bench b(true);
        b.sessionWait.Stop();
        const core::Result r = core::StartApplicationAfterRun(b.link, completed);
        EXPECT_EQ(r.ok(), completed);
        EXPECT_EQ(b.sent(CMD_BOOT_RUN_APP), completed ? 1 : 0);
        EXPECT_EQ(b.wait.waits, completed ? std::vector<uint32_t>{3000} : std::vector<uint32_t>{});
    }
}

// Identification is an operation: while it runs (on the device's worker)
// nothing else can be started on the device.
TEST(CoreHub, IdentificationHoldsTheDevice)
{
    sim::VirtualKD718 model;
    model.state().vendor = WindowRig::Vendor();
    model.state().latencyMs = 20; // identification takes a while
    sim::SimController hid(model);
    core::DeviceHub hub(hid, WindowRig::Vendor(), core::Acceptance::FirstOnly);
    bool ranDuring = true;
    hub.Attach();
    hid.Start();
    ASSERT_TRUE(testing_support::WaitUntil([&] { return hub.Busy(); }));
    ranDuring = hub.Run(hub.Accepted(), [](Transport&) { return core::Result::Success(); }, {});
    EXPECT_FALSE(ranDuring) << "no device is accepted before its identification ends";
    ASSERT_TRUE(testing_support::WaitUntil([&] { return hub.DeviceReady(); }));
    EXPECT_EQ(hub.Accepted()->identity().id, 300u);
    bool done = false;
    EXPECT_TRUE(hub.Run(hub.Accepted(), [](Transport& link) { return core::SwitchToBootloader(link); },
                        [&](const core::Result& r) { done = r.ok(); }));
    EXPECT_FALSE(hub.Run(hub.Accepted(), [](Transport&) { return core::Result::Success(); }, {}))
        << "one operation at a time";
    EXPECT_TRUE(testing_support::WaitUntil([&] { return done; }));
}

// The window with real worker threads: it keeps handling events while a run
// programs the device, and a close during the run ends it early.
TEST(CoreWindow, AnswersAndClosesDuringAProgrammingRun)
{
    auto state = WindowRig::DefaultState();
    state.boot = true;
    state.latencyMs = 1;
    WindowRig rig({}, state);
    rig.services.deviceWait = nullptr; // worker threads, real waits
    rig.Restart();
    rig.main->TimerHTTPGetVersion->stop();
    rig.Attach();
    ASSERT_TRUE(testing_support::WaitUntil([&] { return rig.main->PanelBoot->isVisible() || rig.main->DeviceReady(); }));

    QByteArray bytes(28668, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7 + 1) & 0xFF); // binary, as an image is
    const QString path = rig.folder.filePath(QStringLiteral("fw.cbin"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    rig.ui.openAnswers.push_back(path);
    rig.main->PanelBootLoadFile->click();
    ASSERT_TRUE(rig.main->ImageLoaded());

    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    rig.main->PanelBootUpdateAPP->click();
    EXPECT_TRUE(rig.main->DeviceOperationRunning()) << "the click returns at once; the worker programs";
    QTest::qWait(300);
    EXPECT_GT(ticks, 5) << "GUI-thread timers fire while the worker programs";
    EXPECT_GT(rig.main->ProgressBar->Position(), 0) << "progress arrives from the worker";

    const int sendsAtClose = rig.device->sends;
    rig.main->close();
    ASSERT_TRUE(testing_support::WaitUntil([&] { return !rig.main->DeviceOperationRunning(); }, 10000));
    EXPECT_LT(rig.device->sends - sendsAtClose, 40) << "no further page after the close";
    EXPECT_FALSE(rig.main->InstanceHeld()) << "the marker goes once the operation is over";
}

} // namespace
