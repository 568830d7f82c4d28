// SPDX-License-Identifier: GPL-3.0-or-later
// Detection and identification by the hub with the window's rule (the first
// KD718 only), without a window: which device is taken, how it is
// identified, what a failed step leaves open, and what removals and arrivals
// during an operation do.
#include "core/DeviceHub.h"
#include "sim/SimController.h"
#include "support/CoreSupport.h"

#include <gtest/gtest.h>

#include <functional>

using sim::Fault;
using sim::Phase;
using testing_support::Pump;
using testing_support::TestDeviceState;
using testing_support::TestVendor;

namespace {

sim::VirtualKD718::State stateWith(const std::function<void(sim::VirtualKD718::State&)>& change)
{
    auto s = TestDeviceState();
    change(s);
    return s;
}

// One virtual KD718 on a controller and a hub that takes the first KD718,
// its operations inline through a recording wait.
struct Detection {
    explicit Detection(sim::VirtualKD718::State state = TestDeviceState()) : device(std::move(state)), hid(device)
    {
        QObject::connect(&hub, &core::DeviceHub::versionUnread, [this](core::DeviceSession*) { ++versionUnread; });
        QObject::connect(&hub, &core::DeviceHub::deviceRemoved, [this](core::DeviceSession*) { ++removed; });
        QObject::connect(&hub, &core::DeviceHub::deviceAccepted, [this](core::DeviceSession*) { ++accepted; });

        hub.Attach();
    }
    void attach()
    {
        hid.Start();
        Pump();
    }
    device::Mode mode() const { return hub.Accepted() ? hub.Accepted()->mode() : device::Mode::None; }

    sim::VirtualKD718 device;
    sim::SimController hid;
    testing_support::RecordingWait wait;
    core::DeviceHub hub {hid, TestVendor(), core::Acceptance::FirstOnly, &wait};
    int versionUnread = 0, removed = 0, accepted = 0;
};

// Both personalities: type, version and identifier in three exchanges, the
// device left open and accepted in its mode.
TEST(Detection, ApplicationAndBootloaderAreIdentified)
{
    for (const bool boot : {false, true}) {
        SCOPED_TRACE(boot ? "bootloader" : "application");
        Detection d(stateWith([&](auto& s) { s.boot = boot; }));
        d.attach();
        ASSERT_TRUE(d.hub.DeviceReady());
        EXPECT_EQ(d.mode(), boot ? device::Mode::Bootloader : device::Mode::Application);
        const device::Identification& id = d.hub.Accepted()->identity();
        EXPECT_EQ(id.outcome, device::Identification::Identified);
        EXPECT_EQ(id.version, 261);
        EXPECT_EQ(id.id, 300u);
        EXPECT_EQ(d.device.sends, 3) << "type, version and identifier: three exchanges";
        EXPECT_EQ(d.hub.ActiveDevice(), d.hid.Current());
        EXPECT_TRUE(d.hid.Current()->IsOpen());
    }
}

// What each step that fails leaves: a vendor string that differs (even in
// case) is never opened; a device that cannot be opened, or whose type is
// wrong or unreadable, is named but not taken (closed again after a type);
// one whose version cannot be read stays open but is not taken and not
// offered again, so its removal does nothing; one whose identifier cannot be
// read is still taken.
TEST(Detection, WhatAFailedStepLeaves)
{
    struct Row {
        const char* name;
        std::function<void(sim::VirtualKD718::State&)> state;
        std::function<void(Detection&)> fault;
        bool ready, active, open, versionUnread;
        int opens, sends;
    };
    const Row rows[] = {
        {"vendor differs in case",
         [](auto& s) { s.vendor = QStringLiteral("Test.Vendor"); },
         {},
         false,
         false,
         false,
         false,
         0,
         0},
        {"open fails", {}, [](Detection& d) { d.hid.failNextOpen = true; }, false, true, false, false, 1, 0},
        {"type 0x35", [](auto& s) { s.type = 0x35; }, {}, false, true, false, false, 1, 1},
        {"type unreadable",
         {},
         [](Detection& d) {
             d.device.faults
                 = [](Phase p, const uint8_t*, int) { return p == Phase::Fetch ? Fault::WrongEcho : Fault::None; };
         },
         false,
         true,
         false,
         false,
         1,
         3},
        {"version unreadable",
         {},
         [](Detection& d) {
             d.device.faults = [](Phase p, const uint8_t*, int index) {
                 return p == Phase::Send && index >= 1 ? Fault::FailSend : Fault::None;
             };
         },
         false,
         true,
         true,
         true,
         1,
         4},
        {"identifier unreadable",
         {},
         [](Detection& d) {
             d.device.faults = [](Phase p, const uint8_t*, int index) {
                 return p == Phase::Fetch && index >= 2 ? Fault::FailFetch : Fault::None;
             };
         },
         true,
         true,
         true,
         false,
         1,
         5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Detection d(stateWith([&](auto& s) {
            if (row.state)
                row.state(s);
        }));
        if (row.fault)
            row.fault(d);
        d.attach();
        EXPECT_EQ(d.hub.DeviceReady(), row.ready);
        EXPECT_EQ(d.hub.ActiveDevice(), row.active ? d.hid.Current() : nullptr);
        EXPECT_EQ(d.hid.Current()->IsOpen(), row.open);
        EXPECT_EQ(d.hid.Current()->opens, row.opens);
        EXPECT_EQ(d.device.sends, row.sends);
        EXPECT_EQ(d.versionUnread, row.versionUnread ? 1 : 0);
        if (row.ready) {
            EXPECT_FALSE(d.hub.Accepted()->identity().id.has_value());
        }
        d.hid.Unplug();
        Pump();
        EXPECT_EQ(d.removed, row.ready ? 1 : 0) << "only a device that was taken is removed";
    }
}

TEST(Detection, UnknownProductIsAcceptedInNoMode)
{
    for (const char* product : {"kd718_boot", "KD718 ", "KD7180", ""}) {
        SCOPED_TRACE(product);
        Detection d(stateWith([&](auto& s) { s.product = QString::fromLatin1(product); }));
        d.attach();
        ASSERT_TRUE(d.hub.DeviceReady());
        EXPECT_EQ(d.mode(), device::Mode::Unknown);
        d.hid.Unplug();
        Pump();
        EXPECT_FALSE(d.hub.DeviceReady());
    }
}

// The accepted device leaves: it is closed, cannot be opened again and runs
// nothing; plugged in again it is a new device object, taken again.
TEST(Detection, RemovalAndReturnOfTheAcceptedDevice)
{
    Detection d;
    d.attach();
    sim::SimHidDevice* first = d.hid.Current();
    d.hid.Unplug();
    Pump();
    EXPECT_FALSE(d.hub.DeviceReady());
    EXPECT_EQ(d.removed, 1);
    EXPECT_EQ(d.hub.ActiveDevice(), first) << "left naming the removed device";
    EXPECT_FALSE(first->IsOpen());
    EXPECT_FALSE(first->OpenFile()) << "a removed device cannot be opened again";
    EXPECT_FALSE(d.hub.Run(d.hub.Accepted(), [](device::Transport&) { return device::Result::Success(); }, {}))
        << "nothing runs on a removed device";

    d.hid.Plug();
    Pump();
    EXPECT_TRUE(d.hub.DeviceReady());
    EXPECT_NE(d.hub.ActiveDevice(), first);
}

// A second KD718 is never asked, also once the first has left, until it is
// plugged in again; another device's arrival and removal change nothing; a
// foreign device first does not keep the KD718 from being taken.
TEST(Detection, OnlyTheFirstKD718IsTaken)
{
    {
        Detection d;
        d.attach();
        sim::VirtualKD718 other(TestDeviceState());
        sim::SimHidDevice* second = d.hid.PlugOther(TestVendor(), QStringLiteral("KD718_BOOT"), &other);
        Pump();
        EXPECT_EQ(second->opens, 0);
        d.hid.Unplug();
        Pump();
        EXPECT_FALSE(d.hub.DeviceReady());
        EXPECT_EQ(second->opens, 0) << "not offered again until it is replugged";
        d.hid.UnplugOther(second);
        sim::SimHidDevice* again = d.hid.PlugOther(TestVendor(), QStringLiteral("KD718_BOOT"), &other);
        Pump();
        EXPECT_EQ(d.hub.ActiveDevice(), again);
        EXPECT_EQ(d.mode(), device::Mode::Bootloader);
    }
    {
        Detection d;
        d.attach();
        sim::SimHidDevice* mouse = d.hid.PlugOther(QStringLiteral("Logi"), QStringLiteral("Mouse"));
        Pump();
        d.hid.UnplugOther(mouse);
        Pump();
        EXPECT_TRUE(d.hub.DeviceReady());
        EXPECT_EQ(d.removed, 0);
        EXPECT_TRUE(d.hid.Current()->IsOpen());
    }
    {
        Detection d(stateWith([](auto& s) {
            s.foreign = {{QStringLiteral("Logi"), QStringLiteral("Keyboard")}, {QString(), QString()}};
        }));
        d.attach();
        EXPECT_TRUE(d.hub.DeviceReady());
        EXPECT_EQ(d.hub.ActiveDevice(), d.hid.Current());
    }
}

// The device leaves during its identification: the removal is handled after
// it, and the device is not taken. Another KD718 swapped in during an
// operation gets nothing of it and is identified after it.
TEST(Detection, ChangesDuringWorkAreHandledAfterIt)
{
    {
        Detection d;
        d.device.faults = [&](Phase p, const uint8_t*, int index) {
            if (p == Phase::Fetch && index == 2) {
                d.hid.Unplug();
                return Fault::WrongEcho;
            }
            return Fault::None;
        };
        d.attach();
        Pump();
        EXPECT_FALSE(d.hub.DeviceReady());
        EXPECT_EQ(d.removed, d.accepted) << "whatever was taken is let go again";
        EXPECT_EQ(d.hub.OwnedSessions(), 0u);
    }
    {
        Detection d;
        d.attach();
        sim::VirtualKD718 other(TestDeviceState());
        sim::SimHidDevice* second = nullptr;
        const bool ran = d.hub.Run(d.hub.Accepted(),
                                   [&](device::Transport&) {
                                       d.hid.Unplug();
                                       second = d.hid.PlugOther(TestVendor(), QStringLiteral("KD718"), &other);
                                       Pump();
                                       EXPECT_EQ(other.sends, 0)
                                           << "nothing is sent to the new device during the operation";
                                       return device::Result::Success();
                                   },
                                   {});
        ASSERT_TRUE(ran);
        ASSERT_NE(second, nullptr);
        Pump();
        EXPECT_TRUE(d.hub.DeviceReady());
        EXPECT_EQ(d.hub.ActiveDevice(), second);
        EXPECT_EQ(other.sends, 3) << "identified after the operation";
    }
}

} // namespace
