// SPDX-License-Identifier: GPL-3.0-or-later
// kd718 itself, without the virtual device, on a mocked KD718: it finds the
// device through hidapi and udev beside another maker's device, reads and
// sets the clock, switches to the bootloader and back (the device
// re-enumerates), fails an operation whose device leaves, and names a node it
// may not open, with exit status 3, or takes it once the rights come.
#include "hid/MockHidraw.h"

#include "BuildSettings.h"
#include "support/CliProcess.h"
#include "support/Support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using testing_support::WaitUntil;

namespace {

using Outcome = testing_support::ProcessOutcome;

class HidrawCli : public ::testing::Test {
protected:
    mockhid::MockHidraw& AddKD718()
    {
        mockhid::DeviceSpec spec;
        spec.vendor = QStringLiteral(KD718_VENDOR_STRING_DEFAULT);
        spec.kd718 = mockhid::Testbed::KD718State();
        return bed.Add(spec);
    }

    // Starts kd718; `during` runs while it runs, with the output so far, until
    // it returns true.
    Outcome Run(const QStringList& arguments, bool asUser = false, const QByteArray& logging = {},
                const std::function<bool(const QByteArray& err)>& during = {})
    {
        QProcess process;
        mockhid::PrepareChild(process, runtime.path(), asUser);
        if (!logging.isEmpty()) {
            QProcessEnvironment env = process.processEnvironment();
            env.insert(QStringLiteral("QT_LOGGING_RULES"), QString::fromLatin1(logging));
            process.setProcessEnvironment(env);
        }
        testing_support::StartCli(process, arguments);
        // The event loop runs meanwhile: the mocked device re-enumerates from it.
        return testing_support::FinishProcessPumping(process, arguments, during);
    }

    mockhid::Testbed bed;
    QTemporaryDir runtime;
};

TEST_F(HidrawCli, ListClockAndBothPersonalities)
{
    mockhid::DeviceSpec keypad;
    keypad.vendor = QStringLiteral("other.maker");
    keypad.product = QStringLiteral("Keypad");
    bed.Add(keypad).Plug();
    auto& kd = AddKD718();
    kd.switchMs = 200;
    kd.Plug();

    Outcome o = Run({"--json", "list"});
    ASSERT_EQ(o.status, 0) << o.err.toStdString();
    const QJsonArray list = QJsonDocument::fromJson(o.out).array();
    ASSERT_EQ(list.size(), 1) << "only the KD718: " << o.out.toStdString();
    EXPECT_EQ(list[0]["path"].toString(), kd.Node());
    EXPECT_EQ(list[0]["mode"].toString(), QStringLiteral("application"));
    EXPECT_EQ(list[0]["version"].toInt(), 261);
    EXPECT_EQ(list[0]["id"].toInt(), 300);
    EXPECT_EQ(list[0]["port"].toString(), kd.Port());
    EXPECT_EQ(list[0]["serial"].toString(), kd.Serial());
    EXPECT_EQ(list[0]["usb_id"].toString(), QStringLiteral("16c0:05df"));
    o = Run({"list"});
    EXPECT_TRUE(
        o.out.endsWith(QStringLiteral("  port %1  serial %2  usb 16c0:05df\n").arg(kd.Port(), kd.Serial()).toUtf8()))
        << o.out.toStdString();

    o = Run({"--device", QStringLiteral("usb:") + kd.Port(), "clock"});
    EXPECT_EQ(o.status, 0) << o.err.toStdString();
    EXPECT_EQ(o.out, QByteArray("23:59:30 31/12/2099 (6)\n"));

    o = Run({"clock", "set", "2031-12-24T18:30:05"});
    EXPECT_EQ(o.status, 0) << o.err.toStdString();
    const std::array<uint8_t, 7> expected = {0x05, 0x30, 0x18, 0x04, 0x24, 0x12, 0x31};
    EXPECT_EQ(kd.State().clock, expected);

    // boot and run wait for the device to come back as the other personality.
    o = Run({"--quiet", "boot"});
    EXPECT_EQ(o.status, 0) << o.err.toStdString();
    EXPECT_TRUE(kd.State().boot);
    o = Run({"info"});
    EXPECT_EQ(o.status, 0) << o.err.toStdString();
    EXPECT_TRUE(o.out.contains("bootloader")) << o.out.toStdString();
    o = Run({"--quiet", "run"});
    EXPECT_EQ(o.status, 0) << o.err.toStdString();
    EXPECT_FALSE(kd.State().boot);
}

TEST_F(HidrawCli, DeviceLeavingDuringAnOperationFailsIt)
{
    auto& kd = AddKD718();
    kd.Plug();
    // Identification takes six feature reports; the 102nd falls inside the
    // schedule transfer.
    kd.UnplugAtTransfer(101);
    const Outcome o = Run({"--quiet", "schedule", "read", "-"});
    EXPECT_EQ(o.status, 1) << o.err.toStdString();
    EXPECT_TRUE(o.out.isEmpty()) << "no half table: " << o.out.toStdString();
    EXPECT_FALSE(kd.Plugged());
}

TEST_F(HidrawCli, NodeWithoutRightsExitsWithStatus3)
{
    auto& kd = AddKD718();
    kd.RefuseOpen(true);
    kd.Plug();
    const Outcome o = Run({"info"}, true);
    EXPECT_EQ(o.status, 3);
    EXPECT_TRUE(o.err.contains(("no access to " + kd.Node() + " - install the udev rule").toUtf8()))
        << o.err.toStdString();
    EXPECT_TRUE(kd.Transfers().empty());
}

TEST_F(HidrawCli, WaitingCommandTakesTheDeviceOnceTheRightsCome)
{
    auto& kd = AddKD718();
    kd.RefuseOpen(true);
    kd.Plug();
    const Outcome o = Run({"--wait=60", "info"}, true, "kd718.hid.debug=true", [&](const QByteArray& err) {
        if (!err.contains("cannot be opened"))
            return false;
        // A udev rule and `udevadm trigger`: new rights and a "change" event.
        kd.RefuseOpen(false);
        bed.Event(kd, "change");
        return true;
    });
    EXPECT_EQ(o.status, 0) << o.err.toStdString();
    EXPECT_TRUE(o.out.contains("application")) << o.out.toStdString();
}

} // namespace
