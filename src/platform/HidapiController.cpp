/*
 * Finds HID devices through hidapi and follows hot-plugging through a udev monitor. Start() sets
 * up the monitor and queues a first scan; after that an "add" event causes another scan and a
 * "remove" event retires one path. Both work on present_, which maps each device node to its
 * object and so decides what is new. Keep() takes ownership of the objects, so present_ holds
 * plain pointers.
 */
#include "platform/HidapiController.h"

#include <hidapi/hidapi.h>
#include <libudev.h>

#include <QMetaObject>

namespace platform {

namespace {

QString wide(const wchar_t* text)
{
    return text ? QString::fromWCharArray(text) : QString();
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
    // Refused for good after a removal: the same node may later belong to another device, which
    // gets its own object.
    if (removed_)
        return false;
    // Opens are not counted, so one CloseFile() ends the access for every caller.
    if (handle_)
        return true;
    handle_ = hid_open_path(path_.c_str());
    return handle_ != nullptr;
}

void HidapiDevice::CloseFile()
{
    if (handle_) {
        hid_close(handle_);
        handle_ = nullptr;
    }
}

void HidapiDevice::MarkRemoved()
{
    CloseFile();
    removed_ = true;
}

bool HidapiDevice::SetFeature(const uint8_t* report, size_t length)
{
    if (!handle_)
        return false;
    const int moved = hid_send_feature_report(handle_, report, length);
    // The sign is tested first: -1 converted to size_t would be a huge number and pass for a full
    // transfer. A short transfer counts as failed.
    return moved >= 0 && size_t(moved) >= length;
}

bool HidapiDevice::GetFeature(uint8_t* report, size_t length)
{
    if (!handle_)
        return false;
    const int moved = hid_get_feature_report(handle_, report, length);
    return moved >= 0 && size_t(moved) >= length;
}

HidapiController::HidapiController()
{
    hid_init();
}

HidapiController::~HidapiController()
{
    // The notifier goes first, since it watches a descriptor that belongs to the monitor.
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
            // Monitoring() tests this pointer, so a monitor that cannot receive must not stay set.
            udev_monitor_unref(monitor_);
            monitor_ = nullptr;
        }
    }
    // The devices present now are reported from the event loop.
    QMetaObject::invokeMethod(this, [this] { scanForNew(); }, Qt::QueuedConnection);
}

void HidapiController::onMonitorReadable()
{
    // Drain every event that is waiting; the monitor's socket does not block.
    while (udev_device* device = udev_monitor_receive_device(monitor_)) {
        const char* action = udev_device_get_action(device);
        const char* node = udev_device_get_devnode(device);
        // Both strings belong to the udev device, so they are copied before it is released.
        const std::string path = node ? node : "";
        const std::string what = action ? action : "";
        udev_device_unref(device);
        if (path.empty())
            continue;
        // An "add" only prompts a full scan, because the vendor and product names come from
        // hidapi; present_ filters out the nodes already known.
        if (what == "remove")
            removePath(path);
        else if (what == "add")
            scanForNew();
    }
}

void HidapiController::scanForNew()
{
    hid_device_info* list = hid_enumerate(0, 0);
    for (hid_device_info* info = list; info; info = info->next) {
        if (!info->path)
            continue;
        const std::string path = info->path;
        if (present_.count(path))
            continue; // one object per device, however many interfaces it lists
        auto device = std::make_unique<HidapiDevice>(path, wide(info->manufacturer_string), wide(info->product_string));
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
    // Forgotten here, so that a device plugged in later at the same node is reported as new.
    present_.erase(it);
    device->MarkRemoved(); // closed before the removal is reported
    PostRemoval(device);
}

} // namespace platform
