// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/SimController.h"

#include <QThread>

namespace sim {

// Simulates the arrival, removal and feature transfers of virtual HID devices. plug() makes a
// device object, hands it to Keep(), records it as the slot's current one and posts the arrival;
// transfers then go to the model while the object is open and not removed. For a personality
// switch the model's callback queues the slot index, and takeSwitch() changes the model, unplugs
// the slot and starts the timer that plugs it in again. One mutex guards the current devices,
// another the queued switches.
SimHidDevice::SimHidDevice(VirtualKD718* model, QString vendor, QString product)
    : model_(model), vendor_(std::move(vendor)), product_(std::move(product))
{
}

bool SimHidDevice::OpenFile()
{
    ++opens;
    // Removal wins over a requested failure: with both set, the error is ENODEV, not
    // failOpenErrno.
    if (removed_ || failOpen) {
        openError_ = removed_ ? ENODEV : failOpenErrno;
        return false;
    }
    openError_ = 0;
    open_ = true;
    return true;
}

bool SimHidDevice::SetFeature(const uint8_t* report, size_t length)
{
    // A device without a model can be opened, but its transfers fail here.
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

SimController::SimController(VirtualKD718& model) : SimController({&model}, {QStringLiteral("kd718")})
{
}

SimController::SimController(std::vector<VirtualKD718*> models, QStringList names)
{
    for (size_t i = 0; i < models.size(); ++i) {
        auto slot = std::make_unique<Slot>();
        slot->model = models[i];
        // A missing name is made from the position, counted from 1: index 1 becomes "kd718-2".
        slot->name = names.value(int(i), QStringLiteral("kd718-%1").arg(i + 1));
        slots_.push_back(std::move(slot));
        setUp(i);
    }
}

void SimController::setUp(size_t index)
{
    Slot& slot = *slots_[index];
    slot.switchTimer = std::make_unique<QTimer>();
    slot.switchTimer->setSingleShot(true);
    // The index is captured rather than a reference; slots are appended and not erased, so it
    // stays valid.
    connect(slot.switchTimer.get(), &QTimer::timeout, this, [this, index] { plug(index); });
    slot.model->onSwitch = [this, index] { onSwitch(index); };
    slot.model->onRemove = [this, index] {
        if (QThread::currentThread() == thread()) {
            unplug(index);
            return;
        }
        // From a device worker: the device is gone at once; the controller
        // reports it from its own thread.
        {
            std::lock_guard lock(currentMutex_);
            if (slots_[index]->current)
                slots_[index]->current->MarkRemoved();
        }
        // Until this queued call runs, the slot still holds the marked device. If the slot was
        // emptied meanwhile, unplug() returns early and the removal is not posted twice.
        QMetaObject::invokeMethod(this, "unplugSlot", Qt::QueuedConnection, Q_ARG(int, int(index)));
    };
}

size_t SimController::AddDevice(VirtualKD718* model, const QString& name)
{
    auto slot = std::make_unique<Slot>();
    slot->model = model;
    slot->name = name;
    // The last slot of that name wins. If it reached path number 3, the new device starts at 4 and
    // reuses no path.
    for (const auto& s : slots_)
        if (s->name == name)
            slot->arrivals = s->arrivals;
    size_t index = 0;
    {
        // A worker may look at a slot on a removal fault meanwhile.
        std::lock_guard lock(currentMutex_);
        slots_.push_back(std::move(slot));
        index = slots_.size() - 1;
    }
    setUp(index);
    if (model->state().attached)
        plug(index);
    return index;
}

SimController::~SimController()
{
    // The callbacks capture this controller, so they are cleared here; the models must therefore
    // still exist at this point.
    for (auto& slot : slots_) {
        slot->model->onSwitch = nullptr;
        slot->model->onRemove = nullptr;
    }
}

void SimController::Start()
{
    // Foreign devices come from the first model's state alone, so at least one slot is required.
    for (const auto& f : slots_[0]->model->state().foreign)
        PlugOther(f.vendor, f.product);
    for (size_t i = 0; i < slots_.size(); ++i)
        if (slots_[i]->model->state().attached)
            plug(i);
}

void SimController::plug(size_t index)
{
    Slot& slot = *slots_[index];
    // A switch timer that fires after the slot was plugged in by hand ends here, without a second
    // arrival.
    if (slot.current)
        return;
    auto device = std::make_unique<SimHidDevice>(slot.model, slot.model->state().vendor, slot.model->Product());
    device->failOpen = failNextOpen;
    device->SetPath(QStringLiteral("virtual:%1/%2").arg(slot.name).arg(++slot.arrivals));
    hid::UsbPlace usb;
    usb.port = slot.model->state().port.value_or(slot.name);
    device->SetUsb(usb);
    // The request is used up by this one arrival, whose later opens keep failing too.
    failNextOpen = false;
    auto* kept = static_cast<SimHidDevice*>(Keep(std::move(device)));
    {
        std::lock_guard lock(currentMutex_);
        slot.current = kept;
    }
    PostArrival(kept);
}

void SimController::unplug(size_t index)
{
    Slot& slot = *slots_[index];
    if (!slot.current)
        return;
    SimHidDevice* gone = slot.current;
    {
        // The slot is emptied under the lock, so a worker in onRemove sees either the device or
        // null.
        std::lock_guard lock(currentMutex_);
        slot.current = nullptr;
    }
    gone->MarkRemoved(); // closed before the removal is reported
    PostRemoval(gone);
}

SimHidDevice* SimController::PlugOther(const QString& vendor, const QString& product, VirtualKD718* model)
{
    auto* device = static_cast<SimHidDevice*>(Keep(std::make_unique<SimHidDevice>(model, vendor, product)));
    device->SetPath(QStringLiteral("virtual:other/%1").arg(product));
    PostArrival(device);
    return device;
}

void SimController::UnplugOther(SimHidDevice* device)
{
    device->MarkRemoved();
    PostRemoval(device);
}

void SimController::onSwitch(size_t index)
{
    // The reply to the switch command is still fetched; the device leaves
    // right after, from the event loop. The switch is handed over under a
    // lock of ours, Qt's event only wakes the controller's thread: the locks
    // of Qt's event queue are invisible to ThreadSanitizer.
    {
        std::lock_guard lock(switchesMutex_);
        switches_.push_back(index);
    }
    QMetaObject::invokeMethod(this, "takeSwitch", Qt::QueuedConnection);
}

void SimController::takeSwitch()
{
    size_t index = 0;
    {
        std::lock_guard lock(switchesMutex_);
        if (switches_.empty())
            return;
        // Switches are taken oldest first, one index per queued call.
        index = switches_.front();
        switches_.erase(switches_.begin());
    }
    Slot& slot = *slots_[index];
    // The model switches before the timer starts, so plug() later asks it for its product name in
    // the new personality.
    slot.model->SwitchPersonality();
    unplug(index);
    // A negative delay counts as 0. Another switch before the timer fires restarts the wait.
    slot.switchTimer->start(std::max(0, slot.model->state().switchMs));
}

} // namespace sim
