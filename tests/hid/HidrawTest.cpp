// SPDX-License-Identifier: GPL-3.0-or-later
// The real HID layer (hidapi's hidraw backend, the libudev monitor, strings
// from sysfs, the feature-report ioctls) on a mocked KD718: what arrives and
// leaves, the bytes of every transaction as they cross the ioctl, short
// transfers and removals in the middle of an operation, transfers on a
// worker thread against a close, and the waiting panel's line about a node
// the user may not open.
#include "hid/MockHidraw.h"

#include "device/Transport.h"
#include "hid/HidapiController.h"
#include "support/Support.h"

#include <hidapi/hidapi.h>

#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

using testing_support::WaitUntil;

namespace {

const QString Vendor = QStringLiteral("test.vendor");

// Runs `f` when the scope ends, also after a failed ASSERT.
struct ScopeExit {
    std::function<void()> f;
    ~ScopeExit() { f(); }
};

struct Event {
    bool arrival;
    hid::IHidDevice* device;
};

class Hidraw : public ::testing::Test {
protected:
    mockhid::MockHidraw& AddKD718(bool boot = false, int collections = 1)
    {
        mockhid::DeviceSpec spec;
        spec.vendor = Vendor;
        spec.kd718 = mockhid::Testbed::KD718State();
        spec.kd718->boot = boot;
        spec.collections = collections;
        return bed.Add(spec);
    }
    mockhid::MockHidraw& AddForeign()
    {
        mockhid::DeviceSpec spec;
        spec.vendor = QStringLiteral("other.maker");
        spec.product = QStringLiteral("Keypad");
        spec.vid = 0x046D;
        spec.pid = 0xC31C;
        return bed.Add(spec);
    }
    // The controller is made after the testbed exists (umockdev answers
    // "in a mock environment?" once) and goes before it.
    void StartController()
    {
        hid = std::make_unique<hid::HidapiController>();
        // The test looks at devices after their removal: it shares each one,
        // as a session does.
        hid->SetHandlers(
            [this](hid::IHidDevice* d) {
                held.push_back(hid->Share(d));
                events.push_back({true, d});
            },
            [this](hid::IHidDevice* d) {
                events.push_back({false, d});
            });
        hid->Start();
        ASSERT_TRUE(hid->Monitoring());
    }
    bool WaitEvents(size_t count)
    {
        return WaitUntil([&] { return events.size() >= count; }, 10000);
    }
    hid::IHidDevice* Arrived(const QString& product) const
    {
        for (const Event& e : events)
            if (e.arrival && e.device->ProductName() == product)
                return e.device;
        return nullptr;
    }

    mockhid::Testbed bed;
    std::unique_ptr<hid::HidapiController> hid;
    std::vector<Event> events;
    std::vector<std::shared_ptr<hid::IHidDevice>> held; // every device that arrived
    testing_support::RecordingWait wait;
    std::vector<uint8_t> image = std::vector<uint8_t>(100000, 0xFF);
    device::Transport link {wait, image.data()};
};

std::vector<uint8_t> bytes(std::initializer_list<int> values)
{
    std::vector<uint8_t> out;
    for (int v : values)
        out.push_back(uint8_t(v));
    return out;
}

TEST_F(Hidraw, DevicesPresentAtStartArriveWithTheirStringsAndNodes)
{
    auto& kd = AddKD718();
    auto& other = AddForeign();
    other.Plug();
    kd.Plug();
    StartController();
    EXPECT_TRUE(events.empty()) << "reported from the event loop, not from Start";
    // Reported ahead of what is queued after Start: a command line that looks
    // once its loop runs finds the devices that were there.
    size_t seenFirst = 0;
    QTimer::singleShot(0, [&] { seenFirst = events.size(); });
    ASSERT_TRUE(WaitEvents(2));
    testing_support::WindowRig::Pump(3);
    EXPECT_EQ(seenFirst, 2u);
    testing_support::WindowRig::Pump(5);
    ASSERT_EQ(events.size(), 2u);
    hid::IHidDevice* kd718 = Arrived(QStringLiteral("KD718"));
    hid::IHidDevice* keypad = Arrived(QStringLiteral("Keypad"));
    ASSERT_TRUE(kd718 && keypad);
    EXPECT_EQ(kd718->VendorName(), Vendor);
    EXPECT_EQ(kd718->Path(), kd.Node());
    EXPECT_EQ(keypad->VendorName(), QStringLiteral("other.maker"));
    EXPECT_EQ(keypad->Path(), other.Node());
    // Where each is plugged in: its USB parent in sysfs.
    EXPECT_EQ(kd718->Usb().port, kd.Port());
    EXPECT_EQ(kd718->Usb().serial, kd.Serial());
    EXPECT_EQ(kd718->Usb().Ids(), QStringLiteral("16c0:05df"));
    EXPECT_EQ(keypad->Usb().port, other.Port());
    EXPECT_NE(keypad->Usb().port, kd718->Usb().port);
    EXPECT_FALSE(kd718->IsOpen()) << "the strings come from sysfs, nothing is opened";
    EXPECT_TRUE(kd.Transfers().empty());
}

TEST_F(Hidraw, ArrivalRemovalAndReplugThroughTheUdevMonitor)
{
    auto& kd = AddKD718();
    StartController();
    testing_support::WindowRig::Pump(5);
    ASSERT_TRUE(events.empty());

    kd.Plug();
    ASSERT_TRUE(WaitEvents(1));
    hid::IHidDevice* first = events[0].device;
    EXPECT_TRUE(events[0].arrival);
    EXPECT_EQ(first->ProductName(), QStringLiteral("KD718"));
    ASSERT_TRUE(first->OpenFile());
    link.ActiveDevice = first;
    uint8_t type = 0;
    EXPECT_TRUE(link.ReadDeviceType(type));
    EXPECT_EQ(type, 0x34);

    kd.Unplug();
    ASSERT_TRUE(WaitEvents(2));
    EXPECT_FALSE(events[1].arrival);
    EXPECT_EQ(events[1].device, first);
    EXPECT_FALSE(first->IsOpen()) << "closed before the removal is reported";
    const size_t seen = kd.Transfers().size();
    EXPECT_FALSE(link.ReadDeviceType(type));
    EXPECT_FALSE(first->OpenFile()) << "a removed device never opens again";
    EXPECT_EQ(first->OpenError(), ENODEV);
    EXPECT_EQ(kd.Transfers().size(), seen) << "nothing reaches the node of a removed device";

    kd.Plug();
    ASSERT_TRUE(WaitEvents(3));
    EXPECT_TRUE(events[2].arrival);
    hid::IHidDevice* second = events[2].device;
    EXPECT_NE(second, first) << "a new arrival is a new device object";
    ASSERT_TRUE(second->OpenFile());
    link.ActiveDevice = second;
    EXPECT_TRUE(link.ReadDeviceType(type));
    testing_support::WindowRig::Pump(5);
    EXPECT_EQ(events.size(), 3u);
}

TEST_F(Hidraw, AnotherMakersDeviceAndTheKD718SideBySide)
{
    auto& kd = AddKD718();
    auto& other = AddForeign();
    StartController();
    other.Plug();
    kd.Plug();
    ASSERT_TRUE(WaitEvents(2));
    hid::IHidDevice* kd718 = Arrived(QStringLiteral("KD718"));
    hid::IHidDevice* keypad = Arrived(QStringLiteral("Keypad"));
    ASSERT_TRUE(kd718 && keypad);
    ASSERT_TRUE(kd718->OpenFile());

    // The other device leaves: only its removal comes, the KD718 keeps working.
    other.Unplug();
    ASSERT_TRUE(WaitEvents(3));
    EXPECT_FALSE(events[2].arrival);
    EXPECT_EQ(events[2].device, keypad);
    EXPECT_TRUE(kd718->IsOpen());
    link.ActiveDevice = kd718;
    uint32_t id = 0;
    EXPECT_TRUE(link.ReadDeviceId(id));
    EXPECT_EQ(id, 300u);
    EXPECT_TRUE(other.Transfers().empty()) << "nothing was sent to the other maker's device";
}

TEST_F(Hidraw, OneDevicePerPathWhenHidapiListsThePathTwice)
{
    auto& kd = AddKD718(false, 2);
    kd.Plug();
    // What hidapi itself reports for a descriptor with two collections.
    int listed = 0;
    hid_device_info* list = hid_enumerate(0, 0);
    for (hid_device_info* i = list; i; i = i->next)
        listed += i->path && kd.Node() == QString::fromUtf8(i->path);
    hid_free_enumeration(list);
    ASSERT_EQ(listed, 2);

    StartController();
    ASSERT_TRUE(WaitEvents(1));
    kd.Unplug();
    ASSERT_TRUE(WaitEvents(2));
    kd.Plug(); // another add event: a second scan must not add the path again
    ASSERT_TRUE(WaitEvents(3));
    testing_support::WindowRig::Pump(5);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_TRUE(events[0].arrival);
    EXPECT_FALSE(events[1].arrival);
    EXPECT_TRUE(events[2].arrival);
}

// Every transaction of the protocol as it crosses the node: a 9-byte set with
// report ID 0 first, then a 9-byte get asking for report 0.
TEST_F(Hidraw, EveryTransactionKindCrossesTheIoctlAsNineBytesWithReportIdZero)
{
    struct Row {
        const char* name;
        bool boot;
        std::vector<uint8_t> request;
        std::function<bool(device::Transport&, std::vector<uint8_t>& buffer)> run;
        std::function<void(const sim::VirtualKD718::State&)> check;
    };
    const std::vector<Row> rows = {
        {"ReadDeviceType",
         false,
         bytes({0, 0x1D, 0, 0, 0, 0, 0, 0, 0}),
         [](device::Transport& t, std::vector<uint8_t>&) {
             uint8_t v = 0;
             return t.ReadDeviceType(v) && v == 0x34;
         },
         {}},
        {"ReadFirmwareVersion",
         true,
         bytes({0, 0x1D, 0, 0, 0, 0, 0, 0, 0}),
         [](device::Transport& t, std::vector<uint8_t>&) {
             int32_t v = 0;
             return t.ReadFirmwareVersion(v) && v == 261;
         },
         {}},
        {"ReadDeviceId",
         false,
         bytes({0, 0x1D, 0, 0, 0, 0, 0, 0, 0}),
         [](device::Transport& t, std::vector<uint8_t>&) {
             uint32_t v = 0;
             return t.ReadDeviceId(v) && v == 300;
         },
         {}},
        {"ErasePage",
         true,
         bytes({0, 0xF0, 5, 0, 0, 0, 0, 0, 0}),
         [](device::Transport& t, std::vector<uint8_t>&) { return t.ErasePage(5); },
         {}},
        {"LoadPageWord",
         true,
         bytes({0, 0xB0, 8, 0x11, 0x22, 0x33, 0x44, 0, 0}),
         [](device::Transport& t, std::vector<uint8_t>& buffer) {
             buffer[40] = 0x11, buffer[41] = 0x22, buffer[42] = 0x33, buffer[43] = 0x44;
             return t.LoadPageWord(8, 40);
         },
         {}},
        {"WritePage",
         true,
         bytes({0, 0xC0, 0, 0, 0, 0, 0, 0, 0}),
         [](device::Transport& t, std::vector<uint8_t>&) { return t.WritePage(0); },
         {}},
        {"CheckPage",
         true,
         bytes({0, 0xF4, 3, 0, 0, 0, 0, 0, 0}),
         [](device::Transport& t, std::vector<uint8_t>&) { return t.CheckPage(3); },
         {}},
        {"RunApplication",
         true,
         bytes({0, 0xAA, 0, 0, 0, 0, 0, 0, 0}),
         [](device::Transport& t, std::vector<uint8_t>&) { return t.RunApplication(); },
         {}},
        {"RunBootloader",
         false,
         bytes({0, 0x55, 0, 0, 0, 0, 0, 0, 0}),
         [](device::Transport& t, std::vector<uint8_t>&) { return t.RunBootloader(); },
         {}},
        {"ReadClockRegister",
         false,
         bytes({0, 0xD0, 2, 0, 0, 0, 0, 0, 0}),
         [](device::Transport& t, std::vector<uint8_t>&) {
             uint8_t v = 0;
             return t.ReadClockRegister(2, v) && v == 0x23;
         },
         {}},
        {"WriteClockRegister", false, bytes({0, 0xD1, 4, 0x15, 0, 0, 0, 0, 0}),
         [](device::Transport& t, std::vector<uint8_t>&) { return t.WriteClockRegister(4, 0x15); },
         [](const sim::VirtualKD718::State& s) { EXPECT_EQ(s.clock[4], 0x15); }},
        {"ReadScheduleWord",
         false,
         bytes({0, 0xE0, 1, 0, 0, 0, 0, 0, 0}),
         [](device::Transport& t, std::vector<uint8_t>& buffer) {
             // Word 1 is the second half of the first sample entry.
             return t.ReadScheduleWord(1) && buffer[4] == 0x07 && buffer[5] == 0x30 && buffer[7] == 0x11;
         },
         {}},
        {"WriteScheduleWord", false, bytes({0, 0xE1, 7, 0xAA, 0xBB, 0xCC, 0xDD, 0, 0}),
         [](device::Transport& t, std::vector<uint8_t>& buffer) {
             buffer[28] = 0xAA, buffer[29] = 0xBB, buffer[30] = 0xCC, buffer[31] = 0xDD;
             return t.WriteScheduleWord(7);
         },
         [](const sim::VirtualKD718::State& s) {
             EXPECT_EQ(s.schedule[28], 0xAA);
             EXPECT_EQ(s.schedule[31], 0xDD);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto& kd = AddKD718(row.boot);
        kd.Plug();
        hid::HidapiDevice device(kd.Node().toStdString(), Vendor, QStringLiteral("KD718"));
        ASSERT_TRUE(device.OpenFile());
        link.ActiveDevice = &device;
        // Stale bytes in the reply buffer must not reach the node as a report ID.
        std::fill(std::begin(link.ReplyReport), std::end(link.ReplyReport), uint8_t(0x5A));
        EXPECT_TRUE(row.run(link, image));
        const std::vector<mockhid::Transfer> seen = kd.Transfers();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_TRUE(seen[0].set);
        EXPECT_EQ(seen[0].request, row.request);
        EXPECT_EQ(seen[0].result, 9);
        EXPECT_FALSE(seen[1].set);
        ASSERT_EQ(seen[1].request.size(), 9u);
        EXPECT_EQ(seen[1].request[0], 0) << "the get asks for report 0";
        EXPECT_EQ(seen[1].result, 9);
        EXPECT_EQ(seen[1].reply[1], row.request[1]) << "the device echoed the command";
        if (row.check)
            row.check(kd.State());
        device.CloseFile();
        kd.Unplug();
    }
}

TEST_F(Hidraw, ShortTransfersAreFailures)
{
    auto& kd = AddKD718();
    kd.Plug();
    hid::HidapiDevice device(kd.Node().toStdString(), Vendor, QStringLiteral("KD718"));
    ASSERT_TRUE(device.OpenFile());
    uint8_t request[9] = {0, 0x1D};
    uint8_t reply[9] = {};
    for (int bytesMoved : {0, 1, 8}) {
        SCOPED_TRACE(bytesMoved);
        kd.ShortTransfers(1, bytesMoved);
        EXPECT_FALSE(device.SetFeature(request, 9));
        kd.ShortTransfers(1, bytesMoved);
        EXPECT_FALSE(device.GetFeature(reply, 9));
        EXPECT_TRUE(device.SetFeature(request, 9)) << "the next full transfer works";
        EXPECT_TRUE(device.GetFeature(reply, 9));
    }

    // Through the transport: short transfers every time fail the transaction;
    // one short transfer is retried.
    link.ActiveDevice = &device;
    uint8_t value = 0;
    kd.ShortTransfers(100);
    EXPECT_FALSE(link.ReadClockRegister(0, value));
    EXPECT_EQ(value, 0);
    kd.ShortTransfers(1);
    EXPECT_TRUE(link.ReadClockRegister(0, value));
    EXPECT_EQ(value, 0x30);
}

TEST_F(Hidraw, DeviceLeavingInTheMiddleOfATransferFailsItAndIsStillReported)
{
    auto& kd = AddKD718();
    kd.Plug();
    StartController();
    ASSERT_TRUE(WaitEvents(1));
    hid::IHidDevice* device = events[0].device;
    ASSERT_TRUE(device->OpenFile());
    link.ActiveDevice = device;

    kd.UnplugAtTransfer(101); // the get of word 50 of the schedule
    int words = 0;
    while (words < 240 && link.ReadScheduleWord(uint8_t(words)))
        ++words;
    EXPECT_EQ(words, 50);
    const std::vector<mockhid::Transfer> seen = kd.Transfers();
    ASSERT_GT(seen.size(), 101u);
    EXPECT_EQ(seen[101].error, ENODEV);
    // The node's answer tells that the device left, before udev does: the
    // retries are not sent and the failure names the removal.
    EXPECT_EQ(seen.size(), 102u);
    EXPECT_EQ(link.LastError().kind, device::Transport::Error::DeviceGone);
    EXPECT_FALSE(device->IsOpen());

    ASSERT_TRUE(WaitEvents(2)) << "the removal is delivered after the failed transfer";
    EXPECT_FALSE(events[1].arrival);
    EXPECT_EQ(events[1].device, device);
    EXPECT_FALSE(device->IsOpen());
}

TEST_F(Hidraw, PersonalitySwitchReEnumeratesAsTheOtherProduct)
{
    auto& kd = AddKD718();
    kd.switchMs = 50;
    kd.Plug();
    StartController();
    ASSERT_TRUE(WaitEvents(1));
    hid::IHidDevice* app = events[0].device;
    ASSERT_TRUE(app->OpenFile());
    link.ActiveDevice = app;
    ASSERT_TRUE(link.RunBootloader());
    ASSERT_TRUE(WaitEvents(3));
    EXPECT_FALSE(events[1].arrival);
    EXPECT_EQ(events[1].device, app);
    EXPECT_TRUE(events[2].arrival);
    hid::IHidDevice* boot = events[2].device;
    EXPECT_EQ(boot->ProductName(), QStringLiteral("KD718_BOOT"));
    EXPECT_EQ(boot->Usb().port, app->Usb().port) << "a new node, the same port";
    EXPECT_TRUE(kd.State().boot);

    ASSERT_TRUE(boot->OpenFile());
    link.ActiveDevice = boot;
    EXPECT_TRUE(link.ErasePage(0));
    ASSERT_TRUE(link.RunApplication());
    ASSERT_TRUE(WaitEvents(5));
    EXPECT_EQ(events[4].device->ProductName(), QStringLiteral("KD718"));
}

// A transfer on a worker thread against the controller's thread: a close
// waits for the transfer in flight, which completes; after a close or a
// removal no transfer reaches the node.
TEST_F(Hidraw, CloseWaitsForATransferInFlight)
{
    auto& kd = AddKD718();
    kd.Plug();
    hid::HidapiDevice device(kd.Node().toStdString(), Vendor, QStringLiteral("KD718"));
    ASSERT_TRUE(device.OpenFile());

    // The device holds the first transfer until the test lets it go.
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, release = false;
    kd.BeforeTransfer([&](bool) {
        std::unique_lock lock(m);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    });
    auto letGo = [&] {
        std::lock_guard lock(m);
        release = true;
        cv.notify_all();
    };
    const uint8_t request[9] = {0, 0x1D};
    std::atomic<bool> sent {false}, closed {false};
    std::jthread worker, closer;
    const ScopeExit unblock {letGo}; // before the threads are joined, whatever happens
    worker = std::jthread([&] { sent = device.SetFeature(request, 9); });
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return entered; }));
    }
    closer = std::jthread([&] {
        device.CloseFile();
        closed = true;
    });
    // Give a close that does not wait the time to get through.
    QThread::msleep(100);
    const bool closedWhileInFlight = closed;
    letGo();
    worker.join();
    closer.join();
    kd.BeforeTransfer({});
    EXPECT_FALSE(closedWhileInFlight);
    EXPECT_TRUE(sent) << "the transfer in flight completes";
    EXPECT_FALSE(device.IsOpen());
    uint8_t reply[9] = {};
    EXPECT_FALSE(device.GetFeature(reply, 9));
    EXPECT_EQ(kd.Transfers().size(), 1u) << "nothing reaches the node after the close";
}

TEST_F(Hidraw, TransfersOnAWorkerThreadStopAtTheRemoval)
{
    auto& kd = AddKD718();
    kd.Plug();
    StartController();
    ASSERT_TRUE(WaitEvents(1));
    hid::IHidDevice* device = events[0].device;
    ASSERT_TRUE(device->OpenFile());

    std::atomic<bool> removalSeen {false};
    std::atomic<int> afterRemoval {0}, okAfterRemoval {0}, total {0};
    std::jthread worker([&](std::stop_token stop) {
        uint8_t request[9] = {0, 0x1D};
        uint8_t reply[9] = {};
        while (afterRemoval < 50 && !stop.stop_requested()) {
            const bool seenBefore = removalSeen;
            const bool ok = device->SetFeature(request, 9) && device->GetFeature(reply, 9);
            ++total;
            if (seenBefore) {
                ++afterRemoval;
                okAfterRemoval += ok;
            }
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return total > 20; }));
    // The removal comes from the udev monitor on this thread while the worker
    // keeps sending. The node itself keeps answering, so only the
    // controller's removal can stop the transfers.
    bed.Event(kd, "remove");
    ASSERT_TRUE(WaitEvents(2));
    const size_t atRemoval = kd.Transfers().size();
    removalSeen = true;
    worker.join();
    EXPECT_EQ(okAfterRemoval, 0);
    // A removal never waits for the transfer on the wire: that one may still
    // reach the node after the removal was delivered, none after it.
    EXPECT_LE(kd.Transfers().size(), atRemoval + 1) << "no transfer started after the removal";
    EXPECT_FALSE(device->IsOpen());
}

// --- the waiting panel's line about a node the user may not open ---

class HidrawWindow : public Hidraw {
protected:
    void MakeWindow()
    {
        hid = std::make_unique<hid::HidapiController>();
        rig = std::make_unique<testing_support::WindowRig>(
            QStringList {}, testing_support::WindowRig::DefaultState(), QString(), [this](app::Services& s) {
                s.hid = hid.get();
                s.deviceWait = nullptr; // device operations on their worker threads, as in the program
            });
        hid->Start();
    }
    bool NoteShows(const QString& node) const
    {
        auto* note = rig->main->findChild<QLabel*>(QStringLiteral("PanelNoDevAccess"));
        return note && note->isVisibleTo(rig->main.get())
            && note->text()
            == QStringLiteral("Нет доступа к %1 — установите правило udev (docs/installing.md)").arg(node);
    }
    bool NoteHidden() const
    {
        auto* note = rig->main->findChild<QLabel*>(QStringLiteral("PanelNoDevAccess"));
        return note && !note->isVisibleTo(rig->main.get());
    }
    bool Waiting() const { return rig->main->PanelNoDev->isVisibleTo(rig->main.get()); }
    bool AppPanel() const { return rig->main->PanelApp->isVisibleTo(rig->main.get()); }

    std::unique_ptr<testing_support::WindowRig> rig; // made after the controller, gone before it
};

TEST_F(HidrawWindow, NodeWithoutRightsIsNamedUntilItOpens)
{
    auto& kd = AddKD718();
    kd.RefuseOpen(true);
    kd.Plug();
    MakeWindow();
    ASSERT_TRUE(WaitUntil([&] { return NoteShows(kd.Node()); }));
    EXPECT_TRUE(Waiting());
    EXPECT_TRUE(kd.Transfers().empty());

    // A udev rule gives the rights; `udevadm trigger` sends "change".
    kd.RefuseOpen(false);
    bed.Event(kd, "change");
    ASSERT_TRUE(WaitUntil([&] { return AppPanel(); }));
    EXPECT_TRUE(NoteHidden());
}

TEST_F(HidrawWindow, NoteGoesWhenTheDeviceLeaves)
{
    auto& kd = AddKD718();
    kd.RefuseOpen(true);
    kd.Plug();
    MakeWindow();
    ASSERT_TRUE(WaitUntil([&] { return NoteShows(kd.Node()); }));
    // A change without new rights: still refused, still named.
    bed.Event(kd, "change");
    testing_support::WindowRig::Pump(10);
    EXPECT_TRUE(NoteShows(kd.Node()));
    kd.Unplug();
    ASSERT_TRUE(WaitUntil([&] { return NoteHidden(); }));
    EXPECT_TRUE(Waiting());
    // Plugged again with the rights: accepted, no note.
    kd.RefuseOpen(false);
    kd.Plug();
    ASSERT_TRUE(WaitUntil([&] { return AppPanel(); }));
    EXPECT_TRUE(NoteHidden());
}

TEST_F(HidrawWindow, OnlyAKD718WithoutRightsIsNamed)
{
    auto& other = AddForeign();
    other.RefuseOpen(true);
    other.Plug();
    auto& kd = AddKD718();
    kd.Plug();
    MakeWindow();
    ASSERT_TRUE(WaitUntil([&] { return AppPanel(); }));
    testing_support::WindowRig::Pump(5);
    EXPECT_TRUE(NoteHidden());
}

TEST_F(Hidraw, ChangeEventOffersAgainOnlyADeviceThatCouldNotBeOpened)
{
    auto& refused = AddKD718();
    refused.RefuseOpen(true);
    refused.Plug();
    auto& fine = AddKD718();
    fine.Plug();
    auto& untried = AddForeign();
    untried.Plug();
    StartController();
    ASSERT_TRUE(WaitEvents(3));
    hid::IHidDevice* refusedDevice = nullptr;
    hid::IHidDevice* fineDevice = nullptr;
    for (const Event& e : events) {
        if (e.device->Path() == refused.Node())
            refusedDevice = e.device;
        if (e.device->Path() == fine.Node())
            fineDevice = e.device;
    }
    ASSERT_TRUE(refusedDevice && fineDevice);
    EXPECT_FALSE(refusedDevice->OpenFile());
    EXPECT_EQ(refusedDevice->OpenError(), EACCES);
    ASSERT_TRUE(fineDevice->OpenFile());
    EXPECT_EQ(fineDevice->OpenError(), 0);

    for (auto* mock : {&refused, &fine, &untried})
        bed.Event(*mock, "change");
    ASSERT_TRUE(WaitEvents(4));
    testing_support::WindowRig::Pump(10);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_TRUE(events[3].arrival);
    EXPECT_EQ(events[3].device, refusedDevice) << "the same object is offered again";

    refused.RefuseOpen(false);
    EXPECT_TRUE(refusedDevice->OpenFile());
    EXPECT_EQ(refusedDevice->OpenError(), 0);
}

} // namespace
