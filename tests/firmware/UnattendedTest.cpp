// SPDX-License-Identifier: GPL-3.0-or-later
// The unattended run's policy without a window, on a hub that takes the
// first KD718 and the virtual device: the switch to the bootloader, the
// file it refuses or programs, the end of a run closed while it waits.
#include "firmware/UnattendedRun.h"
#include "sim/SimController.h"
#include "support/CoreSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

using namespace device;
using core::ExitStatus;
using sim::Fault;
using sim::Phase;

namespace {

QByteArray image(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 29 + 3) & 0xFF);
    return bytes;
}

// A KD718 whose flash is all 0x5A on a hub, an unattended run on it with its
// pauses through a recording wait, and the image file in a folder of its own.
struct Unattended {
    explicit Unattended(bool boot)
        : device([&] {
              auto state = testing_support::TestDeviceState();
              state.boot = boot;
              state.flash.fill(0x5A);
              return state;
          }()),
          hid(device)
    {
        device.keepLog = true;
        // The device's switch completes within the pause; a run that keeps
        // waiting ends the test program instead of hanging.
        wait.onWait = [this](uint32_t) {
            testing_support::Pump(5);
            if (wait.waits.size() > 20) {
                ADD_FAILURE() << "the unattended run keeps waiting";
                std::abort();
            }
        };
        QObject::connect(&run, &firmware::UnattendedRun::finished, [this](core::ExitStatus s) { status = s; });
        QObject::connect(&run, &firmware::UnattendedRun::fileRefused, [this] { ++refused; });
        hub.Attach();
        run.SetImageFile(path(), &loaded);
    }
    QString path() const { return folder.filePath(QStringLiteral("KD718.cbin")); }
    void writeImage(const QByteArray& bytes)
    {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Plugs the device in and runs until the run has finished.
    void go()
    {
        hid.Start();
        testing_support::Pump();
        run.Start();
        ASSERT_TRUE(testing_support::WaitUntil([&] { return status.has_value(); }, 30000));
        testing_support::Pump(5);
    }
    int count(uint8_t command) const
    {
        int n = 0;
        for (const auto& e : device.log)
            n += e.phase == Phase::Send && e.report[1] == command;
        return n;
    }
    int countAll() const // but those of the identification
    {
        int n = 0;
        for (const auto& e : device.log)
            n += e.phase == Phase::Send && e.report[1] != CMD_GET_INFO;
        return n;
    }
    ::testing::AssertionResult flashHolds(const QByteArray& bytes) const
    {
        return testing_support::FlashHolds(device, bytes);
    }
    // Nothing was sent and the device is still in its bootloader, unchanged.
    void expectUntouched() const
    {
        EXPECT_EQ(countAll(), 0) << "nothing is sent";
        EXPECT_TRUE(device.state().boot);
        EXPECT_EQ(device.state().flash[0], 0x5A);
    }

    QTemporaryDir folder;
    sim::VirtualKD718 device;
    sim::SimController hid;
    testing_support::RecordingWait wait;
    core::DeviceHub hub {hid, testing_support::TestVendor(), core::Acceptance::FirstOnly, &wait};
    firmware::FirmwareImage loaded;
    firmware::UnattendedRun run {hub, &wait};
    std::optional<core::ExitStatus> status;
    int refused = 0;
};

// From the application: one switch, the pause, the image programmed, the
// pause and the start command; from the bootloader no switch.
TEST(UnattendedRun, SwitchesProgramsAndStarts)
{
    for (const bool boot : {false, true}) {
        SCOPED_TRACE(boot ? "from the bootloader" : "from the application");
        Unattended u(boot);
        const QByteArray bytes = image(3000);
        u.writeImage(bytes);
        u.go();
        EXPECT_EQ(u.status, core::ExitStatus::Done);
        EXPECT_EQ(u.count(CMD_APP_RUN_BOOT), boot ? 0 : 1) << "the device was back as the bootloader within the pause";
        EXPECT_EQ(u.run.SwitchesSent(), boot ? 0 : 1);
        EXPECT_TRUE(u.flashHolds(bytes));
        EXPECT_EQ(u.wait.waits, std::vector<uint32_t>(boot ? 1 : 2, 3000));
        EXPECT_EQ(u.count(CMD_BOOT_RUN_APP), 1);
        EXPECT_FALSE(u.device.state().boot) << "the device runs its application again";
        EXPECT_EQ(u.refused, 0);
    }
}

// The file policy: a missing file or one that is plainly no image is
// refused and nothing is sent; a file up to the whole area is programmed
// (its first 28668 bytes, the area's last four bytes FF), a longer one
// refused; an empty one runs the procedure, which programs nothing and ends
// with the start command.
TEST(UnattendedRun, FilePolicy)
{
    const struct {
        const char* name;
        std::optional<QByteArray> bytes; // none: no file
        core::ExitStatus status;
    } rows[] = {
        {"missing", std::nullopt, core::ExitStatus::FileError},
        {"Intel HEX", QByteArray(":10000000C05A0C945D000C945D000C945D0000C5\r\n:00000001FF\r\n"),
         core::ExitStatus::FileError},
        {"28668 bytes", image(28668), core::ExitStatus::Done},
        {"28669 bytes", image(28669), core::ExitStatus::Done},
        {"28672 bytes", image(28672), core::ExitStatus::Done},
        {"28673 bytes", image(28673), core::ExitStatus::FileError},
        {"40000 bytes", image(40000), core::ExitStatus::FileError},
        {"empty", QByteArray(), core::ExitStatus::OperationFailed},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Unattended u(true);
        if (row.bytes)
            u.writeImage(*row.bytes);
        u.go();
        EXPECT_EQ(u.status, row.status);
        switch (row.status) {
        case core::ExitStatus::FileError:
            EXPECT_EQ(u.refused, 1);
            EXPECT_FALSE(u.loaded.Loaded());
            u.expectUntouched();
            break;
        case core::ExitStatus::Done:
            EXPECT_TRUE(u.flashHolds(row.bytes->left(firmware::ImageMaxLength)));
            EXPECT_FALSE(u.device.state().boot);
            break;
        default:
            EXPECT_EQ(u.refused, 0);
            EXPECT_FALSE(u.run.Programmed());
            EXPECT_EQ(u.run.FlashResult().failure().cause, Cause::NoImage);
            EXPECT_EQ(u.count(CMD_BOOT_ERASE_PAGE), 0);
            EXPECT_EQ(u.count(CMD_BOOT_RUN_APP), 1);
        }
    }
}

// A device that never takes the switch command, the run stopped during the
// second pause: two switch commands of three tries, nothing after them.
TEST(UnattendedRun, StopWhileWaitingForTheBootloaderEndsTheRun)
{
    Unattended u(false);
    u.writeImage(image(100));
    u.device.faults = [](Phase phase, const uint8_t* request, int) {
        return phase == Phase::Send && request[1] == CMD_APP_RUN_BOOT ? Fault::FailSend : Fault::None;
    };
    const auto pumping = u.wait.onWait;
    u.wait.onWait = [&](uint32_t ms) {
        if (u.wait.waits.size() == 2)
            u.run.Stop();
        pumping(ms);
    };
    u.go();
    EXPECT_EQ(u.status, core::ExitStatus::NoDevice);
    EXPECT_EQ(u.wait.waits.size(), 2u);
    EXPECT_EQ(u.count(CMD_APP_RUN_BOOT), 2 * 3);
    EXPECT_EQ(u.countAll(), 2 * 3) << "and nothing else";
}

} // namespace
