// SPDX-License-Identifier: GPL-3.0-or-later
#include "hid/Hid.h"

#include <algorithm>

#include <QMetaObject>

namespace hid {

HidController::~HidController() = default;

void HidController::SetHandlers(Handler onArrival, Handler onRemoval)
{
    onArrival_ = std::move(onArrival);
    onRemoval_ = std::move(onRemoval);
}

void HidController::DetachHandlers()
{
    onArrival_ = nullptr;
    onRemoval_ = nullptr;
}

void HidController::HoldArrivals(bool hold)
{
    arrivalsHeld_ = hold;
    if (!hold && !queue_.empty())
        schedule();
}

void HidController::PostArrival(IHidDevice* device)
{
    if (tap_)
        return tap_(true, device);
    queue_.push_back({true, device});
    schedule();
}

void HidController::PostRemoval(IHidDevice* device)
{
    if (tap_)
        return tap_(false, device);
    queue_.push_back({false, device});
    schedule();
}

IHidDevice* HidController::Keep(std::unique_ptr<IHidDevice> device)
{
    devices_.push_back(std::shared_ptr<IHidDevice>(std::move(device)));
    return devices_.back().get();
}

std::shared_ptr<IHidDevice> HidController::Share(IHidDevice* device) const
{
    for (const auto& d : devices_)
        if (d.get() == device)
            return d;
    return nullptr;
}

void HidController::release(IHidDevice* device)
{
    // A removed device is never reported again: the controller's part of it
    // ends here. Its owners, if any, keep it alive.
    for (auto it = devices_.begin(); it != devices_.end(); ++it) {
        if (it->get() == device) {
            devices_.erase(it);
            return;
        }
    }
}

void HidController::schedule()
{
    if (scheduled_ || delivering_)
        return;
    scheduled_ = true;
    QMetaObject::invokeMethod(
        this, [this] { deliver(); }, Qt::QueuedConnection);
}

void HidController::deliver()
{
    scheduled_ = false;
    if (delivering_)
        return;
    delivering_ = true;
    while (!queue_.empty()) {
        auto next = queue_.begin();
        if (arrivalsHeld_ && next->arrival) {
            // A removal behind held arrivals still comes at once, unless the
            // device's own arrival is among those held.
            next = std::find_if(next, queue_.end(), [this](const Event& e) {
                return !e.arrival && std::none_of(queue_.begin(), queue_.end(), [&e](const Event& earlier) {
                    return &earlier != &e && earlier.arrival && earlier.device == e.device;
                });
            });
            if (next == queue_.end())
                break;
        }
        const Event event = *next;
        queue_.erase(next);
        // Copy the handler: it may detach the handlers while it runs.
        const Handler handler = event.arrival ? onArrival_ : onRemoval_;
        if (handler)
            handler(event.device);
        if (!event.arrival)
            release(event.device);
    }
    delivering_ = false;
}

} // namespace hid
