// SPDX-License-Identifier: GPL-3.0-or-later
// The clock buttons of the application panel against the virtual KD718:
// what is read and written, the text shown and the panel's colour.
#include "device/Clock.h"
#include "support/Support.h"

#include <gtest/gtest.h>

#include <array>
#include <set>

using namespace testing_support;

namespace {

using Registers = std::array<uint8_t, device::ClockRegisterCount>;

// Clicks the clock buttons in a window with a virtual KD718 attached and checks the device's
// registers, its log of requests, the text, the panel's colour and the waits. A test sets the
// registers or the host clock, may make sends fail with Fail, clicks, and then compares. Registers
// 0 to 6 hold seconds, minutes, hours, day of the week, day, month and year, with two decimal
// digits in a byte. The log and the waits go on growing within a test, so one that checks several
// clicks clears them in between where the counts matter.
class ClockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        rig.Attach();
        ASSERT_FALSE(rig.main->PanelApp->isHidden());
        // The log starts only after the device is attached, and the waits are emptied too, so a
        // test sees nothing of the attaching.
        rig.device->keepLog = true;
        rig.device->log.clear();
        rig.wait.waits.clear();
    }

    // Every attempt of `command` on one of `args` fails at the send.
    void Fail(uint8_t command, std::set<uint8_t> args)
    {
        // The lambda holds copies, so it stays valid after Fail returns. It replaces the faults
        // set before, so an empty `args` lets every send through again. Byte 1 of a request is the
        // command and byte 2 its argument.
        rig.device->faults = [command, args](sim::Phase phase, const uint8_t* request, int) {
            return phase == sim::Phase::Send && request[1] == command && args.count(request[2]) ? sim::Fault::FailSend
                                                                                                : sim::Fault::None;
        };
    }

    // Arguments of the requests of `command` that reached the device.
    std::vector<int> Sent(uint8_t command) const
    {
        std::vector<int> args;
        for (const auto& e : rig.device->log)
            if (e.phase == sim::Phase::Send && e.ok && e.report[1] == command)
                args.push_back(e.report[2]);
        return args;
    }

    void ReadClock() { rig.main->PanelAppReadDateTime->click(); }
    void SetClock() { rig.main->PanelAppSetDateTime->click(); }
    QString Shown() const { return rig.main->PanelAppDataTime->text(); }
    QColor Colour() const { return app::TMain::PanelColor(rig.main->PanelApp); }

    WindowRig rig;
};

TEST_F(ClockTest, ReadShowsTheRawRegistersInHex)
{
    const Registers example {0x45, 0x07, 0x09, 0x03, 0x05, 0x03, 0x24};
    // `failing` lists register numbers. With {0, 4} the seconds and the day are lost along with
    // the separators before them, and "09:07", "/03", "/2024" and " (3)" remain, which gives
    // "09:07/03/2024 (3)". Values are shown as hex digits without a check, and the day of the week
    // has no leading zero.
    const struct {
        Registers registers;
        std::set<uint8_t> failing;
        const char* text;
    } cases[] = {
        {{0x30, 0x59, 0x23, 0x07, 0x31, 0x12, 0x99}, {}, "23:59:30 31/12/2099 (7)"},
        {example, {}, "09:07:45 05/03/2024 (3)"},
        {{0x80, 0x07, 0x09, 0x03, 0x05, 0x03, 0x24}, {}, "09:07:80 05/03/2024 (3)"}, // not BCD
        {{0x45, 0x07, 0x09, 0x0A, 0x05, 0x03, 0x24}, {}, "09:07:45 05/03/2024 (A)"},
        {{0x45, 0x07, 0x09, 0x12, 0x05, 0x03, 0x24}, {}, "09:07:45 05/03/2024 (12)"},
        {{0xAB, 0xCD, 0xEF, 0x00, 0x00, 0xFF, 0x00}, {}, "EF:CD:AB 00/FF/2000 (0)"},
        // A register that cannot be read leaves out its piece, separator too.
        {example, {2}, ":07:45 05/03/2024 (3)"},
        {example, {6}, "09:07:45 05/03 (3)"},
        {example, {3}, "09:07:45 05/03/2024"},
        {example, {0, 4}, "09:07/03/2024 (3)"},
        {example, {0, 1, 2, 3, 4, 5, 6}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        rig.device->SetClock(c.registers);
        Fail(device::CMD_CLOCK_READ, c.failing);
        rig.device->log.clear();
        rig.wait.waits.clear();
        ReadClock();
        EXPECT_EQ(Shown(), QLatin1String(c.text));
        // One register that cannot be read is enough for the failure colour, even though the
        // others are still shown.
        EXPECT_EQ(Colour(), c.failing.empty() ? app::ColorSuccess : app::ColorFailure);
        // All seven registers are always asked for, in display order, after
        // the 200 ms pause.
        std::vector<int> order;
        // `ok` is not looked at, so a failed send counts as asked for. Repeated sends of one
        // register in a row are taken as one, so retries do not disturb the order.
        for (const auto& e : rig.device->log)
            if (e.phase == sim::Phase::Send && e.report[1] == device::CMD_CLOCK_READ
                && (order.empty() || order.back() != e.report[2]))
                order.push_back(e.report[2]);
        EXPECT_EQ(order, std::vector<int>({2, 1, 0, 4, 5, 6, 3}));
        if (WindowRig::RecordsWaits()) {
            ASSERT_FALSE(rig.wait.waits.empty());
            EXPECT_EQ(rig.wait.waits.front(), 200u);
        }
    }
    // Failed reads show in the text and the colour only; none of the rows brings up a message.
    EXPECT_TRUE(rig.ui.messages.isEmpty());
}

TEST_F(ClockTest, SetWritesTheHostTimeAndReadShowsIt)
{
    KD718_SKIP_ON_WORKERS("moves the host clock on inside the device's wait");
    // The host clock moves on during the device's 200 ms wait: the device
    // gets the time it is when the registers are written.
    rig.clock.now = QDateTime(QDate(2024, 3, 5), QTime(9, 7, 44, 900)); // a Tuesday
    // Each wait moves the host clock by its own length: 9:07:44.900 plus 200 ms is 9:07:45.100.
    // The seconds register must then hold 0x45; a time taken before the wait would give 0x44.
    rig.wait.onWait = [this](uint32_t ms) { rig.clock.now = rig.clock.now.addMSecs(ms); };
    // Each of these values differs from the one expected below, so a register that was not written
    // would show.
    rig.device->SetClock({0, 0, 0, 1, 1, 1, 0});
    SetClock();
    rig.wait.onWait = nullptr;
    EXPECT_EQ(rig.device->state().clock, Registers({0x45, 0x07, 0x09, 3, 0x05, 0x03, 0x24}));
    EXPECT_EQ(Sent(device::CMD_CLOCK_WRITE), std::vector<int>({0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(Colour(), app::ColorSuccess);
    EXPECT_EQ(Shown(), QStringLiteral("Дата и время не прочитано")); // only a read changes it
    EXPECT_EQ(rig.wait.waits.front(), 200u);
    ReadClock();
    EXPECT_EQ(Shown(), QStringLiteral("09:07:45 05/03/2024 (3)"));
    EXPECT_TRUE(rig.ui.messages.isEmpty());
}

TEST_F(ClockTest, DayOfWeekAndYearAtTheEdges)
{
    // The day of the week counts from Sunday as 1 to Saturday as 7. The year register takes the
    // last two digits, so 2000 gives 0x00 and 2099 gives 0x99.
    const struct {
        QDateTime host;
        Registers registers;
    } cases[] = {
        {{QDate(2024, 3, 3), QTime(0, 0, 0)}, {0x00, 0x00, 0x00, 1, 0x03, 0x03, 0x24}},    // Sunday
        {{QDate(2024, 3, 9), QTime(23, 59, 59)}, {0x59, 0x59, 0x23, 7, 0x09, 0x03, 0x24}}, // Saturday
        {{QDate(2000, 1, 1), QTime(12, 30, 5)}, {0x05, 0x30, 0x12, 7, 0x01, 0x01, 0x00}},
        {{QDate(2099, 12, 31), QTime(8, 0, 0)}, {0x00, 0x00, 0x08, 5, 0x31, 0x12, 0x99}},
        {{QDate(2024, 2, 29), QTime(10, 20, 30)}, {0x30, 0x20, 0x10, 5, 0x29, 0x02, 0x24}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host.toString(Qt::ISODate).toStdString());
        rig.clock.now = c.host;
        SetClock();
        EXPECT_EQ(rig.device->state().clock, c.registers);
        EXPECT_EQ(Colour(), app::ColorSuccess);
    }
}

TEST_F(ClockTest, HostYearOutsideTheCenturyIsNeverWritten)
{
    const Registers before {0x11, 0x22, 0x13, 4, 0x15, 0x06, 0x17};
    // 1999 and 2100 lie just outside the range. 1970 and 2124 would look valid when cut to two
    // digits: 2124 would be stored as 24, the same as 2024.
    for (int year : {1999, 2100, 1970, 2124}) {
        SCOPED_TRACE(year);
        rig.device->SetClock(before);
        rig.device->log.clear();
        // The messages are emptied on each pass, so the count of one below belongs to this click
        // alone.
        rig.ui.messages.clear();
        rig.clock.now = QDateTime(QDate(year, 6, 15), QTime(12, 0, 0));
        SetClock();
        EXPECT_TRUE(Sent(device::CMD_CLOCK_WRITE).empty());
        EXPECT_EQ(rig.device->state().clock, before);
        EXPECT_EQ(Colour(), app::ColorFailure);
        // This has to be an ASSERT, because the next lines read the first message.
        ASSERT_EQ(rig.ui.messages.size(), 1);
        EXPECT_TRUE(rig.ui.messages[0].contains(QString::number(year)));
        EXPECT_TRUE(rig.ui.messages[0].contains(QStringLiteral("2000-2099")));
    }
}

TEST_F(ClockTest, FailedWriteDoesNotStopTheLaterRegisters)
{
    rig.clock.now = QDateTime(QDate(2024, 3, 5), QTime(9, 7, 45));
    rig.device->SetClock({0, 0, 0, 1, 1, 1, 0});
    Fail(device::CMD_CLOCK_WRITE, {3});
    SetClock();
    // Register 3 keeps its old 1 where a Tuesday would have given 3, while registers 4 to 6 behind
    // it have the new date.
    EXPECT_EQ(rig.device->state().clock, Registers({0x45, 0x07, 0x09, 1, 0x05, 0x03, 0x24}));
    EXPECT_EQ(Colour(), app::ColorFailure);
    EXPECT_TRUE(rig.ui.messages.isEmpty());
}

TEST_F(ClockTest, ClicksInsideAnotherOperationsWaitDoNothing)
{
    KD718_SKIP_ON_WORKERS("clicks inside the read's wait");
    // A click on every other device button while the clock read pauses.
    const Registers regs {0x45, 0x07, 0x09, 3, 0x05, 0x03, 0x24};
    rig.device->SetClock(regs);
    int nested = 0;
    rig.wait.onWait = [&](uint32_t) {
        // Only the first wait clicks. If one of the clicks led to a wait of its own, this return
        // would keep the callback from clicking again inside itself.
        if (nested++)
            return;
        rig.main->PanelAppSetDateTime->click();
        rig.main->PanelAppReadDateTime->click();
        rig.main->PanelAppReadShd->click();
        rig.main->PanelAppWriteShd->click();
    };
    // The host time is far from the device's, so a write that slipped through would change the
    // registers.
    rig.clock.now = QDateTime(QDate(2030, 1, 1), QTime(0, 0, 0));
    ReadClock();
    EXPECT_EQ(Shown(), QStringLiteral("09:07:45 05/03/2024 (3)"));
    EXPECT_EQ(rig.device->state().clock, regs);
    // Seven requests are those of the outer read alone; a nested read would have added more, and
    // another wait besides the one of 200 ms.
    EXPECT_EQ(Sent(device::CMD_CLOCK_READ).size(), 7u);
    EXPECT_TRUE(Sent(device::CMD_CLOCK_WRITE).empty());
    EXPECT_TRUE(Sent(device::CMD_SHD_READ).empty());
    EXPECT_TRUE(rig.ui.openRequests.empty());
    EXPECT_TRUE(rig.ui.saveRequests.empty());
    EXPECT_EQ(rig.wait.waits, std::vector<uint32_t>({200}));

    // Once the read is over, the buttons work again.
    rig.wait.onWait = nullptr;
    SetClock();
    // No write was sent before this click, so the log needs no clearing and the seven are all from
    // it.
    EXPECT_EQ(Sent(device::CMD_CLOCK_WRITE).size(), 7u);
}

} // namespace
