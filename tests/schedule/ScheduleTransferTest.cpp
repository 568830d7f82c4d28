// SPDX-License-Identifier: GPL-3.0-or-later
// The schedule's 240 words read from and written to the virtual KD718
// without a window: the words in order, the progress, a read that goes on
// past a word it cannot read, a write that stops at the first failed word,
// and a device that leaves in the middle.
#include "schedule/ScheduleTransfer.h"
#include "sim/SimController.h"
#include "support/CoreSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using schedule::ScheduleTable;

namespace {

struct TransferBench {
    TransferBench()
    {
        model.keepLog = true;
        model.onRemove = [this] { dev.MarkRemoved(); }; // unplugged, as the controller does
        wait.pump = false;
        dev.OpenFile();
        link.ActiveDevice = &dev;
    }
    // Every attempt of `command` on word `word` fails at the send.
    void failWord(uint8_t command, int word)
    {
        model.faults = [command, word](sim::Phase phase, const uint8_t* request, int) {
            return phase == sim::Phase::Send && request[1] == command && request[2] == word ? sim::Fault::FailSend
                                                                                            : sim::Fault::None;
        };
    }
    // Words of `command` that reached the device, in order.
    std::vector<int> taken(uint8_t command) const
    {
        std::vector<int> words;
        for (const auto& e : model.log)
            if (e.phase == sim::Phase::Send && e.ok && e.report[1] == command)
                words.push_back(e.report[2]);
        return words;
    }
    int attempts(uint8_t command, int word) const
    {
        int n = 0;
        for (const auto& e : model.log)
            n += e.phase == sim::Phase::Send && e.report[1] == command && e.report[2] == word;
        return n;
    }
    ScheduleTable& deviceTable() { return model.state().schedule; }
    device::Progress recorder()
    {
        return [this](int position) { progress.push_back(position); };
    }

    sim::VirtualKD718 model {testing_support::TestDeviceState()};
    sim::SimHidDevice dev {&model, testing_support::TestVendor(), QStringLiteral("KD718")};
    testing_support::RecordingWait wait;
    device::Transport link {wait};
    std::vector<int> progress;
};

std::vector<int> range(int from, int to)
{
    std::vector<int> v;
    for (int i = from; i <= to; ++i)
        v.push_back(i);
    return v;
}

// After word j the progress is j * 100 / 240.
std::vector<int> progressUpTo(int lastWord)
{
    std::vector<int> v;
    for (int j = 0; j <= lastWord; ++j)
        v.push_back(j * 100 / 240);
    return v;
}

ScheduleTable patterned(int seed)
{
    ScheduleTable t;
    for (size_t i = 0; i < t.size(); ++i)
        t[i] = uint8_t(i * 7 + size_t(seed));
    return t;
}

TEST(ScheduleTransfer, ReadAndWriteEveryWordInOrder)
{
    TransferBench b;
    b.deviceTable() = patterned(1);
    ScheduleTable table = schedule::EmptyScheduleTable();
    ASSERT_TRUE(schedule::ReadSchedule(b.link, table, b.recorder()).ok());
    EXPECT_EQ(table, patterned(1));
    EXPECT_EQ(b.taken(device::CMD_SHD_READ), range(0, 239));
    EXPECT_EQ(b.progress, progressUpTo(239));

    b.progress.clear();
    ASSERT_TRUE(schedule::WriteSchedule(b.link, patterned(2), b.recorder()).ok());
    EXPECT_EQ(b.deviceTable(), patterned(2));
    EXPECT_EQ(b.taken(device::CMD_SHD_WRITE), range(0, 239));
    EXPECT_EQ(b.progress, progressUpTo(239));
}

// A word that cannot be read: every other word is still read, the word
// stays 0xFF, and the read fails at the end naming it.
TEST(ScheduleTransfer, ReadGoesOnPastAFailedWord)
{
    TransferBench b;
    b.deviceTable() = patterned(1);
    b.failWord(device::CMD_SHD_READ, 7);
    ScheduleTable table = schedule::EmptyScheduleTable();
    const device::Result r = schedule::ReadSchedule(b.link, table, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.failure().what, device::Step::ReadScheduleWord);
    EXPECT_EQ(r.failure().index, 7);
    EXPECT_EQ(r.failure().value, 1) << "one word unread";
    std::vector<int> others = range(0, 239);
    others.erase(others.begin() + 7);
    EXPECT_EQ(b.taken(device::CMD_SHD_READ), others);
    EXPECT_EQ(b.attempts(device::CMD_SHD_READ, 7), 3);
    ScheduleTable wanted = patterned(1);
    std::memset(wanted.data() + 28, 0xFF, 4);
    EXPECT_EQ(table, wanted);
}

// A write stops at the first word that fails: the words before it are on
// the device, the rest as they were.
TEST(ScheduleTransfer, WriteStopsAtTheFirstFailedWord)
{
    TransferBench b;
    const ScheduleTable old = patterned(1);
    b.deviceTable() = old;
    b.failWord(device::CMD_SHD_WRITE, 100);
    const device::Result r = schedule::WriteSchedule(b.link, patterned(2), b.recorder());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.failure().what, device::Step::WriteScheduleWord);
    EXPECT_EQ(r.failure().index, 100);
    EXPECT_EQ(0, std::memcmp(b.deviceTable().data(), patterned(2).data(), 400)); // words 0 to 99
    EXPECT_EQ(0, std::memcmp(b.deviceTable().data() + 400, old.data() + 400, 960 - 400));
    EXPECT_EQ(b.taken(device::CMD_SHD_WRITE), range(0, 99));
    EXPECT_EQ(b.attempts(device::CMD_SHD_WRITE, 100), 3);
    EXPECT_EQ(b.attempts(device::CMD_SHD_WRITE, 101), 0);
    EXPECT_EQ(b.progress, progressUpTo(99));
}

// The device leaves during a read or a write: nothing more reaches it and
// the transfer fails with the device gone.
TEST(ScheduleTransfer, DeviceRemovedDuringATransfer)
{
    for (const bool writing : {false, true}) {
        SCOPED_TRACE(writing ? "write" : "read");
        TransferBench b;
        const ScheduleTable old = patterned(1);
        b.deviceTable() = old;
        const uint8_t command = writing ? device::CMD_SHD_WRITE : device::CMD_SHD_READ;
        b.model.faults = [command](sim::Phase phase, const uint8_t* request, int) {
            return phase == sim::Phase::Send && request[1] == command && request[2] == 60 ? sim::Fault::Remove
                                                                                          : sim::Fault::None;
        };
        ScheduleTable table = schedule::EmptyScheduleTable();
        const device::Result r
            = writing ? schedule::WriteSchedule(b.link, patterned(2), {}) : schedule::ReadSchedule(b.link, table, {});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.failure().cause, device::Cause::DeviceGone);
        EXPECT_EQ(b.taken(command), range(0, 59));
        EXPECT_EQ(b.model.sends, 61) << "nothing reaches a removed device";
        if (writing) {
            EXPECT_EQ(0, std::memcmp(b.deviceTable().data(), patterned(2).data(), 240));
            EXPECT_EQ(0, std::memcmp(b.deviceTable().data() + 240, old.data() + 240, 960 - 240));
        }
    }
}

} // namespace
