#include "sim/SimController.h"

namespace sim {

SimHidDevice::SimHidDevice(VirtualKD718* model, QString vendor, QString product)
    : model_(model), vendor_(std::move(vendor)), product_(std::move(product))
{
}

bool SimHidDevice::OpenFile()
{
    ++opens;
    if (removed_ || failOpen)
        return false;
    open_ = true;
    return true;
}

bool SimHidDevice::SetFeature(const uint8_t* report, size_t length)
{
    if (!open_ || removed_ || !model_)
        return false;
    return model_->HandleSetFeature(report, length);
}

bool SimHidDevice::GetFeature(uint8_t* report, size_t length)
{
    if (!open_ || removed_ || !model_)
        return false;
    return model_->HandleGetFeature(report, length);
}

SimController::SimController(VirtualKD718& model) : model_(model)
{
    switchTimer_.setSingleShot(true);
    connect(&switchTimer_, &QTimer::timeout, this, [this] { Plug(); });
    model_.onSwitch = [this] { onSwitch(); };
    model_.onRemove = [this] { Unplug(); };
}

SimController::~SimController()
{
    model_.onSwitch = nullptr;
    model_.onRemove = nullptr;
}

void SimController::Start()
{
    for (const auto& f : model_.state().foreign)
        PlugOther(f.vendor, f.product);
    if (model_.state().attached)
        Plug();
}

void SimController::Plug()
{
    if (current_)
        return;
    auto device = std::make_unique<SimHidDevice>(&model_, model_.state().vendor, model_.Product());
    device->failOpen = failNextOpen;
    failNextOpen = false;
    current_ = static_cast<SimHidDevice*>(Keep(std::move(device)));
    PostArrival(current_);
}

void SimController::Unplug()
{
    if (!current_)
        return;
    SimHidDevice* gone = current_;
    current_ = nullptr;
    gone->MarkRemoved(); // closed before the removal is reported
    PostRemoval(gone);
}

SimHidDevice* SimController::PlugOther(const QString& vendor, const QString& product, VirtualKD718* model)
{
    auto* device = static_cast<SimHidDevice*>(Keep(std::make_unique<SimHidDevice>(model, vendor, product)));
    PostArrival(device);
    return device;
}

void SimController::UnplugOther(SimHidDevice* device)
{
    device->MarkRemoved();
    PostRemoval(device);
}

void SimController::onSwitch()
{
    // The reply to the switch command is still fetched; the device leaves
    // right after, from the event loop.
    QTimer::singleShot(0, this, [this] {
        model_.SwitchPersonality();
        Unplug();
        switchTimer_.start(std::max(0, model_.state().switchMs));
    });
}

} // namespace sim
