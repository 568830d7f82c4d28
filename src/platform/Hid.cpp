/*
 * Delivers device arrivals and removals to two handlers from the event loop, in the order they
 * were posted. PostArrival and PostRemoval fill queue_, schedule() books a single deliver() call,
 * and deliver() drains the queue. When tap_ is set it gets the events directly, and nothing is
 * queued.
 */
#include "platform/Hid.h"

#include <QMetaObject>

namespace platform {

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
    devices_.push_back(std::move(device));
    return devices_.back().get();
}

void HidController::schedule()
{
    // An event posted by a running handler needs no new call, because the loop in deliver()
    // reaches it.
    if (scheduled_ || delivering_)
        return;
    scheduled_ = true;
    QMetaObject::invokeMethod(this, [this] { deliver(); }, Qt::QueuedConnection);
}

void HidController::deliver()
{
    scheduled_ = false;
    if (delivering_)
        return;
    delivering_ = true;
    while (!queue_.empty()) {
        // A held arrival stops the whole queue, so a removal behind it waits too and the order is
        // kept.
        if (arrivalsHeld_ && queue_.front().arrival)
            break;
        const Event event = queue_.front();
        queue_.pop_front();
        // Copy the handler: it may detach the handlers while it runs.
        const Handler handler = event.arrival ? onArrival_ : onRemoval_;
        if (handler)
            handler(event.device);
    }
    delivering_ = false;
}

} // namespace platform
