// SPDX-License-Identifier: GPL-3.0-or-later
// "Обновить" against the virtual KD718: what lands in flash, the exchanges
// sent, the progress bar, the retry scheme under injected faults, the runs
// without an image and a device that leaves in the middle.
#include "support/Support.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace device;
using sim::Fault;
using sim::Phase;
using testing_support::WindowRig;

namespace {

constexpr uint8_t Stale = 0x5A; // what the flash holds before a run

QByteArray image(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 13 + i / 128 * 5 + 1) & 0xFF);
    return bytes;
}

// Records the bar's position at every paint, which is what the user sees.
class PaintedPositions : public QObject {
public:
    explicit PaintedPositions(app::GradientProgressBar* bar) : bar_(bar) { bar->installEventFilter(this); }
    std::vector<int> positions;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == bar_ && event->type() == QEvent::Paint)
            positions.push_back(bar_->Position());
        return false;
    }

private:
    app::GradientProgressBar* bar_;
};

// A window with a KD718 in bootloader mode whose flash holds stale bytes.
class BootDevice {
public:
    BootDevice()
    {
        auto state = WindowRig::DefaultState();
        state.boot = true;
        state.flash.fill(Stale);
        rig = std::make_unique<WindowRig>(QStringList {}, state);
        rig->Attach();
        m = rig->main.get();
        rig->device->keepLog = true;
    }

    void loadImage(const QByteArray& bytes)
    {
        const QString path = QDir(rig->folder.path()).filePath(QStringLiteral("fw.cbin"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        rig->ui.openAnswers.push_back(path);
        m->PanelBootLoadFile->click();
        ASSERT_TRUE(m->ImageLoaded());
        rig->device->log.clear();
    }

    // Clicks "Обновить" and lets the device's answer to the closing run
    // command (its switch to the application) take place.
    void update()
    {
        m->PanelBootUpdateAPP->click();
        WindowRig::Pump(5);
    }

    // Set requests the device received (failed ones included), filtered;
    // the identification of a device that arrives is left out.
    std::vector<std::array<uint8_t, ReportLength>> sent(int command = -1, int argument = -1) const
    {
        std::vector<std::array<uint8_t, ReportLength>> out;
        for (const auto& e : rig->device->log)
            if (e.phase == Phase::Send && e.report[1] != CMD_GET_INFO && (command < 0 || e.report[1] == command)
                && (argument < 0 || e.report[2] == argument))
                out.push_back(e.report);
        return out;
    }
    int count(int command, int argument = -1) const { return int(sent(command, argument).size()); }

    // Fails the sends of `command` (with `argument`, if given) whose running
    // number among those sends lies in [from, from + n).
    void failSends(uint8_t command, int argument, int from, int n)
    {
        testing_support::FailSends(*rig->device, command, argument, from, n);
    }

    uint8_t flash(int at) const { return rig->device->state().flash[size_t(at)]; }
    ::testing::AssertionResult pagesHold(int from, int to, uint8_t value) const
    {
        return testing_support::PagesHold(*rig->device, from, to, value);
    }
    ::testing::AssertionResult flashHolds(const QByteArray& bytes) const
    {
        return testing_support::FlashHolds(*rig->device, bytes);
    }

    // Where every run ends: panel enabled and coloured, bar hidden, the
    // closing wait and the run command after it.
    void expectFinished(bool success)
    {
        EXPECT_EQ(app::TMain::PanelColor(m->PanelBoot), success ? app::ColorSuccess : app::ColorFailure);
        EXPECT_TRUE(m->PanelBoot->isEnabled());
        EXPECT_FALSE(m->ProgressBar->isVisibleTo(m));
        if (WindowRig::RecordsWaits()) {
            ASSERT_FALSE(rig->wait.waits.empty());
            EXPECT_EQ(rig->wait.waits.back(), 3000u);
        }
        ASSERT_FALSE(rig->device->log.empty());
        EXPECT_EQ(sent().back()[1], CMD_BOOT_RUN_APP) << "the run command is the last one sent";
    }

    std::unique_ptr<WindowRig> rig;
    app::TMain* m = nullptr;
};

class Programming : public ::testing::Test, public BootDevice { };

TEST_F(Programming, ImagesLandInFlashWithTheirProgress)
{
    KD718_SKIP_ON_WORKERS("reads the progress bar from inside each transaction");
    m->show(); // repaints only reach a shown window
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m));
    struct Row {
        int fileSize;
        std::vector<int> writeProgress; // empty: checked by shape below
    };
    const Row rows[] = {
        {1, {50}}, // one page: the bar stays where the erase left it
        {128, {50}}, {129, {50, 100}}, {512, {50, 66, 83, 100}},
        {28668, {}}, {28669, {}}, // up to the whole area: only 28668 bytes are loaded, silently
        {28672, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fileSize);
        rig->device->state().flash.fill(Stale);
        // The file's last bytes are not FF, so a full image shows that the
        // area's last four bytes go out as FF.
        QByteArray bytes = image(row.fileSize);
        rig->ui.yesNoTexts.clear();
        loadImage(bytes);
        EXPECT_TRUE(rig->ui.yesNoTexts.isEmpty()) << "no question for a file that fits the area";
        const int length = std::min(row.fileSize, app::ImageMaxLength);
        const int pages = (length - 1) / FlashPageSize + 1;
        rig->wait.waits.clear();
        // The bar as it stands, and whether the screen shows it, whenever a
        // request goes to the device.
        PaintedPositions painted(m->ProgressBar);
        struct AtSend {
            uint8_t command, argument;
            int position;
            bool onScreen;
        };
        std::vector<AtSend> atSend;
        rig->device->faults = [&](Phase phase, const uint8_t* request, int) {
            if (phase == Phase::Send) {
                const int position = m->ProgressBar->Position();
                atSend.push_back({request[1], request[2], position,
                                  !painted.positions.empty() && painted.positions.back() == position});
            }
            return Fault::None;
        };
        m->PanelBootUpdateAPP->click();
        rig->device->faults = nullptr;

        EXPECT_TRUE(flashHolds(bytes.left(length)));
        expectFinished(true);
        EXPECT_EQ(rig->wait.waits, std::vector<uint32_t> {3000});
        EXPECT_EQ(m->PanelBootUpdateAPP->text(), QStringLiteral("Обновить"));
        // Nothing but the exchanges of the run: 224 erases, 32 loads, a write
        // and a check per page, and the run command.
        EXPECT_EQ(int(sent().size()), FlashPageCount + 34 * pages + 1);
        EXPECT_EQ(count(CMD_BOOT_ERASE_PAGE), FlashPageCount);
        const auto writes = sent(CMD_BOOT_WRITE_PAGE);
        ASSERT_EQ(int(writes.size()), pages);
        for (int k = 0; k < pages; ++k)
            EXPECT_EQ(writes[size_t(k)][2], k & 0x3F) << "page " << k;
        const auto checks = sent(CMD_BOOT_CHECK_PAGE);
        for (int k = 0; k < pages; ++k)
            EXPECT_EQ(checks[size_t(k)][2], k);

        // Progress after each page, as the next page's first request sees it.
        std::vector<int> erase, write;
        for (const AtSend& s : atSend) {
            if (s.command == CMD_BOOT_ERASE_PAGE && s.argument > 0)
                erase.push_back(s.position);
            if (s.command == CMD_BOOT_WRITE_PAGE)
                (erase.size() < size_t(FlashPageCount) ? erase : write).push_back(s.position);
            if (s.command == CMD_BOOT_RUN_APP)
                write.push_back(s.position);
        }
        ASSERT_EQ(int(erase.size()), FlashPageCount);
        EXPECT_EQ(erase[0], 0);
        EXPECT_EQ(erase[4], 0);
        EXPECT_EQ(erase[5], 1);
        EXPECT_EQ(erase[222], 49);
        EXPECT_EQ(erase[223], 50);
        ASSERT_EQ(int(write.size()), pages);
        if (!row.writeProgress.empty()) {
            EXPECT_EQ(write, row.writeProgress);
        } else {
            EXPECT_EQ(write[0], 50);
            EXPECT_EQ(write[64], 64); // 50 + 64 * 50 / 223
            EXPECT_EQ(write[222], 99);
            EXPECT_EQ(write[223], 100);
        }
        // Between pages no messages are processed: the bar the device sees
        // reached the screen only through the repaint after each page.
        int behind = 0;
        for (size_t i = 1; i + 1 < atSend.size(); ++i)
            behind += !atSend[i].onScreen;
        EXPECT_EQ(behind, 0) << "requests sent while the screen showed an older bar";

        // The device starts its application and comes back as such.
        WindowRig::Pump(5);
        EXPECT_TRUE(m->PanelApp->isVisibleTo(m));
        // Back to the bootloader for the next row.
        m->PanelAppRunBoot->click();
        WindowRig::Pump(5);
        ASSERT_TRUE(m->PanelBoot->isVisibleTo(m));
    }
}

TEST_F(Programming, FullImageOfTheLastPageGoesToWritePageArgument31)
{
    loadImage(image(app::ImageMaxLength));
    update();
    const auto writes = sent(CMD_BOOT_WRITE_PAGE);
    ASSERT_EQ(writes.size(), 224u);
    EXPECT_EQ(writes[64][2], 0);
    EXPECT_EQ(writes[128][2], 0);
    EXPECT_EQ(writes[223][2], 31);
    const auto loads = sent(CMD_BOOT_LOAD_WORD);
    const auto& lastWord = loads.back();
    EXPECT_EQ(lastWord[2], 124);
    for (int i = 3; i < 7; ++i)
        EXPECT_EQ(lastWord[size_t(i)], 0xFF);
}

TEST_F(Programming, EraseSucceedingOnTheSecondTry)
{
    const QByteArray bytes = image(1000);
    loadImage(bytes);
    failSends(CMD_BOOT_ERASE_PAGE, 3, 0, 3); // the first ErasePage(3): all its three sends
    update();
    EXPECT_TRUE(flashHolds(bytes));
    expectFinished(true);
    EXPECT_EQ(count(CMD_BOOT_ERASE_PAGE, 3), 4);
}

TEST_F(Programming, FailedChecksEraseThePageAgainButNotAfterTheFifth)
{
    // A failed check is three CheckPage calls of three sends each.
    constexpr int SendsPerFailedCheck = 9;
    struct Row {
        int failedAttempts;
        bool success;
        int erasesOfPage; // in the erase phase and after failed checks
    };
    for (const Row row : {Row {1, true, 2}, Row {2, true, 3}, Row {5, false, 5}}) {
        SCOPED_TRACE(row.failedAttempts);
        rig->device->state().flash.fill(Stale);
        const QByteArray bytes = image(5 * 128);
        loadImage(bytes);
        failSends(CMD_BOOT_CHECK_PAGE, 1, 0, SendsPerFailedCheck * row.failedAttempts);
        rig->wait.waits.clear();
        update();
        expectFinished(row.success);
        if (WindowRig::RecordsWaits()) {
            EXPECT_EQ(rig->wait.waits, std::vector<uint32_t> {3000});
        }
        EXPECT_EQ(count(CMD_BOOT_ERASE_PAGE, 1), row.erasesOfPage);
        const int attempts = std::min(row.failedAttempts + 1, 5);
        EXPECT_EQ(count(CMD_BOOT_WRITE_PAGE, 1), attempts);
        if (row.success) {
            EXPECT_TRUE(flashHolds(bytes));
        } else {
            // The run ended at page 1, written in its fifth attempt; the
            // pages after it stay erased.
            EXPECT_TRUE(flashHolds(bytes.left(2 * 128)));
            EXPECT_EQ(count(CMD_BOOT_WRITE_PAGE, 2), 0);
            EXPECT_EQ(count(CMD_BOOT_CHECK_PAGE, 2), 0);
        }
        rig->device->faults = nullptr;
        WindowRig::Pump(5);
        m->PanelAppRunBoot->click();
        WindowRig::Pump(5);
        ASSERT_TRUE(m->PanelBoot->isVisibleTo(m));
    }
}

TEST_F(Programming, FailedLoadOrWriteRetriesTheWholePageWithoutErase)
{
    const QByteArray bytes = image(4 * 128);
    // The load of offset 8 of page 2 (the 67th load) fails in attempt 1.
    loadImage(bytes);
    failSends(CMD_BOOT_LOAD_WORD, -1, 66, 3);
    update();
    expectFinished(true);
    EXPECT_TRUE(flashHolds(bytes));
    EXPECT_EQ(count(CMD_BOOT_ERASE_PAGE, 2), 1);
    EXPECT_EQ(count(CMD_BOOT_WRITE_PAGE, 2), 1);
    const auto loads = sent(CMD_BOOT_LOAD_WORD);
    ASSERT_EQ(loads.size(), 4u * 32 + 2 + 3);
    // Attempt 2 sends all 32 words again from offset 0.
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(loads[size_t(64 + 5 + i)][2], 4 * i);

    // The write of page 2 fails once.
    m->PanelAppRunBoot->click();
    WindowRig::Pump(5);
    rig->device->log.clear();
    failSends(CMD_BOOT_WRITE_PAGE, 2, 0, 1);
    update();
    expectFinished(true);
    EXPECT_TRUE(flashHolds(bytes));
    EXPECT_EQ(count(CMD_BOOT_ERASE_PAGE, 2), 1);
    EXPECT_EQ(count(CMD_BOOT_WRITE_PAGE, 2), 2);
    EXPECT_EQ(count(CMD_BOOT_LOAD_WORD), 5 * 32);
}

TEST_F(Programming, ThreeFailedErasesEndTheRun)
{
    loadImage(image(2000));
    failSends(CMD_BOOT_ERASE_PAGE, 5, 0, 9); // three ErasePage calls of three sends
    update();
    expectFinished(false);
    if (WindowRig::RecordsWaits()) {
        EXPECT_EQ(rig->wait.waits, std::vector<uint32_t> {3000});
    }
    EXPECT_EQ(count(CMD_BOOT_ERASE_PAGE, 6), 0);
    EXPECT_EQ(count(CMD_BOOT_LOAD_WORD) + count(CMD_BOOT_WRITE_PAGE) + count(CMD_BOOT_CHECK_PAGE), 0);
    EXPECT_TRUE(pagesHold(0, 5, 0xFF));
    EXPECT_TRUE(pagesHold(5, FlashPageCount, Stale));
}

TEST_F(Programming, FailedRunCommandLeavesRunErr)
{
    loadImage(image(100));
    failSends(CMD_BOOT_RUN_APP, -1, 0, 3);
    update();
    EXPECT_EQ(m->PanelBootUpdateAPP->text(), QStringLiteral("Run ERR"));
    EXPECT_EQ(app::TMain::PanelColor(m->PanelBoot), app::ColorSuccess);
    EXPECT_TRUE(m->PanelBoot->isVisibleTo(m)) << "the device stays in its bootloader";

    rig->device->faults = nullptr;
    update();
    EXPECT_EQ(m->PanelBootUpdateAPP->text(), QStringLiteral("Run ERR")) << "nothing sets the caption back";
}

TEST_F(Programming, WithoutAnImageNothingButTheRunCommandIsSent)
{
    KD718_SKIP_ON_WORKERS("counts what was sent inside the closing wait");
    struct Row {
        const char* name;
        std::function<void(BootDevice&)> before;
    };
    const auto loadFile = [](BootDevice& t, const QByteArray* bytes) {
        const QString path = QDir(t.rig->folder.path()).filePath(QStringLiteral("other.cbin"));
        QFile::remove(path);
        if (bytes) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*bytes);
        }
        t.rig->ui.openAnswers.push_back(path);
        t.m->PanelBootLoadFile->click();
    };
    const Row rows[] = {
        {"nothing loaded", [](BootDevice&) {}},
        {"empty file after a good one",
         [&](BootDevice& t) {
             t.loadImage(image(300));
             const QByteArray empty;
             loadFile(t, &empty);
         }},
        {"missing file after a good one",
         [&](BootDevice& t) {
             t.loadImage(image(300));
             loadFile(t, nullptr);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BootDevice& t = *this;
        row.before(t);
        rig->device->log.clear();
        rig->wait.waits.clear();
        rig->ui.messages.clear();
        bool busyDuringMessage = false;
        rig->ui.onMessage = [&](const QString&) {
            busyDuringMessage = app::TMain::PanelColor(m->PanelBoot) == app::ColorBusy && !m->PanelBoot->isEnabled()
                && m->ProgressBar->isVisibleTo(m) && m->ProgressBar->Position() == 0;
        };
        int sentBeforeWait = -1;
        rig->wait.onWait = [&](uint32_t) { sentBeforeWait = int(rig->device->log.size()); };
        update();
        rig->ui.onMessage = nullptr;
        rig->wait.onWait = nullptr;

        EXPECT_EQ(rig->ui.messages, QStringList {QStringLiteral("Файл не загружен!")});
        EXPECT_TRUE(busyDuringMessage);
        expectFinished(false);
        EXPECT_EQ(rig->wait.waits, std::vector<uint32_t> {3000});
        EXPECT_EQ(sentBeforeWait, 0) << "nothing goes to the device before the closing wait";
        EXPECT_EQ(int(sent().size()), count(CMD_BOOT_RUN_APP));
        EXPECT_TRUE(pagesHold(0, FlashPageCount, Stale));
        // Back to the bootloader for the next row.
        m->PanelAppRunBoot->click();
        WindowRig::Pump(5);
        ASSERT_TRUE(m->PanelBoot->isVisibleTo(m));
    }
}

TEST(ProgrammingRemoval, DeviceRemovedDuringTheRun)
{
    struct Row {
        const char* name;
        int removeAtSend;
    };
    for (const Row row : {Row {"while erasing", 100}, Row {"while writing", 1000}}) {
        SCOPED_TRACE(row.name);
        BootDevice t; // a fresh window and device for each row
        t.loadImage(image(5000));
        const int base = t.rig->device->sends;
        t.rig->device->faults = [&](Phase phase, const uint8_t*, int index) {
            return phase == Phase::Send && index == base + row.removeAtSend ? Fault::Remove : Fault::None;
        };
        t.update();
        EXPECT_EQ(app::TMain::PanelColor(t.m->PanelBoot), app::ColorFailure);
        EXPECT_TRUE(t.m->PanelBoot->isEnabled());
        EXPECT_FALSE(t.m->ProgressBar->isVisibleTo(t.m));
        if (WindowRig::RecordsWaits()) {
            EXPECT_EQ(t.rig->wait.waits.back(), 3000u);
        }
        EXPECT_EQ(t.m->PanelBootUpdateAPP->text(), QStringLiteral("Run ERR"));
        EXPECT_FALSE(t.m->DeviceReady());
        EXPECT_TRUE(t.m->PanelNoDev->isVisibleTo(t.m));
        EXPECT_FALSE(t.m->PanelBoot->isVisibleTo(t.m));
        EXPECT_EQ(t.rig->device->sends, base + row.removeAtSend + 1) << "nothing reaches a removed device";
    }
}

} // namespace
