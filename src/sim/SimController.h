#pragma once
#include "platform/Hid.h"
#include "sim/VirtualKD718.h"

#include <QTimer>

#include <memory>

namespace sim {

// One arrival of a virtual device: the KD718 in one personality, or a foreign
// HID device that only has its strings.
class SimHidDevice : public platform::IHidDevice {
public:
    SimHidDevice(VirtualKD718* model, QString vendor, QString product);
    QString VendorName() const override { return vendor_; }
    QString ProductName() const override { return product_; }
    bool OpenFile() override;
    void CloseFile() override { open_ = false; }
    bool IsOpen() const override { return open_; }
    bool SetFeature(const uint8_t* report, size_t length) override;
    bool GetFeature(uint8_t* report, size_t length) override;

    void MarkRemoved() { removed_ = true; open_ = false; }
    bool Removed() const { return removed_; }
    bool failOpen = false;
    int opens = 0;

private:
    VirtualKD718* model_;
    QString vendor_;
    QString product_;
    bool open_ = false;
    bool removed_ = false;
};

// The HID controller of the virtual KD718: reports the foreign devices first,
// then the KD718 if it is attached; a personality switch is a removal followed
// by the arrival of the other personality `switchMs` later.
class SimController : public platform::HidController {
    Q_OBJECT
public:
    explicit SimController(VirtualKD718& model);
    ~SimController() override;

    void Start() override;

    // Test controls.
    void Unplug();                  // the KD718 leaves now
    void Plug();                    // the KD718 arrives (in its current mode)
    SimHidDevice* Current() const { return current_; }
    // A further device with the given strings arrives (for tests).
    SimHidDevice* PlugOther(const QString& vendor, const QString& product, VirtualKD718* model = nullptr);
    void UnplugOther(SimHidDevice* device);
    // Opening the next KD718 arrival fails.
    bool failNextOpen = false;

    VirtualKD718& model() { return model_; }

private:
    void onSwitch();

    VirtualKD718& model_;
    SimHidDevice* current_ = nullptr;
    QTimer switchTimer_;
};

} // namespace sim
