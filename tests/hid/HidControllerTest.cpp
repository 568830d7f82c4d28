// SPDX-License-Identifier: GPL-3.0-or-later
// The HID controllers: the real one starts on a machine without HID devices
// (or without udev) and neither fails nor blocks; the delivery of events is
// one at a time and never re-enters a handler.
#include "hid/HidapiController.h"
#include "sim/SimController.h"
#include "support/CoreSupport.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace {

TEST(HidapiController, StartsAndRunsWithWhateverDevicesArePresent)
{
    hid::HidapiController controller;
    int arrivals = 0, removals = 0;
    controller.SetHandlers(
        [&](hid::IHidDevice* d) {
            ++arrivals;
            // Strings are read once; a device we may not open simply fails.
            (void)d->VendorName();
            (void)d->ProductName();
        },
        [&](hid::IHidDevice*) { ++removals; });
    controller.Start();
    EXPECT_EQ(arrivals, 0) << "devices present are reported from the event loop, not from Start";
    testing_support::Pump(5);
    EXPECT_EQ(removals, 0);
    controller.DetachHandlers();
}

TEST(HidController, ChangesDuringAHandlerAreDeliveredAfterIt)
{
    sim::VirtualKD718 model(testing_support::TestDeviceState());
    sim::SimController controller(model);
    std::vector<QString> order;
    int depth = 0, maxDepth = 0;
    controller.SetHandlers(
        [&](hid::IHidDevice* d) {
            ++depth;
            maxDepth = std::max(maxDepth, depth);
            order.push_back(QStringLiteral("arrive ") + d->ProductName());
            if (d->ProductName() == QLatin1String("KD718")) {
                controller.Unplug(); // signalled while the handler runs
                testing_support::Pump(3);
            }
            order.push_back(QStringLiteral("end ") + d->ProductName());
            --depth;
        },
        [&](hid::IHidDevice* d) { order.push_back(QStringLiteral("remove ") + d->ProductName()); });
    controller.Start();
    testing_support::Pump(3);
    EXPECT_EQ(maxDepth, 1);
    const std::vector<QString> expected = {"arrive KD718", "end KD718", "remove KD718"};
    EXPECT_EQ(order, expected);
}

// While arrivals are held (an operation runs), a removal queued behind a
// held arrival still comes at once: the program learns at once that its
// device left. A device whose own arrival is held leaves after it arrives.
TEST(HidController, RemovalsPassHeldArrivals)
{
    struct Device : hid::IHidDevice {
        explicit Device(QString product) : name(std::move(product)) { }
        QString VendorName() const override { return {}; }
        QString ProductName() const override { return name; }
        bool OpenFile() override { return true; }
        void CloseFile() override { }
        bool IsOpen() const override { return true; }
        bool SetFeature(const uint8_t*, size_t) override { return true; }
        bool GetFeature(uint8_t*, size_t) override { return true; }
        QString name;
    };
    struct Scripted : hid::HidController {
        void Start() override { }
        hid::IHidDevice* Add(const char* name) { return Keep(std::make_unique<Device>(QLatin1String(name))); }
        using hid::HidController::PostArrival;
        using hid::HidController::PostRemoval;
    } controller;
    QStringList order;
    controller.SetHandlers([&](hid::IHidDevice* d) { order << "arrive " + d->ProductName(); },
                           [&](hid::IHidDevice* d) { order << "remove " + d->ProductName(); });
    hid::IHidDevice* busy = controller.Add("busy");
    controller.PostArrival(busy);
    testing_support::Pump(5);
    controller.HoldArrivals(true);
    hid::IHidDevice* other = controller.Add("other");
    controller.PostArrival(other);
    controller.PostRemoval(busy);
    controller.PostRemoval(other);
    testing_support::Pump(5);
    EXPECT_EQ(order, (QStringList {"arrive busy", "remove busy"}));
    controller.HoldArrivals(false);
    testing_support::Pump(5);
    EXPECT_EQ(order, (QStringList {"arrive busy", "remove busy", "arrive other", "remove other"}));
    controller.DetachHandlers();
}

} // namespace
