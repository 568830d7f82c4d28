// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "hid/Hid.h"
#include "sim/VirtualKD718.h"

#include <QTimer>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

namespace sim {

// One arrival of a virtual device: the KD718 in one personality, or a foreign
// HID device that only has its strings. Transfers may run on a device worker
// thread while the controller marks the device removed on the GUI thread.
class SimHidDevice : public hid::IHidDevice {
public:
    SimHidDevice(VirtualKD718* model, QString vendor, QString product);
    QString VendorName() const override { return vendor_; }
    QString ProductName() const override { return product_; }
    bool OpenFile() override;
    void CloseFile() override { open_ = false; }
    bool IsOpen() const override { return open_; }
    int OpenError() const override { return openError_; }
    bool SetFeature(const uint8_t* report, size_t length) override;
    bool GetFeature(uint8_t* report, size_t length) override;
    QString Path() const override { return path_; }
    void SetPath(QString path) { path_ = std::move(path); }
    hid::UsbPlace Usb() const override { return usb_; }
    void SetUsb(hid::UsbPlace usb) { usb_ = std::move(usb); }

    void MarkRemoved()
    {
        removed_ = true;
        open_ = false;
    }
    bool Removed() const { return removed_; }
    bool failOpen = false;
    int failOpenErrno = EIO; // what a failed open reports (EACCES: no rights)
    int opens = 0;

private:
    VirtualKD718* model_;
    QString vendor_;
    QString product_;
    std::atomic<bool> open_ {false};
    std::atomic<bool> removed_ {false};
    std::atomic<int> openError_ {0};
    QString path_;
    hid::UsbPlace usb_;
};

// The HID controller of virtual KD718s: reports the foreign devices first,
// then each KD718 that is attached; a personality switch is a removal
// followed by the arrival of the other personality `switchMs` later. Each
// arrival gets a new path "virtual:<name>/<n>", as a real device gets a new
// node when it re-enumerates, and keeps its port: the state's, or <name>.
class SimController : public hid::HidController {
    Q_OBJECT
public:
    explicit SimController(VirtualKD718& model);
    // Several devices; `names` name them in their paths.
    SimController(std::vector<VirtualKD718*> models, QStringList names);
    ~SimController() override;

    void Start() override;

    // Test controls, on the first device.
    void Unplug() { unplug(0); }
    void Plug() { plug(0); }
    SimHidDevice* Current() const { return slots_[0]->current; }
    // A further device with the given strings arrives (for tests).
    SimHidDevice* PlugOther(const QString& vendor, const QString& product, VirtualKD718* model = nullptr);
    void UnplugOther(SimHidDevice* device);
    // Opening the next KD718 arrival fails.
    bool failNextOpen = false;

    VirtualKD718& model() { return *slots_[0]->model; }

    // A further device while the program runs (a state file that appeared):
    // plugged in at once when its state says attached. Its paths go on from
    // the last device of the same name. Returns its slot.
    size_t AddDevice(VirtualKD718* model, const QString& name);
    void PlugAt(size_t slot) { plug(slot); }
    void UnplugAt(size_t slot) { unplug(slot); }
    bool PluggedAt(size_t slot) const { return slots_[slot]->current != nullptr; }

private:
    struct Slot {
        VirtualKD718* model = nullptr;
        QString name;
        SimHidDevice* current = nullptr;
        std::unique_ptr<QTimer> switchTimer;
        int arrivals = 0;
    };
    void setUp(size_t index);
    void plug(size_t index);
    void unplug(size_t index);
    // unplug() called by name from a worker: no functor crosses the threads.
    Q_INVOKABLE void unplugSlot(int index) { unplug(size_t(index)); }
    void onSwitch(size_t index);
    Q_INVOKABLE void takeSwitch();

    std::vector<std::unique_ptr<Slot>> slots_;
    std::mutex currentMutex_; // `current` is read by a worker on a Remove fault
    // Devices whose switch command was answered (on a worker), in order, for
    // the controller's thread.
    std::mutex switchesMutex_;
    std::vector<size_t> switches_;
};

} // namespace sim
