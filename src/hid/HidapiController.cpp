// SPDX-License-Identifier: GPL-3.0-or-later
#include "hid/HidapiController.h"
#include "os/Logging.h"

#include <hidapi/hidapi.h>
#include <libudev.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace hid {

namespace {

QString wide(const wchar_t* text)
{
    return text ? QString::fromWCharArray(text) : QString();
}

// hidapi keeps one global error text that hid_open_path, hid_close and
// hid_enumerate replace (free and allocate): these calls must not overlap
// across threads. Transfers only touch their own device's text.
std::mutex& hidapiGlobalLock()
{
    static std::mutex lock;
    return lock;
}

// Why a node cannot be opened: hidapi keeps no errno, so the node is tried
// once more the way hidapi opens it. A node that opens now failed for another
// reason (EIO).
int openErrorOf(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return errno != 0 ? errno : EIO;
    ::close(fd);
    return EIO;
}

// The USB device a hidraw node belongs to, from sysfs: its port path (the
// kernel's name of it, "1-1.4"), serial number and ids. Empty where the node
// has no USB parent (Bluetooth, I2C) or sysfs cannot tell.
UsbPlace usbPlaceOf(udev* context, const std::string& node)
{
    UsbPlace place;
    if (!context)
        return place;
    const std::string::size_type slash = node.rfind('/');
    const std::string name = slash == std::string::npos ? node : node.substr(slash + 1);
    udev_device* hidraw = udev_device_new_from_subsystem_sysname(context, "hidraw", name.c_str());
    if (!hidraw)
        return place;
    // Owned by `hidraw`.
    if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(hidraw, "usb", "usb_device")) {
        auto attribute = [usb](const char* key) {
            const char* value = udev_device_get_sysattr_value(usb, key);
            return value ? QString::fromUtf8(value).trimmed() : QString();
        };
        const char* sysname = udev_device_get_sysname(usb);
        place.port = sysname ? QString::fromUtf8(sysname) : QString();
        place.serial = attribute("serial");
        place.vendorId = uint16_t(attribute("idVendor").toUInt(nullptr, 16));
        place.productId = uint16_t(attribute("idProduct").toUInt(nullptr, 16));
    }
    udev_device_unref(hidraw);
    return place;
}

} // namespace

HidapiDevice::HidapiDevice(std::string path, QString vendor, QString product)
    : path_(std::move(path)), vendor_(std::move(vendor)), product_(std::move(product))
{
}

HidapiDevice::~HidapiDevice()
{
    CloseFile();
}

bool HidapiDevice::OpenFile()
{
    std::lock_guard lock(mutex_);
    if (removed_ || lost_) {
        openError_ = ENODEV;
        return false;
    }
    if (handle_)
        return true;
    {
        std::lock_guard global(hidapiGlobalLock());
        handle_ = hid_open_path(path_.c_str());
    }
    openError_ = handle_ ? 0 : openErrorOf(path_);
    if (handle_)
        kdDebug(lcHid, "%s: opened", path_.c_str());
    else
        kdDebug(lcHid, "%s: cannot be opened: %s", path_.c_str(), std::strerror(openError_));
    return handle_ != nullptr;
}

void HidapiDevice::CloseFile()
{
    ++closing_;
    {
        std::lock_guard lock(mutex_); // waits for a transfer in flight
        if (handle_) {
            std::lock_guard global(hidapiGlobalLock());
            hid_close(handle_);
            handle_ = nullptr;
        }
    }
    --closing_;
}

bool HidapiDevice::IsOpen() const
{
    if (removed_ || lost_)
        return false; // its node may still be open while a transfer ends
    std::lock_guard lock(mutex_);
    return handle_ != nullptr;
}

int HidapiDevice::OpenError() const
{
    std::lock_guard lock(mutex_);
    return openError_;
}

void HidapiDevice::MarkRemoved()
{
    removed_ = true;
    // The controller's thread never waits for a transfer in flight.
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (lock.owns_lock() && handle_) {
        std::lock_guard global(hidapiGlobalLock());
        hid_close(handle_);
        handle_ = nullptr;
    }
    kdDebug(lcHid, "%s: removed%s", path_.c_str(), lock.owns_lock() ? "" : " during a transfer");
}

template<typename Transfer> bool HidapiDevice::transfer(const char* what, size_t length, Transfer&& call)
{
    if (removed_ || lost_ || closing_ > 0)
        return false;
    std::lock_guard lock(mutex_);
    if (!handle_ || removed_ || lost_ || closing_ > 0)
        return false;
    errno = 0;
    const int moved = call(handle_);
    const int error = errno;
    // A short transfer is a failed one. The exchanges themselves are logged
    // by the transport; here is what only the node tells.
    if (moved < 0) {
        // The kernel answers ENODEV on the node of a device that left (and
        // only then): the transfers still to come are not tried, and the
        // transport reports the device gone rather than a refused request.
        if (error == ENODEV)
            lost_ = true;
        kdDebug(lcHid, "%s: %s failed: %s", path_.c_str(), what, qPrintable(wide(hid_error(handle_))));
    } else if (size_t(moved) < length)
        kdDebug(lcHid, "%s: %s moved %d of %zu bytes", path_.c_str(), what, moved, length);
    errno = error; // for the caller (a trace notes it), whatever the logging did
    return moved >= 0 && size_t(moved) >= length;
}

bool HidapiDevice::SetFeature(const uint8_t* report, size_t length)
{
    if (!report || length == 0)
        return false;
    return transfer("set", length, [&](hid_device* handle) { return hid_send_feature_report(handle, report, length); });
}

bool HidapiDevice::GetFeature(uint8_t* report, size_t length)
{
    if (!report || length == 0)
        return false;
    return transfer("get", length, [&](hid_device* handle) { return hid_get_feature_report(handle, report, length); });
}

HidapiController::HidapiController()
{
    std::lock_guard global(hidapiGlobalLock());
    hid_init();
}

HidapiController::~HidapiController()
{
    notifier_.reset();
    if (monitor_)
        udev_monitor_unref(monitor_);
    if (udev_)
        udev_unref(udev_);
    for (auto& [path, device] : present_)
        device->CloseFile();
}

void HidapiController::Start()
{
    if (started_)
        return;
    started_ = true;
    // The monitor is set up before the first scan, so that no arrival falls
    // between the two.
    udev_ = udev_new();
    if (udev_) {
        monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
        if (monitor_ && udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr) == 0
            && udev_monitor_enable_receiving(monitor_) == 0) {
            notifier_ = std::make_unique<QSocketNotifier>(udev_monitor_get_fd(monitor_), QSocketNotifier::Read);
            connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { onMonitorReadable(); });
        } else if (monitor_) {
            udev_monitor_unref(monitor_);
            monitor_ = nullptr;
        }
    }
    // The devices present now are found here and reported from the event
    // loop, ahead of anything queued after Start (as the virtual controller
    // does): a caller that looks once the loop runs sees them.
    scanForNew();
}

void HidapiController::onMonitorReadable()
{
    // Drain every event that is waiting; the monitor's socket does not block.
    while (udev_device* device = udev_monitor_receive_device(monitor_)) {
        const char* action = udev_device_get_action(device);
        const char* node = udev_device_get_devnode(device);
        const std::string path = node ? node : "";
        const std::string what = action ? action : "";
        udev_device_unref(device);
        if (path.empty())
            continue;
        if (what == "remove")
            removePath(path);
        else if (what == "add")
            scanForNew();
        else if (what == "change")
            reoffer(path);
    }
}

void HidapiController::scanForNew()
{
    hid_device_info* list = nullptr;
    {
        std::lock_guard global(hidapiGlobalLock());
        list = hid_enumerate(0, 0);
    }
    for (hid_device_info* info = list; info; info = info->next) {
        if (!info->path)
            continue;
        const std::string path = info->path;
        if (present_.count(path))
            continue; // one object per device, however many interfaces it lists
        auto device = std::make_unique<HidapiDevice>(path, wide(info->manufacturer_string), wide(info->product_string));
        UsbPlace usb = usbPlaceOf(udev_, path);
        if (usb.vendorId == 0 && usb.productId == 0) {
            usb.vendorId = info->vendor_id;
            usb.productId = info->product_id;
        }
        if (usb.serial.isEmpty())
            usb.serial = wide(info->serial_number);
        device->SetUsb(std::move(usb));
        kdDebug(lcHid, "%s: arrived, manufacturer \"%s\", product \"%s\"", path.c_str(),
                qPrintable(device->VendorName()), qPrintable(device->ProductName()));
        auto* kept = static_cast<HidapiDevice*>(Keep(std::move(device)));
        present_[path] = kept;
        PostArrival(kept);
    }
    hid_free_enumeration(list);
}

void HidapiController::removePath(const std::string& path)
{
    const auto it = present_.find(path);
    if (it == present_.end())
        return;
    HidapiDevice* device = it->second;
    present_.erase(it);
    device->MarkRemoved(); // closed before the removal is reported
    PostRemoval(device);
}

void HidapiController::reoffer(const std::string& path)
{
    // Only a device that could not be opened: its node's rights may be new.
    // Devices never tried, or opened and closed again, stay as they are.
    const auto it = present_.find(path);
    if (it == present_.end())
        return;
    HidapiDevice* device = it->second;
    if (device->OpenError() != 0 && !device->IsOpen()) {
        kdDebug(lcHid, "%s: changed; offered again", path.c_str());
        PostArrival(device);
    }
}

} // namespace hid
