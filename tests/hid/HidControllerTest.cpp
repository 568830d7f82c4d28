// SPDX-License-Identifier: GPL-3.0-or-later
// The HID controllers: the real one starts on a machine without HID devices
// (or without udev) and neither fails nor blocks; the delivery of events is
// one at a time and never re-enters a handler.
#include "hid/HidapiController.h"
#include "sim/SimController.h"
#include "support/Support.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace {

TEST(HidapiController, StartsAndRunsWithWhateverDevicesArePresent)
{
    hid::HidapiController controller;
    int arrivals = 0, removals = 0;
    controller.SetHandlers([&](hid::IHidDevice* d) {
        ++arrivals;
        // Strings are read once; a device we may not open simply fails.
        (void)d->VendorName();
        (void)d->ProductName();
    }, [&](hid::IHidDevice*) { ++removals; });
    controller.Start();
    EXPECT_EQ(arrivals, 0) << "devices present are reported from the event loop, not from Start";
    testing_support::WindowRig::Pump(5);
    EXPECT_EQ(removals, 0);
    controller.DetachHandlers();
}

TEST(HidController, ChangesDuringAHandlerAreDeliveredAfterIt)
{
    sim::VirtualKD718 model(testing_support::WindowRig::DefaultState());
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
                testing_support::WindowRig::Pump(3);
            }
            order.push_back(QStringLiteral("end ") + d->ProductName());
            --depth;
        },
        [&](hid::IHidDevice* d) { order.push_back(QStringLiteral("remove ") + d->ProductName()); });
    controller.Start();
    testing_support::WindowRig::Pump(3);
    EXPECT_EQ(maxDepth, 1);
    const std::vector<QString> expected = {"arrive KD718", "end KD718", "remove KD718"};
    EXPECT_EQ(order, expected);
}

} // namespace
