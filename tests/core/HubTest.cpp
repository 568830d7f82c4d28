// SPDX-License-Identifier: GPL-3.0-or-later
// The device hub without a window: which devices it takes on, what a removal
// and a re-enumeration do, that nothing is kept of a device that left; and
// following a device across a restart, and the flash run on top of it.
#include "core/DeviceFollow.h"
#include "core/DeviceHub.h"
#include "firmware/FlashRun.h"
#include "sim/SimController.h"
#include "support/CoreSupport.h"
#include "schedule/ScheduleTransfer.h"
#include "device/Personality.h"
#include "device/Identification.h"
#include "firmware/Programming.h"
#include "schedule/ScheduleTable.h"
#include "firmware/ImageFile.h"
#include "device/Result.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using testing_support::RecordingWait;
using testing_support::TestVendor;
using testing_support::WaitUntil;

namespace {

sim::VirtualKD718::State kd718(uint32_t id, bool boot = false)
{
    sim::VirtualKD718 fresh;
    auto state = fresh.state();
    state.vendor = TestVendor();
    state.id = id;
    state.boot = boot;
    state.clockRunning = false;
    state.switchMs = 0;
    return state;
}

// Devices on a virtual controller and a hub following it; operations run
// inline through a recording wait unless `workers`.
struct HubRig {
    HubRig(std::vector<sim::VirtualKD718::State> states, core::Acceptance acceptance, bool workers = false)
    {
        QStringList names;
        std::vector<sim::VirtualKD718*> raw;
        for (auto& s : states) {
            models.push_back(std::make_unique<sim::VirtualKD718>(s));
            raw.push_back(models.back().get());
            names << QStringLiteral("kd%1").arg(models.size());
        }
        wait.pump = true;
        hid = std::make_unique<sim::SimController>(raw, names);
        hub = std::make_unique<core::DeviceHub>(*hid, TestVendor(), acceptance, workers ? nullptr : &wait);
        QObject::connect(hub.get(), &core::DeviceHub::deviceAccepted,
                         [this](core::DeviceSession* s) { accepted << s->Path(); });
        QObject::connect(hub.get(), &core::DeviceHub::deviceRemoved,
                         [this](core::DeviceSession* s) { removed << s->Path(); });
        hub->Attach();
    }
    void start()
    {
        hid->Start();
        settle();
    }
    void settle()
    {
        ASSERT_TRUE(WaitUntil([this] {
            QCoreApplication::processEvents();
            return !hub->Busy();
        }));
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    std::vector<std::unique_ptr<sim::VirtualKD718>> models;
    RecordingWait wait;
    std::unique_ptr<sim::SimController> hid;
    std::unique_ptr<core::DeviceHub> hub;
    QStringList accepted, removed;
};

// The window takes the first KD718 and ignores the others; the command line
// takes all. A device of another vendor is never opened, one of another type
// is closed again and never listed.
TEST(Hub, AcceptanceByRule)
{
    for (const auto acceptance : {core::Acceptance::FirstOnly, core::Acceptance::All}) {
        const bool firstOnly = acceptance == core::Acceptance::FirstOnly;
        SCOPED_TRACE(firstOnly ? "first only" : "all");
        auto other = kd718(999);
        other.type = 0x35;
        HubRig rig({kd718(301), kd718(302, true), other}, acceptance);
        sim::SimHidDevice* foreign = rig.hid->PlugOther(QStringLiteral("someone.else"), QStringLiteral("KD718"));
        rig.start();

        EXPECT_EQ(foreign->opens, 0);
        EXPECT_EQ(rig.accepted,
                  firstOnly ? QStringList {QStringLiteral("virtual:kd1/1")}
                            : QStringList({QStringLiteral("virtual:kd1/1"), QStringLiteral("virtual:kd2/1")}));
        if (firstOnly) {
            ASSERT_NE(rig.hub->Accepted(), nullptr);
            EXPECT_EQ(rig.hub->Accepted()->identity().id, 301u);
            EXPECT_EQ(rig.models[1]->sends, 0) << "a second KD718 is not even asked";
        } else {
            const auto sessions = rig.hub->Sessions();
            ASSERT_EQ(sessions.size(), 2u);
            EXPECT_EQ(sessions[0]->mode(), device::Mode::Application);
            EXPECT_EQ(sessions[1]->mode(), device::Mode::Bootloader);
            EXPECT_EQ(sessions[1]->identity().id, 302u);
        }
        EXPECT_EQ(rig.models[2]->sends, firstOnly ? 0 : 1) << "the wrong type is asked once";
    }
}

// A removal: the session goes, the hub says so, and a device that arrives
// later is a new one; a personality switch is a removal and a new arrival at
// a new path, identified again with the same identifier.
TEST(Hub, RemovalAndReEnumeration)
{
    for (const bool workers : {false, true}) {
        SCOPED_TRACE(workers ? "worker threads" : "inline");
        HubRig rig({kd718(301)}, core::Acceptance::FirstOnly, workers);
        rig.start();
        ASSERT_NE(rig.hub->Accepted(), nullptr);

        bool switched = false;
        ASSERT_TRUE(rig.hub->Run(
            rig.hub->Accepted(), [](device::Transport& link) { return device::SwitchToBootloader(link); },
            [&](const device::Result& r) { switched = r.ok(); }));
        ASSERT_TRUE(WaitUntil([&] { return switched && rig.accepted.size() == 2 && !rig.hub->Busy(); }));
        EXPECT_EQ(rig.removed, QStringList {QStringLiteral("virtual:kd1/1")});
        EXPECT_EQ(rig.accepted.last(), QStringLiteral("virtual:kd1/2"));
        EXPECT_EQ(rig.hub->Accepted()->mode(), device::Mode::Bootloader);
        EXPECT_EQ(rig.hub->Accepted()->identity().id, 301u);

        rig.hid->Unplug();
        rig.settle();
        EXPECT_EQ(rig.hub->Accepted(), nullptr);
        EXPECT_EQ(rig.removed.size(), 2);
        EXPECT_EQ(rig.hub->OwnedSessions(), 0u);
    }
}

// A device that left is let go: after many arrivals and removals the
// controller and the hub hold no more than the device present.
TEST(Hub, KeepsNothingOfDevicesThatLeft)
{
    HubRig rig({kd718(301)}, core::Acceptance::FirstOnly);
    rig.start();
    std::weak_ptr<hid::IHidDevice> first = rig.hid->Share(rig.hid->Current());
    ASSERT_FALSE(first.expired());
    for (int i = 0; i < 200; ++i) {
        rig.hid->Unplug();
        rig.settle();
        rig.hid->Plug();
        rig.settle();
    }
    EXPECT_EQ(rig.accepted.size(), 201);
    EXPECT_TRUE(first.expired()) << "the first device object is freed";
    EXPECT_EQ(rig.hid->HeldDevices(), 1u);
    EXPECT_EQ(rig.hub->OwnedSessions(), 1u);
}

// A device removed during an operation on its worker: the operation ends
// with the device gone, and only then is the session let go.
TEST(Hub, RemovalDuringAnOperationOnTheWorker)
{
    auto state = kd718(301);
    state.latencyMs = 1;
    HubRig rig({state}, core::Acceptance::All, true);
    rig.start();
    ASSERT_EQ(rig.hub->Sessions().size(), 1u);
    device::Result result;
    bool done = false;
    ASSERT_TRUE(rig.hub->Run(
        rig.hub->Sessions()[0],
        [&](device::Transport& link) {
            schedule::ScheduleTable table;
            return schedule::ReadSchedule(link, table, [&](int position) {
                if (position == 10)
                    rig.models[0]->onRemove();
            });
        },
        [&](const device::Result& r) {
            result = r;
            done = true;
        }));
    ASSERT_TRUE(WaitUntil([&] { return done; }, 20000));
    rig.settle();
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.failure().cause, device::Cause::DeviceGone);
    EXPECT_EQ(rig.hub->OwnedSessions(), 0u);
}

// Following a device across a switch to its bootloader: it comes back and is
// found by its identifier and port (another KD718, or a twin on another
// port, restarting meanwhile is not taken for it), or it does not come back
// in time, or it comes back while a twin of it is present on its port, or
// the follow is interrupted before or during the wait, or its identifier was
// never read (nothing is sent then).
TEST(DeviceFollow, Outcomes)
{
    enum class Stop { Never, BeforeSwitch, WhileWaiting };
    const struct {
        const char* name;
        uint32_t otherId;
        const char* otherPort; // the followed device is on "slot-1"
        int switchMs;
        bool idUnread;
        Stop stop;
        device::Cause cause; // None: it comes back
        const char* reason;
    } rows[] = {
        {"returns", 302, "slot-2", 50, false, Stop::Never, device::Cause::None, ""},
        {"returns, its twin on another port", 301, "slot-2", 50, false, Stop::Never, device::Cause::None, ""},
        {"times out", 302, "slot-2", 5000, false, Stop::Never, device::Cause::DidNotReturn,
         "waiting for the device: it did not come back within 0 s"},
        {"comes back twinned", 301, "slot-1", 0, false, Stop::Never, device::Cause::Other,
         "waiting for the device: identifier 301 came back at both virtual:kd1/2 and virtual:kd2/1; not used"},
        {"interrupted before the switch", 302, "slot-2", 0, false, Stop::BeforeSwitch, device::Cause::Interrupted,
         "waiting for the device: interrupted"},
        {"interrupted while waiting", 302, "slot-2", 5000, false, Stop::WhileWaiting, device::Cause::Interrupted,
         "waiting for the device: interrupted"},
        {"identifier unread", 302, "slot-2", 0, true, Stop::Never, device::Cause::Other,
         "checking the device: its identifier could not be read, so it could not be told from another KD718 when "
         "it restarts; replug it"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto followed = kd718(301);
        followed.switchMs = row.switchMs;
        followed.port = QStringLiteral("slot-1");
        auto other = kd718(row.otherId);
        other.port = QString::fromLatin1(row.otherPort);
        HubRig rig({followed, other}, core::Acceptance::All);
        rig.start();
        ASSERT_EQ(rig.hub->Sessions().size(), 2u);
        core::DeviceSession* session = rig.hub->Sessions()[0];
        if (row.idUnread) {
            device::Identification unread = session->identity();
            unread.id.reset();
            session->SetIdentity(unread);
        }
        core::DeviceFollow follow(*rig.hub, session, row.switchMs == 5000 ? 300 : 5000);
        if (row.stop == Stop::BeforeSwitch)
            follow.Interrupt();
        int ends = 0;
        device::Result result = device::Result::Fail(QStringLiteral("not"), QStringLiteral("ended"));
        core::DeviceSession* back = nullptr;
        const int sendsBefore = rig.models[0]->sends;
        follow.Switch(device::Mode::Bootloader, [&](const device::Result& r, core::DeviceSession* s) {
            ++ends;
            result = r;
            back = s;
        });
        if (row.stop == Stop::WhileWaiting) {
            ASSERT_TRUE(WaitUntil([&] { return follow.Waiting(); }));
            follow.Interrupt();
        }
        if (row.cause == device::Cause::None) {
            // The other KD718 restarts as its bootloader and is back first.
            rig.models[1]->onSwitch();
        }
        ASSERT_TRUE(WaitUntil([&] { return ends > 0; }, 10000));
        rig.settle();
        EXPECT_EQ(ends, 1);
        EXPECT_EQ(follow.Waiting(), false);
        if (row.cause == device::Cause::None) {
            ASSERT_TRUE(result.ok()) << result.Describe().toStdString();
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(back->Path(), QStringLiteral("virtual:kd1/2"));
            EXPECT_EQ(back->mode(), device::Mode::Bootloader);
            EXPECT_EQ(follow.Path(), back->Path());
            continue;
        }
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(back, nullptr);
        EXPECT_EQ(result.failure().cause, row.cause);
        EXPECT_EQ(result.Describe(), QString::fromUtf8(row.reason));
        EXPECT_EQ(rig.models[0]->sends == sendsBefore, row.idUnread) << "a switch is sent unless the id is unread";
    }
}

// The flash run from the application: switch, follow by identifier, program,
// pause, start, follow back; its phases in order and its progress by pages.
TEST(FlashRun, FromTheApplicationAndBack)
{
    HubRig rig({kd718(301), kd718(302)}, core::Acceptance::All);
    rig.start();
    ASSERT_EQ(rig.hub->Sessions().size(), 2u);
    firmware::FirmwareImage image;
    image.length = 300; // three pages
    for (int i = 0; i < image.length; ++i)
        image.bytes[i] = uint8_t(i * 7 + 1);
    firmware::FlashRun run(*rig.hub, rig.hub->Sessions()[0], image);
    std::vector<firmware::FlashPhase> phases;
    int writes = 0;
    QObject::connect(&run, &firmware::FlashRun::phaseChanged, [&](firmware::FlashPhase p) { phases.push_back(p); });
    QObject::connect(&run, &firmware::FlashRun::progress, [&](firmware::FlashPhase p, int done, int total) {
        if (p == firmware::FlashPhase::Write) {
            ++writes;
            EXPECT_EQ(total, 2);
            EXPECT_EQ(done, writes - 1);
        }
    });
    run.Start();
    ASSERT_TRUE(WaitUntil([&] { return run.Done(); }, 20000));
    EXPECT_TRUE(run.result().ok()) << run.result().Describe().toStdString();
    EXPECT_TRUE(run.Programmed());
    EXPECT_EQ(run.Path(), QStringLiteral("virtual:kd1/3")) << "followed by its identifier across two restarts";
    EXPECT_EQ(phases,
              (std::vector<firmware::FlashPhase> {firmware::FlashPhase::ToBootloader, firmware::FlashPhase::Erase,
                                                  firmware::FlashPhase::Write, firmware::FlashPhase::Pause,
                                                  firmware::FlashPhase::ToApplication}));
    EXPECT_EQ(writes, 3);
    EXPECT_EQ(rig.wait.waits.back(), firmware::PauseBeforeApplication);
    EXPECT_EQ(rig.models[0]->state().flash[299], uint8_t(299 * 7 + 1));
    EXPECT_EQ(rig.models[1]->sends, 3) << "the other device was only identified";
}

// The bar both front ends show for a run: 0..50 erasing, 50..100 writing;
// a one-page image (nothing to count while writing) stays where the erase
// left it.
TEST(FlashRun, ProgrammingPosition)
{
    using P = firmware::FlashPhase;
    const struct {
        P phase;
        int done, total, position;
    } rows[] = {
        {P::Erase, 0, 223, 0}, {P::Erase, 223, 223, 50}, {P::Write, 0, 2, 50},
        {P::Write, 1, 2, 75},  {P::Write, 2, 2, 100},    {P::Write, 0, 0, 50},
    };
    for (const auto& r : rows)
        EXPECT_EQ(firmware::ProgrammingPosition(r.phase, r.done, r.total), r.position)
            << firmware::FlashPhaseName(r.phase).toStdString() << " " << r.done << "/" << r.total;
}

} // namespace
