// SPDX-License-Identifier: GPL-3.0-or-later
// The device unplugged at each exchange of a schedule read and a schedule
// write, and at a dense spread of the exchanges of a programming run: never a
// crash or a hang, always the failure colour, the bar hidden, the waiting
// panel, and a device whose state agrees with the exchanges it answered.
#include "schedule/ScheduleFormat.h"
#include "support/Support.h"
#include "schedule/ScheduleTable.h"

#include <QFile>
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <vector>

using sim::Fault;
using sim::Phase;
using testing_support::WindowRig;

namespace {

constexpr int PageSize = device::FlashPageSize;

// Exchange indexes worth cutting at: the first ones, both ends of every phase,
// and a spread in between.
std::vector<int> sample(int total, int step)
{
    std::set<int> picks = {0, 1, 2, total - 3, total - 2, total - 1};
    for (int i = 3; i < total - 3; i += step)
        picks.insert(i);
    return {picks.begin(), picks.end()};
}

// Unplugs the device when the send with the given index is made.
void unplugAt(WindowRig& rig, int index)
{
    rig.device->faults = [index](Phase phase, const uint8_t*, int i) {
        return phase == Phase::Send && i == index ? Fault::Remove : Fault::None;
    };
}

void expectWaiting(WindowRig& rig)
{
    WindowRig::Pump();
    EXPECT_FALSE(rig.main->DeviceReady());
    EXPECT_TRUE(rig.main->PanelNoDev->isVisibleTo(rig.main.get()));
    EXPECT_FALSE(rig.main->ProgressBar->isVisibleTo(rig.main.get()));
}

TEST(RemovalSweep, Programming)
{
    // 300 pages' worth would not fit: an image of 40 pages keeps the sweep short
    // while passing through erase, load, write, check and the final command.
    constexpr int ImagePages = 40;
    std::vector<uint8_t> image(ImagePages * PageSize);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i * 31 + 7);
    const int total = device::FlashPageCount + ImagePages * 34 + 1; // erases, pages, run command

    for (int cut : sample(total, 7)) {
        SCOPED_TRACE(cut);
        auto state = WindowRig::DefaultState();
        state.boot = true;
        state.flash.fill(0x00); // so that erased pages can be told from untouched ones
        WindowRig rig({}, state);
        const QString file = rig.folder.filePath(QStringLiteral("fw.cbin"));
        {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(reinterpret_cast<const char*>(image.data()), qint64(image.size()));
        }
        rig.Attach();
        rig.ui.openAnswers.push_back(file);
        rig.main->PanelBootLoadFile->click();
        ASSERT_EQ(rig.main->Image.length, int(image.size()));

        // Record the pages the device confirmed before it left.
        std::set<int> checked;
        int erased = 0;
        rig.device->keepLog = true;
        unplugAt(rig, 3 + cut); // three identification exchanges come first
        rig.main->PanelBootUpdateAPP->click();

        for (size_t e = 0; e + 1 < rig.device->log.size(); ++e) {
            const auto& send = rig.device->log[e];
            const auto& reply = rig.device->log[e + 1];
            if (send.phase != Phase::Send || reply.phase != Phase::Fetch || !reply.ok)
                continue;
            if (send.report[1] == device::CMD_BOOT_CHECK_PAGE && reply.report[3] == 1)
                checked.insert(send.report[2]);
            if (send.report[1] == device::CMD_BOOT_ERASE_PAGE && reply.report[3] == 1)
                erased = std::max(erased, send.report[2] + 1);
        }
        const bool ranToTheEnd = cut >= total - 1;
        EXPECT_EQ(app::TMain::PanelColor(rig.main->PanelBoot), ranToTheEnd ? app::ColorSuccess : app::ColorFailure);
        EXPECT_EQ(rig.main->PanelBootUpdateAPP->text(), QStringLiteral("Run ERR"))
            << "the run command could not be sent";
        EXPECT_TRUE(rig.main->PanelBoot->isEnabled());
        expectWaiting(rig);

        const auto& flash = rig.device->state().flash;
        for (int page = 0; page < device::FlashPageCount; ++page) {
            const uint8_t* got = flash.data() + page * PageSize;
            if (checked.count(page)) {
                EXPECT_TRUE(std::equal(got, got + PageSize, image.data() + page * PageSize)) << "page " << page;
            } else if (page >= erased) {
                EXPECT_TRUE(std::all_of(got, got + PageSize, [](uint8_t b) { return b == 0x00; }))
                    << "page " << page << " was never erased and must be untouched";
            }
        }
        if (ranToTheEnd) {
            EXPECT_EQ(int(checked.size()), ImagePages);
        }
    }
}

TEST(RemovalSweep, ScheduleRead)
{
    for (int cut : sample(240, 1)) {
        SCOPED_TRACE(cut);
        WindowRig rig;
        rig.Attach();
        const auto before = rig.device->state().schedule;
        unplugAt(rig, 3 + cut); // three identification exchanges come first
        rig.main->PanelAppReadShd->click();
        EXPECT_TRUE(rig.ui.saveRequests.empty()) << "no save dialog after a failed read";
        EXPECT_EQ(app::TMain::PanelColor(rig.main->PanelApp), app::ColorFailure);
        expectWaiting(rig);
        EXPECT_EQ(rig.device->state().schedule, before);
    }
}

TEST(RemovalSweep, ScheduleWrite)
{
    // A file of 120 lines, different from what the device holds.
    QStringList lines;
    for (int i = 0; i < 120; ++i)
        lines << QStringLiteral("%1/01/24 2 10:%2:00 CH3 ON")
                     .arg(i % 28 + 1, 2, 10, QLatin1Char('0'))
                     .arg(i % 60, 2, 10, QLatin1Char('0'));
    for (int cut : sample(240, 1)) {
        SCOPED_TRACE(cut);
        auto state = WindowRig::DefaultState();
        state.schedule.fill(0x11);
        WindowRig rig({}, state);
        const QString file = rig.folder.filePath(QStringLiteral("t.shd"));
        {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write((lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toLatin1());
        }
        rig.Attach();
        rig.ui.openAnswers.push_back(file);
        unplugAt(rig, 3 + cut);
        rig.main->PanelAppWriteShd->click();
        EXPECT_EQ(app::TMain::PanelColor(rig.main->PanelApp), app::ColorFailure);
        expectWaiting(rig);

        // Words before the cut hold the file's table, words from the cut on
        // their earlier content.
        const auto& table = rig.device->state().schedule;
        schedule::ScheduleTable sent = schedule::EmptyScheduleTable();
        ASSERT_EQ(schedule::ParseScheduleLines(rig.main->PanelAppShd, sent.data()), -1);
        for (int word = 0; word < 240; ++word) {
            const uint8_t* got = table.data() + 4 * word;
            if (word < cut) {
                EXPECT_TRUE(std::equal(got, got + 4, sent.data() + 4 * word)) << "word " << word;
            } else {
                EXPECT_TRUE(std::all_of(got, got + 4, [](uint8_t b) { return b == 0x11; })) << "word " << word;
            }
        }
    }
}

} // namespace
