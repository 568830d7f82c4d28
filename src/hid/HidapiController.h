// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "hid/Hid.h"

#include <QSocketNotifier>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

struct hid_device_;
struct udev;
struct udev_monitor;

namespace hid {

// A HID device reached through hidapi's hidraw backend. Its strings come from
// sysfs (no open needed). Transfers may run on a worker thread while the
// controller's thread marks it removed (see IHidDevice).
class HidapiDevice : public IHidDevice {
public:
    HidapiDevice(std::string path, QString vendor, QString product);
    ~HidapiDevice() override;
    QString VendorName() const override { return vendor_; }
    QString ProductName() const override { return product_; }
    QString Path() const override { return QString::fromStdString(path_); }
    UsbPlace Usb() const override { return usb_; }
    void SetUsb(UsbPlace usb) { usb_ = std::move(usb); }
    bool OpenFile() override;
    void CloseFile() override;
    bool IsOpen() const override;
    int OpenError() const override;
    bool SetFeature(const uint8_t* report, size_t length) override;
    bool GetFeature(uint8_t* report, size_t length) override;

    // The device has left: no transfer reaches it from now on, and it is
    // closed at once unless a transfer is in flight (never waited for here;
    // its owner's close or the destructor closes it then).
    void MarkRemoved();

private:
    // Runs one transfer under the lock; false at once after a close or removal.
    template<typename Transfer> bool transfer(const char* what, size_t length, Transfer&& call);

    const std::string path_;
    const QString vendor_;
    const QString product_;
    UsbPlace usb_;             // set once, before the device is reported
    mutable std::mutex mutex_; // guards handle_ and openError_; held during a transfer
    hid_device_* handle_ = nullptr;
    int openError_ = 0;
    // Set before the lock is taken, so that a transfer waiting for the lock
    // behind a close or removal does not reach the device.
    std::atomic<bool> removed_ {false};
    std::atomic<int> closing_ {0};
    // A transfer was answered ENODEV: the device has left, although its
    // removal may not have reached the controller yet. Nothing reaches the
    // node from then on, and the device counts as not open.
    std::atomic<bool> lost_ {false};
};

// Arrivals and removals from a libudev monitor on the hidraw subsystem,
// watched by a QSocketNotifier; device strings and I/O through hidapi.
// A "change" event of a present device whose last open failed offers that
// device again: installing a udev rule and running `udevadm trigger` gives it
// a second chance without replugging.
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
    void reoffer(const std::string& path);

    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::map<std::string, HidapiDevice*> present_;
    bool started_ = false;
};

} // namespace hid
