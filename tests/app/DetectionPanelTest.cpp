// SPDX-License-Identifier: GPL-3.0-or-later
// Detection and identification through the window: which device is taken,
// how it is identified, which panel and texts follow, and what a removal does.
#include "support/Support.h"
#include "device/Result.h"

#include <QFile>
#include <algorithm>

#include <gtest/gtest.h>

using sim::Fault;
using sim::Phase;
using testing_support::WindowRig;

namespace {

// None means that all three panels are hidden, which is a different result from NoDev, where the
// waiting panel is visible. A device with an unknown product ends in None.
enum class Shown { NoDev, Boot, App, None };

// Reduces the three panel flags to one value so that a test can compare the whole window state at
// once. A combination with two or three visible panels is reported as a test failure.
Shown shownPanel(const app::TMain& m)
{
    // isVisibleTo asks whether a panel would show if the window itself were shown, so the answer
    // does not depend on the window being on screen.
    const bool n = m.PanelNoDev->isVisibleTo(&m), b = m.PanelBoot->isVisibleTo(&m), a = m.PanelApp->isVisibleTo(&m);
    if (n && !b && !a)
        return Shown::NoDev;
    if (!n && b && !a)
        return Shown::Boot;
    if (!n && !b && a)
        return Shown::App;
    if (!n && !b && !a)
        return Shown::None;
    // ADD_FAILURE marks the test as failed without leaving the function, which ASSERT macros
    // cannot do here because a value has to be returned. The caller then goes on with None.
    ADD_FAILURE() << "more than one panel shown";
    return Shown::None;
}

// Applies the change to a copy of the default state and returns that copy, so a test spells out
// just the fields it cares about and every row of a table starts from the same defaults.
sim::VirtualKD718::State stateWith(std::function<void(sim::VirtualKD718::State&)> change)
{
    auto s = WindowRig::DefaultState();
    change(s);
    return s;
}

TEST(Detection, ApplicationAndBootloaderPanelsWithTheirTexts)
{
    struct Row {
        bool boot;
        Shown panel;
    };
    for (const Row row : {Row {false, Shown::App}, Row {true, Shown::Boot}}) {
        // The mode has to be in the state before the rig is built, because Attach identifies the
        // device with whatever the state holds then.
        WindowRig rig({}, stateWith([&](auto& s) { s.boot = row.boot; }));
        rig.Attach();
        auto& m = *rig.main;
        EXPECT_TRUE(m.DeviceReady());
        EXPECT_EQ(shownPanel(m), row.panel);
        // Both panels get their texts whichever of them is shown, so the labels of the hidden
        // panel are checked too.
        for (QLabel* l : {m.PanelAppSV, m.PanelBootSV})
            EXPECT_EQ(l->text(), QStringLiteral("Верися ПО : 261"));
        for (QLabel* l : {m.PanelAppID, m.PanelBootID})
            EXPECT_EQ(l->text(), QStringLiteral("Идентификатор : 300 (0000012Ch)"));
        EXPECT_EQ(rig.device->sends, 3) << "type, version and identifier: three exchanges";
        EXPECT_EQ(m.ActiveDevice(), rig.hid->Current());
        EXPECT_TRUE(rig.hid->Current()->IsOpen());
    }
}

TEST(Detection, IdentificationTexts)
{
    struct Row {
        uint16_t version;
        uint32_t id;
        const char* versionText;
        const char* idText;
    };
    // Zero is shown as the demo text for the version and for the identifier. The other rows fix
    // the number format: 0x80000001 must read 2147483649, where a signed conversion would give a
    // negative number, and 0xABC is 2748 in decimal but padded to eight digits, 00000ABC, in
    // hexadecimal.
    const Row rows[] = {
        {0, 0, "Верися ПО : ДЕМО", "Идентификатор : ДЕМО"},
        {1, 0x80000001u, "Верися ПО : 1", "Идентификатор : 2147483649 (80000001h)"},
        {65535, 0xFFFFFFFFu, "Верися ПО : 65535", "Идентификатор : 4294967295 (FFFFFFFFh)"},
        {10, 0xABCu, "Верися ПО : 10", "Идентификатор : 2748 (00000ABCh)"},
    };
    for (const Row& row : rows) {
        WindowRig rig({}, stateWith([&](auto& s) { s.version = row.version, s.id = row.id; }));
        rig.Attach();
        EXPECT_EQ(rig.main->PanelAppSV->text(), QString::fromUtf8(row.versionText));
        EXPECT_EQ(rig.main->PanelBootSV->text(), QString::fromUtf8(row.versionText));
        EXPECT_EQ(rig.main->PanelAppID->text(), QString::fromUtf8(row.idText));
        EXPECT_EQ(rig.main->PanelBootID->text(), QString::fromUtf8(row.idText));
    }
}

TEST(Detection, VendorMismatchLeavesEverythingAlone)
{
    // The comparison is exact and case-sensitive.
    WindowRig rig({}, stateWith([](auto& s) { s.vendor = QStringLiteral("Test.Vendor"); }));
    rig.Attach();
    EXPECT_FALSE(rig.main->DeviceReady());
    EXPECT_EQ(rig.main->ActiveDevice(), nullptr);
    // The vendor is compared before the device is opened, so a foreign device is not touched. It
    // is not recorded as the active device either, unlike one whose opening fails.
    EXPECT_EQ(rig.hid->Current()->opens, 0);
    EXPECT_EQ(shownPanel(*rig.main), Shown::NoDev);
}

TEST(Detection, OpenFailureNamesTheDeviceButAcceptsNothing)
{
    WindowRig rig;
    // Set before Attach, since detection has already run when Attach returns.
    rig.hid->failNextOpen = true;
    rig.Attach();
    EXPECT_FALSE(rig.main->DeviceReady());
    // ActiveDevice is set although nothing was accepted. Code that needs a usable device has to
    // ask DeviceReady and not compare this pointer with null.
    EXPECT_EQ(rig.main->ActiveDevice(), rig.hid->Current());
    EXPECT_EQ(rig.device->sends, 0);
    EXPECT_EQ(shownPanel(*rig.main), Shown::NoDev);
}

TEST(Detection, WrongOrUnreadableTypeClosesTheDevice)
{
    struct Row {
        const char* name;
        uint8_t type;
        bool failType;
        int sends;
    };
    // A type that is read but wrong is final after one exchange. A type whose reply has a wrong
    // echo each time costs three sends before the device is given up.
    for (const Row row : {Row {"type 0x35", 0x35, false, 1}, Row {"type read fails", 0x34, true, 3}}) {
        SCOPED_TRACE(row.name);
        WindowRig rig({}, stateWith([&](auto& s) { s.type = row.type; }));
        // The fault covers every fetch and not just the first, otherwise a repeated attempt would
        // succeed and the device would be accepted.
        if (row.failType)
            rig.device->faults
                = [](Phase p, const uint8_t*, int) { return p == Phase::Fetch ? Fault::WrongEcho : Fault::None; };
        rig.Attach();
        EXPECT_FALSE(rig.main->DeviceReady());
        EXPECT_EQ(rig.device->sends, row.sends);
        EXPECT_FALSE(rig.hid->Current()->IsOpen());
        EXPECT_EQ(rig.main->ActiveDevice(), rig.hid->Current());
        EXPECT_EQ(shownPanel(*rig.main), Shown::NoDev);
        // The version was not obtained in either row, so the label must say so and not keep a
        // number.
        EXPECT_EQ(rig.main->PanelAppSV->text(), QStringLiteral("Верися ПО не прочитана"));
    }
}

TEST(Detection, VersionFailureSetsLabelsAndLeavesTheDeviceOpenButNotAccepted)
{
    WindowRig rig;
    // The marker text proves that the failure itself writes the labels; without it a text left
    // from the start of the window could pass the check.
    rig.main->PanelAppSV->setText(QStringLiteral("x"));
    rig.main->PanelBootSV->setText(QStringLiteral("x"));
    // Index 0 is the type exchange, which has to succeed to get as far as the version. From index
    // 1 on every send fails, so repeating the request does not help.
    rig.device->faults = [](Phase p, const uint8_t*, int index) {
        return p == Phase::Send && index >= 1 ? Fault::FailSend : Fault::None;
    };
    rig.Attach();
    EXPECT_FALSE(rig.main->DeviceReady());
    // Here the device stays open, whereas a wrong or unreadable type closes it. In both cases it
    // is not accepted and the waiting panel stays.
    EXPECT_TRUE(rig.hid->Current()->IsOpen());
    EXPECT_EQ(rig.main->ActiveDevice(), rig.hid->Current());
    EXPECT_EQ(shownPanel(*rig.main), Shown::NoDev);
    EXPECT_EQ(rig.main->PanelAppSV->text(), QStringLiteral("Верися ПО не прочитана"));
    EXPECT_EQ(rig.main->PanelBootSV->text(), QStringLiteral("Верися ПО не прочитана"));
    EXPECT_EQ(rig.main->PanelAppID->text(), QStringLiteral("Идентификатор не прочитан"));

    // Not offered again while it stays plugged in: a removal does nothing.
    rig.hid->Unplug();
    WindowRig::Pump();
    EXPECT_EQ(shownPanel(*rig.main), Shown::NoDev);
}

TEST(Detection, IdentifierFailureStillAcceptsTheDevice)
{
    WindowRig rig;
    rig.main->PanelAppID->setText(QStringLiteral("x"));
    // Fetches 0 and 1 bring the type and the version. Everything from index 2 on fails, which
    // covers the identifier and any repeat of its request.
    rig.device->faults = [](Phase p, const uint8_t*, int index) {
        return p == Phase::Fetch && index >= 2 ? Fault::FailFetch : Fault::None;
    };
    rig.Attach();
    // The identifier is the one value the window can do without: type and version decide whether
    // the device is accepted, and a missing identifier changes just its label.
    EXPECT_TRUE(rig.main->DeviceReady());
    EXPECT_EQ(shownPanel(*rig.main), Shown::App);
    EXPECT_EQ(rig.main->PanelAppSV->text(), QStringLiteral("Верися ПО : 261"));
    EXPECT_EQ(rig.main->PanelAppID->text(), QStringLiteral("Идентификатор не прочитан"));
    EXPECT_EQ(rig.main->PanelBootID->text(), QStringLiteral("Идентификатор не прочитан"));
}

TEST(Detection, UnknownProductIsAcceptedWithNoPanel)
{
    // These differ from the known names KD718 and KD718_BOOT by letter case, a trailing space or
    // an extra digit, so the product is matched exactly, without trimming or prefix comparison.
    for (const char* product : {"kd718_boot", "KD718 ", "KD7180", ""}) {
        SCOPED_TRACE(product);
        WindowRig rig({}, stateWith([&](auto& s) { s.product = QString::fromLatin1(product); }));
        rig.Attach();
        EXPECT_TRUE(rig.main->DeviceReady());
        // The waiting panel is hidden because a device was accepted, yet neither working panel
        // fits it. The removal below must still bring the waiting panel back, so it cannot depend
        // on which panel was shown.
        EXPECT_EQ(shownPanel(*rig.main), Shown::None);
        rig.hid->Unplug();
        WindowRig::Pump();
        EXPECT_FALSE(rig.main->DeviceReady());
        EXPECT_EQ(shownPanel(*rig.main), Shown::NoDev);
    }
}

TEST(Detection, RemovalOfTheAcceptedDeviceShowsTheWaitingPanel)
{
    WindowRig rig;
    rig.Attach();
    // The pointer is kept because Current names another object after the device is plugged in
    // again. It is also used after Unplug, so the simulation has to keep removed device objects
    // alive.
    sim::SimHidDevice* first = rig.hid->Current();
    rig.hid->Unplug();
    WindowRig::Pump();
    EXPECT_FALSE(rig.main->DeviceReady());
    EXPECT_EQ(shownPanel(*rig.main), Shown::NoDev);
    EXPECT_EQ(rig.main->ActiveDevice(), first) << "left naming the removed device";
    EXPECT_FALSE(first->IsOpen());
    EXPECT_FALSE(first->OpenFile()) << "a removed device cannot be opened again";
    // The operation passed in would report success, so a false result can come just from
    // RunOnDevice refusing to run it. That refusal matters because ActiveDevice still names the
    // removed device.
    EXPECT_FALSE(rig.main->RunOnDevice([](device::Transport&) { return device::Result::Success(); }, {}))
        << "nothing runs on a removed device";

    // Plugged in again: a new device object, accepted again.
    rig.hid->Plug();
    WindowRig::Pump();
    EXPECT_TRUE(rig.main->DeviceReady());
    EXPECT_NE(rig.main->ActiveDevice(), first);
}

TEST(Detection, SecondKD718IsIgnoredEvenAfterTheFirstLeaves)
{
    WindowRig rig;
    rig.Attach();
    sim::VirtualKD718 other(WindowRig::DefaultState());
    // The second device reports the bootloader product while the first shows the application
    // panel, so the visible panel tells which of the two the window is using.
    sim::SimHidDevice* second = rig.hid->PlugOther(WindowRig::Vendor(), QStringLiteral("KD718_BOOT"), &other);
    WindowRig::Pump();
    EXPECT_EQ(second->opens, 0);
    EXPECT_EQ(shownPanel(*rig.main), Shown::App);

    rig.hid->Unplug();
    WindowRig::Pump();
    EXPECT_EQ(shownPanel(*rig.main), Shown::NoDev);
    EXPECT_EQ(second->opens, 0) << "not offered again until it is replugged";

    // Detection is tied to the arrival of a device. Freeing the place of the first one does not
    // make the window look again at those already plugged in, so the second has to leave and
    // return.
    rig.hid->UnplugOther(second);
    sim::SimHidDevice* again = rig.hid->PlugOther(WindowRig::Vendor(), QStringLiteral("KD718_BOOT"), &other);
    WindowRig::Pump();
    EXPECT_EQ(rig.main->ActiveDevice(), again);
    EXPECT_EQ(shownPanel(*rig.main), Shown::Boot);
}

TEST(Detection, RemovalOfAnotherDeviceChangesNothing)
{
    WindowRig rig;
    rig.Attach();
    // A removal has to be matched with the accepted device. If any removal counted, unplugging
    // this mouse would close the KD718 and show the waiting panel.
    sim::SimHidDevice* mouse = rig.hid->PlugOther(QStringLiteral("Logi"), QStringLiteral("Mouse"));
    WindowRig::Pump();
    rig.hid->UnplugOther(mouse);
    WindowRig::Pump();
    EXPECT_TRUE(rig.main->DeviceReady());
    EXPECT_EQ(shownPanel(*rig.main), Shown::App);
    EXPECT_TRUE(rig.hid->Current()->IsOpen());
}

TEST(Detection, ForeignDeviceFirstThenTheKD718)
{
    // Detection must pass over a device of another vendor, and one with null vendor and product
    // strings, and still go on to the KD718.
    WindowRig rig({}, stateWith([](auto& s) {
                      s.foreign = {{QStringLiteral("Logi"), QStringLiteral("Keyboard")}, {QString(), QString()}};
                  }));
    rig.Attach();
    EXPECT_TRUE(rig.main->DeviceReady());
    EXPECT_EQ(rig.main->ActiveDevice(), rig.hid->Current());
    EXPECT_EQ(shownPanel(*rig.main), Shown::App);
}

TEST(Detection, ChangesDuringIdentificationAreDeliveredAfterIt)
{
    KD718_SKIP_ON_WORKERS("unplugs the device from inside a transaction and looks at the window inside a wait");
    // The device leaves while its identifier is being read (inside a wait):
    // the removal is handled after the identification has ended, and the
    // device is not accepted.
    WindowRig rig;
    bool shownDuringConnect = false;
    rig.device->faults = [&](Phase p, const uint8_t*, int index) {
        // Fetch 2 is the first reply for the identifier. The exact comparison unplugs the device
        // once, and the wrong echo makes the exchange fail at that moment.
        if (p == Phase::Fetch && index == 2) {
            rig.hid->Unplug();
            return Fault::WrongEcho;
        }
        return Fault::None;
    };
    // Samples the window in every wait and remembers any sight of a panel other than the waiting
    // one, since a panel shown briefly would be gone again by the time Attach returns.
    rig.wait.onWait
        = [&](uint32_t) { shownDuringConnect = shownDuringConnect || shownPanel(*rig.main) != Shown::NoDev; };
    rig.Attach();
    EXPECT_FALSE(shownDuringConnect) << "a device is shown only once it is identified";
    // The removal is still queued at this point; pumping the events delivers it.
    WindowRig::Pump();
    EXPECT_FALSE(rig.main->DeviceReady());
    EXPECT_EQ(shownPanel(*rig.main), Shown::NoDev);
    EXPECT_EQ(rig.main->PanelAppID->text(), QStringLiteral("Идентификатор не прочитан"));
}

TEST(Detection, PersonalitySwitchPassesThroughTheWaitingPanel)
{
    KD718_SKIP_ON_WORKERS("looks at the window between the switch's reply and the device's return");
    // The delay keeps the device away long enough for the waiting panel to be seen after one Pump,
    // before the device returns as a bootloader.
    WindowRig rig({}, stateWith([](auto& s) { s.switchMs = 100; }));
    rig.Attach();
    ASSERT_EQ(shownPanel(*rig.main), Shown::App);
    rig.main->PanelAppRunBoot->click();
    EXPECT_EQ(shownPanel(*rig.main), Shown::App) << "the reply comes first";
    WindowRig::Pump();
    EXPECT_EQ(shownPanel(*rig.main), Shown::NoDev);
    // The return takes time, so the test polls for the panel instead of pumping once.
    EXPECT_TRUE(testing_support::WaitUntil([&] { return shownPanel(*rig.main) == Shown::Boot; }));
    EXPECT_TRUE(rig.device->state().boot);
}

} // namespace

namespace {

TEST(Detection, DeviceArrivingDuringAnOperationIsIdentifiedAfterIt)
{
    KD718_SKIP_ON_WORKERS("swaps the device inside a wait of the write");
    // The device is swapped for another KD718 in the middle of a schedule
    // write: the rest of the words must not go to the new device.
    WindowRig rig;
    rig.Attach();
    sim::VirtualKD718 other(WindowRig::DefaultState());
    // A recognisable filling: a single schedule word written to the new device by mistake would
    // change some of these bytes and fail the last check.
    other.state().schedule.fill(0x22);
    const QString file = rig.folder.filePath(QStringLiteral("one.shd"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("05/03/24 3 09:07:45 CH2 ON\r\n");
    }
    rig.ui.openAnswers.push_back(file);
    sim::SimHidDevice* second = nullptr;
    rig.wait.onWait = [&](uint32_t) {
        // Identification takes 3 sends, so more than 20 puts the swap well inside the write. The
        // test of second makes it happen once, although this function runs in every wait.
        if (!second && rig.device->sends > 20) {
            rig.hid->Unplug();
            second = rig.hid->PlugOther(WindowRig::Vendor(), QStringLiteral("KD718"), &other);
        }
    };
    rig.main->PanelAppWriteShd->click();
    // Guards the checks below: if the write had ended before the swap condition was met, they
    // would prove nothing.
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(other.sends, 0) << "nothing was sent to the new device during the write";
    // Checked before Pump, so the colour is the result of the interrupted write and not of the
    // identification that follows.
    EXPECT_EQ(app::TMain::PanelColor(rig.main->PanelApp), app::ColorFailure);

    WindowRig::Pump();
    EXPECT_TRUE(rig.main->DeviceReady());
    EXPECT_EQ(rig.main->ActiveDevice(), second);
    // Three sends are exactly the type, version and identifier exchanges, which leaves no room for
    // a word of the old schedule.
    EXPECT_EQ(other.sends, 3) << "identified after the operation";
    EXPECT_TRUE(
        std::all_of(other.state().schedule.begin(), other.state().schedule.end(), [](uint8_t b) { return b == 0x22; }));
}

} // namespace
