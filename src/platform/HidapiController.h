#pragma once
#include "platform/Hid.h"

#include <QSocketNotifier>

#include <map>
#include <memory>
#include <string>

struct hid_device_;
struct udev;
struct udev_monitor;

namespace platform {

// A HID device reached through hidapi's hidraw backend.
class HidapiDevice : public IHidDevice {
public:
    HidapiDevice(std::string path, QString vendor, QString product);
    ~HidapiDevice() override;
    QString VendorName() const override { return vendor_; }
    QString ProductName() const override { return product_; }
    bool OpenFile() override;
    void CloseFile() override;
    bool IsOpen() const override { return handle_ != nullptr; }
    bool SetFeature(const uint8_t* report, size_t length) override;
    bool GetFeature(uint8_t* report, size_t length) override;

    QString Path() const override { return QString::fromStdString(path_); }
    const std::string& NodePath() const { return path_; }
    void MarkRemoved();

private:
    std::string path_;
    QString vendor_;
    QString product_;
    hid_device_* handle_ = nullptr;
    bool removed_ = false;
};

// Arrivals and removals from a libudev monitor on the hidraw subsystem,
// watched by a QSocketNotifier; device strings and I/O through hidapi.
class HidapiController : public HidController {
    Q_OBJECT
public:
    HidapiController();
    ~HidapiController() override;
    void Start() override;
    // False when the udev monitor could not be set up (no hot-plug then).
    bool Monitoring() const { return monitor_ != nullptr; }

private:
    void onMonitorReadable();
    void scanForNew();
    void removePath(const std::string& path);

    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::map<std::string, HidapiDevice*> present_;
    bool started_ = false;
};

} // namespace platform
