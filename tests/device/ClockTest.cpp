// SPDX-License-Identifier: GPL-3.0-or-later
// The clock operations against the virtual KD718: the registers read and
// written, their order and the pause before them, the host years the device
// cannot hold; and the time a clock text stands for.
#include "device/Clock.h"
#include "device/ClockOperations.h"
#include "sim/SimController.h"
#include "support/CoreSupport.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <set>
#include <vector>

using device::ClockRegisters;
using testing_support::RecordingWait;

namespace {

// A link to an open virtual KD718 whose exchanges are logged.
struct ClockBench {
    ClockBench()
    {
        model.keepLog = true;
        wait.pump = false;
        dev.OpenFile();
        link.ActiveDevice = &dev;
    }
    // Every attempt of `command` on one of `registers` fails at the send.
    void fail(uint8_t command, std::set<uint8_t> registers)
    {
        model.faults = [command, registers](sim::Phase phase, const uint8_t* request, int) {
            return phase == sim::Phase::Send && request[1] == command && registers.count(request[2])
                ? sim::Fault::FailSend
                : sim::Fault::None;
        };
    }
    // The registers of `command` in the order they were first asked for.
    std::vector<int> order(uint8_t command) const
    {
        std::vector<int> out;
        for (const auto& e : model.log)
            if (e.phase == sim::Phase::Send && e.report[1] == command && (out.empty() || out.back() != e.report[2]))
                out.push_back(e.report[2]);
        return out;
    }
    // The registers of `command` whose requests reached the device.
    std::vector<int> taken(uint8_t command) const
    {
        std::vector<int> out;
        for (const auto& e : model.log)
            if (e.phase == sim::Phase::Send && e.ok && e.report[1] == command)
                out.push_back(e.report[2]);
        return out;
    }

    sim::VirtualKD718 model {testing_support::TestDeviceState()};
    sim::SimHidDevice dev {&model, testing_support::TestVendor(), QStringLiteral("KD718")};
    RecordingWait wait;
    device::Transport link {wait};
};

// All seven registers are asked for, in display order, after the 200 ms
// pause; the text shows the raw bytes in hex, and a register that cannot be
// read leaves out its piece and fails the read, naming the register.
TEST(ClockOperations, ReadShowsTheRawRegistersInHex)
{
    const ClockRegisters example {0x45, 0x07, 0x09, 0x03, 0x05, 0x03, 0x24};
    const struct {
        ClockRegisters registers;
        std::set<uint8_t> failing;
        const char* text;
    } cases[] = {
        {{0x30, 0x59, 0x23, 0x07, 0x31, 0x12, 0x99}, {}, "23:59:30 31/12/2099 (7)"},
        {example, {}, "09:07:45 05/03/2024 (3)"},
        {{0x80, 0x07, 0x09, 0x03, 0x05, 0x03, 0x24}, {}, "09:07:80 05/03/2024 (3)"}, // not BCD
        {{0x45, 0x07, 0x09, 0x0A, 0x05, 0x03, 0x24}, {}, "09:07:45 05/03/2024 (A)"},
        {{0x45, 0x07, 0x09, 0x12, 0x05, 0x03, 0x24}, {}, "09:07:45 05/03/2024 (12)"},
        {{0xAB, 0xCD, 0xEF, 0x00, 0x00, 0xFF, 0x00}, {}, "EF:CD:AB 00/FF/2000 (0)"},
        {example, {2}, ":07:45 05/03/2024 (3)"},
        {example, {6}, "09:07:45 05/03 (3)"},
        {example, {3}, "09:07:45 05/03/2024"},
        {example, {0, 4}, "09:07/03/2024 (3)"},
        {example, {0, 1, 2, 3, 4, 5, 6}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ClockBench b;
        b.model.SetClock(c.registers);
        b.fail(device::CMD_CLOCK_READ, c.failing);
        device::ClockReading reading;
        const device::Result r = device::ReadClock(b.link, reading);
        EXPECT_EQ(reading.text, QLatin1String(c.text));
        EXPECT_EQ(reading.complete, c.failing.empty());
        EXPECT_EQ(r.ok(), c.failing.empty());
        if (!c.failing.empty()) {
            EXPECT_EQ(r.failure().what, device::Step::ReadClockRegister);
            EXPECT_TRUE(c.failing.count(uint8_t(r.failure().index))) << r.failure().index;
        }
        EXPECT_EQ(b.order(device::CMD_CLOCK_READ), std::vector<int>({2, 1, 0, 4, 5, 6, 3}));
        ASSERT_FALSE(b.wait.waits.empty());
        EXPECT_EQ(b.wait.waits.front(), 200u);
    }
}

// The registers of host times at the edges of the week and of the years the
// device can hold; a host year outside them is refused with the year before
// anything is sent; a failed register write does not stop the later ones.
TEST(ClockOperations, SetWritesTheRegistersOfTheHostTime)
{
    const struct {
        QDateTime host;
        ClockRegisters registers;
    } cases[] = {
        {{QDate(2024, 3, 3), QTime(0, 0, 0)}, {0x00, 0x00, 0x00, 1, 0x03, 0x03, 0x24}},    // Sunday
        {{QDate(2024, 3, 9), QTime(23, 59, 59)}, {0x59, 0x59, 0x23, 7, 0x09, 0x03, 0x24}}, // Saturday
        {{QDate(2000, 1, 1), QTime(12, 30, 5)}, {0x05, 0x30, 0x12, 7, 0x01, 0x01, 0x00}},
        {{QDate(2099, 12, 31), QTime(8, 0, 0)}, {0x00, 0x00, 0x08, 5, 0x31, 0x12, 0x99}},
        {{QDate(2024, 2, 29), QTime(10, 20, 30)}, {0x30, 0x20, 0x10, 5, 0x29, 0x02, 0x24}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host.toString(Qt::ISODate).toStdString());
        ClockBench b;
        testing_support::FixedClock host;
        host.now = c.host;
        EXPECT_TRUE(device::SetClockToHostTime(b.link, host).ok());
        EXPECT_EQ(b.model.state().clock, c.registers);
        EXPECT_EQ(b.taken(device::CMD_CLOCK_WRITE), std::vector<int>({0, 1, 2, 3, 4, 5, 6}));
    }

    const ClockRegisters before {0x11, 0x22, 0x13, 4, 0x15, 0x06, 0x17};
    for (int year : {1999, 2100, 1970, 2124}) {
        SCOPED_TRACE(year);
        ClockBench b;
        b.model.SetClock(before);
        testing_support::FixedClock host;
        host.now = QDateTime(QDate(year, 6, 15), QTime(12, 0, 0));
        const device::Result r = device::SetClockToHostTime(b.link, host);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.failure().cause, device::Cause::YearOutOfRange);
        EXPECT_EQ(r.failure().value, year);
        EXPECT_TRUE(b.order(device::CMD_CLOCK_WRITE).empty());
        EXPECT_EQ(b.model.state().clock, before);
    }

    ClockBench b;
    b.model.SetClock({0, 0, 0, 1, 1, 1, 0});
    b.fail(device::CMD_CLOCK_WRITE, {3});
    testing_support::FixedClock host; // 2024-03-05 09:07:45
    const device::Result r = device::SetClockToHostTime(b.link, host);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.failure().what, device::Step::WriteClockRegister);
    EXPECT_EQ(r.failure().index, 3);
    EXPECT_EQ(b.model.state().clock, ClockRegisters({0x45, 0x07, 0x09, 1, 0x05, 0x03, 0x24}));
}

TEST(ClockText, TimeItStandsFor)
{
    EXPECT_EQ(device::ClockTextTime(QStringLiteral("09:07:45 05/03/2024 (3)")),
              QDateTime(QDate(2024, 3, 5), QTime(9, 7, 45)));
    EXPECT_EQ(device::ClockTextTime(QStringLiteral("23:59:59 31/12/2099 (0A)")),
              QDateTime(QDate(2099, 12, 31), QTime(23, 59, 59)));
    for (const char* text : {"09:07: 05/03/2024 (3)", "09:07:45 05/03/2024", "25:00:00 05/03/2024 (3)",
                             "09:07:45 31/02/2024 (3)", "09:07:45 05/1A/2024 (3)", ""})
        EXPECT_FALSE(device::ClockTextTime(QString::fromLatin1(text))) << text;
}

} // namespace
