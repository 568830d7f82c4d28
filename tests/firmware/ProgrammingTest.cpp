// SPDX-License-Identifier: GPL-3.0-or-later
// Programming against the virtual KD718 without a window: what lands in
// flash, the exchanges sent, the progress by page, the retry scheme under
// injected faults, a run without an image, a device that leaves in the
// middle, and the start of the application after a run.
#include "firmware/Programming.h"
#include "sim/SimController.h"
#include "support/CoreSupport.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>
#include <vector>

using namespace device;
using sim::Fault;
using sim::Phase;

namespace {

constexpr uint8_t Stale = 0x5A; // what the flash holds before a run

QByteArray image(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 13 + i / 128 * 5 + 1) & 0xFF);
    return bytes;
}

firmware::FirmwareImage imageOf(const QByteArray& bytes)
{
    firmware::FirmwareImage out;
    out.length = std::min<int32_t>(int32_t(bytes.size()), firmware::ImageMaxLength);
    std::copy_n(bytes.constData(), out.length, out.bytes.begin());
    return out;
}

// A KD718 in its bootloader whose flash holds stale bytes, on a link.
struct FlashBench {
    FlashBench()
    {
        auto state = testing_support::TestDeviceState();
        state.boot = true;
        state.flash.fill(Stale);
        model = std::make_unique<sim::VirtualKD718>(state);
        model->keepLog = true;
        dev = std::make_unique<sim::SimHidDevice>(model.get(), state.vendor, model->Product());
        dev->OpenFile();
        model->onRemove = [this] { dev->MarkRemoved(); }; // unplugged, as the controller does
        wait.pump = false;
        link.ActiveDevice = dev.get();
    }

    // Programs `bytes`, recording the progress told.
    Result program(const QByteArray& bytes)
    {
        return firmware::ProgramImage(link, imageOf(bytes), [this](bool erasing, int done, int last) {
            (erasing ? erased : written).push_back({done, last});
        });
    }

    // Set requests the device received (failed ones included), filtered.
    std::vector<std::array<uint8_t, ReportLength>> sent(int command = -1, int argument = -1) const
    {
        std::vector<std::array<uint8_t, ReportLength>> out;
        for (const auto& e : model->log)
            if (e.phase == Phase::Send && (command < 0 || e.report[1] == command)
                && (argument < 0 || e.report[2] == argument))
                out.push_back(e.report);
        return out;
    }
    int count(int command, int argument = -1) const { return int(sent(command, argument).size()); }

    // Fails the sends of `command` (with `argument`, if given) whose running
    // number among those sends lies in [from, from + n).
    void failSends(uint8_t command, int argument, int from, int n)
    {
        testing_support::FailSends(*model, command, argument, from, n);
    }

    uint8_t flash(int at) const { return model->state().flash[size_t(at)]; }
    ::testing::AssertionResult pagesHold(int from, int to, uint8_t value) const
    {
        return testing_support::PagesHold(*model, from, to, value);
    }
    ::testing::AssertionResult flashHolds(const QByteArray& bytes) const
    {
        return testing_support::FlashHolds(*model, bytes);
    }

    std::unique_ptr<sim::VirtualKD718> model;
    std::unique_ptr<sim::SimHidDevice> dev;
    testing_support::RecordingWait wait;
    Transport link {wait};
    std::vector<std::pair<int, int>> erased, written; // progress: done, last
};

// Every size up to the whole area: 224 erases, then 32 loads, a write and a
// check per page of the image, nothing else; the write page argument counts
// pages modulo 64; progress after each page of each stage.
TEST(Programming, ImagesLandInFlashWithTheirProgress)
{
    for (const int fileSize : {1, 128, 129, 512, 28668, 28669, 28672}) {
        SCOPED_TRACE(fileSize);
        FlashBench b;
        const QByteArray bytes = image(fileSize);
        const int length = std::min(fileSize, firmware::ImageMaxLength);
        const int pages = (length - 1) / FlashPageSize + 1;
        const Result r = b.program(bytes);
        ASSERT_TRUE(r.ok()) << r.Describe().toStdString();
        EXPECT_TRUE(b.flashHolds(bytes.left(length)));
        EXPECT_TRUE(b.wait.waits.empty()) << "the pause before the start is not the programming's";
        EXPECT_EQ(int(b.sent().size()), FlashPageCount + 34 * pages);
        EXPECT_EQ(b.count(CMD_BOOT_ERASE_PAGE), FlashPageCount);
        const auto writes = b.sent(CMD_BOOT_WRITE_PAGE);
        ASSERT_EQ(int(writes.size()), pages);
        for (int k = 0; k < pages; ++k)
            EXPECT_EQ(writes[size_t(k)][2], k & 0x3F) << "page " << k;
        const auto checks = b.sent(CMD_BOOT_CHECK_PAGE);
        for (int k = 0; k < pages; ++k)
            EXPECT_EQ(checks[size_t(k)][2], k);
        ASSERT_EQ(int(b.erased.size()), FlashPageCount);
        ASSERT_EQ(int(b.written.size()), pages);
        for (int k = 0; k < FlashPageCount; ++k)
            EXPECT_EQ(b.erased[size_t(k)], std::make_pair(k, FlashPageCount - 1));
        for (int k = 0; k < pages; ++k)
            EXPECT_EQ(b.written[size_t(k)], std::make_pair(k, pages - 1));
    }
}

TEST(Programming, FullImageOfTheLastPageGoesToWritePageArgument31)
{
    FlashBench b;
    ASSERT_TRUE(b.program(image(firmware::ImageMaxLength)).ok());
    const auto writes = b.sent(CMD_BOOT_WRITE_PAGE);
    ASSERT_EQ(writes.size(), 224u);
    EXPECT_EQ(writes[64][2], 0);
    EXPECT_EQ(writes[128][2], 0);
    EXPECT_EQ(writes[223][2], 31);
    const auto lastWord = b.sent(CMD_BOOT_LOAD_WORD).back();
    EXPECT_EQ(lastWord[2], 124);
    for (int i = 3; i < 7; ++i)
        EXPECT_EQ(lastWord[size_t(i)], 0xFF) << "the area's last four bytes go out as FF";
}

// The retry scheme: an erase that fails is tried again (three times); a
// failed check erases the page again and starts it over, five attempts at
// most; a failed load or write starts the page over without an erase.
TEST(Programming, RetriesByFailure)
{
    {
        SCOPED_TRACE("erase succeeding on the second try");
        FlashBench b;
        const QByteArray bytes = image(1000);
        b.failSends(CMD_BOOT_ERASE_PAGE, 3, 0, 3); // the first ErasePage(3): all its three sends
        EXPECT_TRUE(b.program(bytes).ok());
        EXPECT_TRUE(b.flashHolds(bytes));
        EXPECT_EQ(b.count(CMD_BOOT_ERASE_PAGE, 3), 4);
    }
    // A failed check is three CheckPage calls of three sends each.
    constexpr int SendsPerFailedCheck = 9;
    struct Row {
        int failedAttempts;
        bool success;
        int erasesOfPage; // in the erase phase and after failed checks
    };
    for (const Row row : {Row {1, true, 2}, Row {2, true, 3}, Row {5, false, 5}}) {
        SCOPED_TRACE(row.failedAttempts);
        FlashBench b;
        const QByteArray bytes = image(5 * 128);
        b.failSends(CMD_BOOT_CHECK_PAGE, 1, 0, SendsPerFailedCheck * row.failedAttempts);
        const Result r = b.program(bytes);
        EXPECT_EQ(r.ok(), row.success);
        EXPECT_EQ(b.count(CMD_BOOT_ERASE_PAGE, 1), row.erasesOfPage);
        EXPECT_EQ(b.count(CMD_BOOT_WRITE_PAGE, 1), std::min(row.failedAttempts + 1, 5));
        if (row.success) {
            EXPECT_TRUE(b.flashHolds(bytes));
        } else {
            EXPECT_EQ(r.failure().what, Step::CheckPage);
            EXPECT_EQ(r.failure().page, 1);
            // Page 1 was written in its fifth attempt; the pages after it stay erased.
            EXPECT_TRUE(b.flashHolds(bytes.left(2 * 128)));
            EXPECT_EQ(b.count(CMD_BOOT_WRITE_PAGE, 2), 0);
            EXPECT_EQ(b.count(CMD_BOOT_CHECK_PAGE, 2), 0);
        }
    }
    {
        SCOPED_TRACE("a failed load");
        FlashBench b;
        const QByteArray bytes = image(4 * 128);
        b.failSends(CMD_BOOT_LOAD_WORD, -1, 66, 3); // the load of offset 8 of page 2, all three sends
        EXPECT_TRUE(b.program(bytes).ok());
        EXPECT_TRUE(b.flashHolds(bytes));
        EXPECT_EQ(b.count(CMD_BOOT_ERASE_PAGE, 2), 1);
        EXPECT_EQ(b.count(CMD_BOOT_WRITE_PAGE, 2), 1);
        const auto loads = b.sent(CMD_BOOT_LOAD_WORD);
        ASSERT_EQ(loads.size(), 4u * 32 + 2 + 3);
        for (int i = 0; i < 32; ++i)
            EXPECT_EQ(loads[size_t(64 + 5 + i)][2], 4 * i) << "attempt 2 sends all 32 words again from offset 0";
    }
    {
        SCOPED_TRACE("a failed write");
        FlashBench b;
        const QByteArray bytes = image(4 * 128);
        b.failSends(CMD_BOOT_WRITE_PAGE, 2, 0, 1);
        EXPECT_TRUE(b.program(bytes).ok());
        EXPECT_TRUE(b.flashHolds(bytes));
        EXPECT_EQ(b.count(CMD_BOOT_ERASE_PAGE, 2), 1);
        EXPECT_EQ(b.count(CMD_BOOT_WRITE_PAGE, 2), 2);
        EXPECT_EQ(b.count(CMD_BOOT_LOAD_WORD), 5 * 32);
    }
}

TEST(Programming, ThreeFailedErasesEndTheRun)
{
    FlashBench b;
    b.failSends(CMD_BOOT_ERASE_PAGE, 5, 0, 9); // three ErasePage calls of three sends
    const Result r = b.program(image(2000));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.failure().what, Step::ErasePage);
    EXPECT_EQ(r.failure().page, 5);
    EXPECT_EQ(b.count(CMD_BOOT_ERASE_PAGE, 6), 0);
    EXPECT_EQ(b.count(CMD_BOOT_LOAD_WORD) + b.count(CMD_BOOT_WRITE_PAGE) + b.count(CMD_BOOT_CHECK_PAGE), 0);
    EXPECT_TRUE(b.pagesHold(0, 5, 0xFF));
    EXPECT_TRUE(b.pagesHold(5, FlashPageCount, Stale));
}

// Without an image nothing is sent; the end of every run is the pause and
// the run command, whose failure is the run's.
TEST(Programming, WithoutAnImageAndTheStartAfterARun)
{
    FlashBench b;
    const Result none = firmware::ProgramImage(b.link, firmware::FirmwareImage(), {});
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.failure().what, Step::Program);
    EXPECT_EQ(none.failure().cause, Cause::NoImage);
    EXPECT_TRUE(b.sent().empty());

    EXPECT_TRUE(firmware::StartApplicationAfterRun(b.link, true).ok());
    EXPECT_EQ(b.wait.waits, std::vector<uint32_t> {firmware::PauseBeforeApplication});
    ASSERT_EQ(b.sent().size(), 1u);
    EXPECT_EQ(b.sent()[0][1], CMD_BOOT_RUN_APP);

    FlashBench failing;
    failing.failSends(CMD_BOOT_RUN_APP, -1, 0, 3);
    const Result r = firmware::StartApplicationAfterRun(failing.link, true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.failure().what, Step::StartApplication);
    EXPECT_EQ(failing.count(CMD_BOOT_RUN_APP), 3);
}

// The device leaves while erasing or while writing: the run stops there and
// nothing more reaches it.
TEST(Programming, DeviceRemovedDuringTheRun)
{
    for (const int removeAtSend : {100, 1000}) {
        SCOPED_TRACE(removeAtSend);
        FlashBench b;
        b.model->faults = [&](Phase phase, const uint8_t*, int index) {
            return phase == Phase::Send && index == removeAtSend ? Fault::Remove : Fault::None;
        };
        const Result r = b.program(image(5000));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.failure().cause, Cause::DeviceGone);
        EXPECT_EQ(b.model->sends, removeAtSend + 1) << "nothing reaches a removed device";
    }
}

} // namespace
