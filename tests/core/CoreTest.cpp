// SPDX-License-Identifier: GPL-3.0-or-later
// The core's operations on the in-process virtual KD718, without a window:
// what they return when the device fails, and how a stop request ends them.
#include "core/DeviceHub.h"
#include "device/Result.h"
#include "device/Identification.h"
#include "device/ClockOperations.h"
#include "device/Personality.h"
#include "schedule/ScheduleTransfer.h"
#include "schedule/ScheduleTable.h"
#include "firmware/Programming.h"
#include "firmware/ImageFile.h"
#include "sim/SimController.h"
#include "support/CoreSupport.h"

#include <gtest/gtest.h>

using namespace device;
using testing_support::RecordingWait;
using testing_support::TestVendor;

namespace {

// A link to an open virtual device, without a window.
struct Bench {
    explicit Bench(bool boot = false)
    {
        model.state().boot = boot;
        model.state().vendor = TestVendor();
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
    sim::SimHidDevice device {&model, TestVendor(), QStringLiteral("KD718")};
    RecordingWait wait;
    core::SessionWait sessionWait {&wait};
    Transport link {sessionWait};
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
        std::function<device::Result(Bench&)> run;
        const char* step;
        const char* transaction;
    } rows[] = {
        {"schedule write", false, CMD_SHD_WRITE, 17,
         [](Bench& b) { return schedule::WriteSchedule(b.link, schedule::EmptyScheduleTable(), {}); },
         "writing schedule word 17", "WriteScheduleWord(17)"},
        {"schedule read", false, CMD_SHD_READ, 200,
         [](Bench& b) {
             schedule::ScheduleTable t;
             return schedule::ReadSchedule(b.link, t, {});
         },
         "reading schedule word 200", "ReadScheduleWord(200)"},
        {"clock read", false, CMD_CLOCK_READ, 4,
         [](Bench& b) {
             device::ClockReading r;
             return device::ReadClock(b.link, r);
         },
         "reading clock register 4", "ReadClockRegister(4)"},
        {"erase", true, CMD_BOOT_ERASE_PAGE, 5,
         [](Bench& b) {
             firmware::FirmwareImage image;
             image.length = 300;
             return firmware::ProgramImage(b.link, image, {});
         },
         "programming, erasing page 5", "ErasePage(5)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench b(row.boot);
        b.failFetch(row.command, row.argument);
        const device::Result r = row.run(b);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.failure().step, QString::fromLatin1(row.step));
        EXPECT_EQ(r.failure().transaction, QString::fromLatin1(row.transaction));
        EXPECT_EQ(r.failure().attempts, 3);
        EXPECT_EQ(r.failure().reason, QStringLiteral("no reply could be fetched"));
        EXPECT_TRUE(r.Describe().contains(QString::fromLatin1(row.transaction))) << r.Describe().toStdString();
        EXPECT_EQ(r.failure().cause, device::Cause::NoReply);
        EXPECT_EQ(r.failure().argument, row.argument);
    }
}

// A programming run that stops names the page and the word where it stopped,
// as data and in its words, although a page's retries start again at word 0
// (the device stops answering from the given word on).
TEST(CoreOperations, ProgrammingFailureNamesPageAndWord)
{
    struct Row {
        int page, word;
        const char* step;
    } rows[] = {
        {0, 0, "programming page 0, word 0"},
        {3, 5, "programming page 3, word 5"},
        {223, 31, "programming page 223, word 31"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.step);
        Bench b(true);
        int loads = 0;
        bool dead = false;
        const int deadAt = row.page * 32 + row.word + 1;
        b.model.faults = [&](sim::Phase phase, const uint8_t* q, int) {
            if (phase == sim::Phase::Send && q[1] == CMD_BOOT_LOAD_WORD && ++loads == deadAt)
                dead = true;
            return dead && phase == sim::Phase::Fetch ? sim::Fault::FailFetch : sim::Fault::None;
        };
        firmware::FirmwareImage image;
        image.length = device::FlashAreaSize - 4;
        const device::Result r = firmware::ProgramImage(b.link, image, {});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.failure().what, device::Step::LoadPageWord);
        EXPECT_EQ(r.failure().page, row.page);
        EXPECT_EQ(r.failure().word, row.word);
        EXPECT_EQ(r.failure().step, QString::fromLatin1(row.step));
        EXPECT_EQ(r.failure().transaction, QStringLiteral("LoadPageWord(0)"))
            << "the last attempt began the page again";
        EXPECT_TRUE(r.Describe().startsWith(QString::fromLatin1(row.step))) << r.Describe().toStdString();
    }
}

// Setting the clock to the host's time reads the host clock after the
// device's 200 ms wait, right before the first register is written: a host
// clock at .9 s when the set begins has passed the second when it is read.
// A time given by the user is written as given.
TEST(CoreOperations, ClockSetTakesTheHostTimeAfterTheWait)
{
    using Registers = std::array<uint8_t, ClockRegisterCount>;
    Bench b;
    testing_support::FixedClock host;
    host.now = QDateTime(QDate(2024, 3, 5), QTime(9, 7, 44, 900)); // a Tuesday
    std::vector<std::string> order;
    b.wait.onWait = [&](uint32_t ms) {
        order.push_back("wait " + std::to_string(ms));
        host.now = host.now.addMSecs(ms); // the host clock moves on while the device waits
    };
    b.model.faults = [&](sim::Phase phase, const uint8_t* q, int) {
        if (phase == sim::Phase::Send && q[1] == CMD_CLOCK_WRITE && order.back() != "register")
            order.push_back("register");
        return sim::Fault::None;
    };
    QDateTime written;
    device::Result r = device::SetClockToHostTime(b.link, host, &written);
    ASSERT_TRUE(r.ok()) << r.Describe().toStdString();
    EXPECT_EQ(order, (std::vector<std::string> {"wait 200", "register"}));
    EXPECT_EQ(written, QDateTime(QDate(2024, 3, 5), QTime(9, 7, 45, 100)));
    EXPECT_EQ(b.model.state().clock, Registers({0x45, 0x07, 0x09, 3, 0x05, 0x03, 0x24}));

    r = device::SetClock(b.link, QDateTime(QDate(2031, 12, 24), QTime(18, 30, 5)));
    ASSERT_TRUE(r.ok()) << r.Describe().toStdString();
    EXPECT_EQ(b.model.state().clock, Registers({0x05, 0x30, 0x18, 4, 0x24, 0x12, 0x31}));
}

TEST(CoreOperations, IdentificationOutcomes)
{
    Bench b;
    device::Identification id = device::Identify(b.link);
    EXPECT_EQ(id.outcome, device::Identification::Identified);
    EXPECT_EQ(id.version, 261);
    EXPECT_EQ(id.id, 300u);

    Bench wrongType;
    wrongType.model.state().type = 0x35;
    id = device::Identify(wrongType.link);
    EXPECT_EQ(id.outcome, device::Identification::NotKD718);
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
    const device::Result r = schedule::WriteSchedule(b.link, schedule::EmptyScheduleTable(), {});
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
        const device::Result r = firmware::StartApplicationAfterRun(b.link, completed);
        EXPECT_EQ(r.ok(), completed);
        EXPECT_EQ(b.sent(CMD_BOOT_RUN_APP), completed ? 1 : 0);
        EXPECT_EQ(b.wait.waits, completed ? std::vector<uint32_t> {3000} : std::vector<uint32_t> {});
    }
}

// Identification is an operation: while it runs (on the device's worker)
// nothing else can be started on the device.
TEST(CoreHub, IdentificationHoldsTheDevice)
{
    sim::VirtualKD718 model;
    model.state().vendor = TestVendor();
    model.state().latencyMs = 20; // identification takes a while
    sim::SimController hid(model);
    core::DeviceHub hub(hid, TestVendor(), core::Acceptance::FirstOnly);
    bool ranDuring = true;
    hub.Attach();
    hid.Start();
    ASSERT_TRUE(testing_support::WaitUntil([&] { return hub.Busy(); }));
    ranDuring = hub.Run(hub.Accepted(), [](Transport&) { return device::Result::Success(); }, {});
    EXPECT_FALSE(ranDuring) << "no device is accepted before its identification ends";
    ASSERT_TRUE(testing_support::WaitUntil([&] { return hub.DeviceReady(); }));
    EXPECT_EQ(hub.Accepted()->identity().id, 300u);
    bool done = false;
    EXPECT_TRUE(hub.Run(
        hub.Accepted(), [](Transport& link) { return device::SwitchToBootloader(link); },
        [&](const device::Result& r) { done = r.ok(); }));
    EXPECT_FALSE(hub.Run(hub.Accepted(), [](Transport&) { return device::Result::Success(); }, {}))
        << "one operation at a time";
    EXPECT_TRUE(testing_support::WaitUntil([&] { return done; }));
}

} // namespace
