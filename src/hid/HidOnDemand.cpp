// SPDX-License-Identifier: GPL-3.0-or-later
// hidapi and libudev, loaded when the program first calls them.
//
// Only the real HID controller calls them, and only a program that talks to
// real devices makes one: kd718 on virtual or replayed devices, or a command
// that needs no device, never does. Linked the usual way, both libraries (and
// what they need) are loaded and relocated before main() on every start. The
// functions below stand in for the functions of the two libraries that the
// program calls: the first call loads the library (by the name the build
// found, KD718_HIDAPI_SONAME and KD718_LIBUDEV_SONAME) and every call is
// passed on to it. A program that calls a function missing here does not
// link: add it below in the same way.
//
// Without a library on the machine, the calls fail as the library reports
// failures (a null handle, -1), so no real device is found and stderr says
// why once.
#include <hidapi/hidapi.h>
#include <libudev.h>

#include <cstdio>
#include <dlfcn.h>

namespace {

void* load(const char* soname)
{
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        std::fprintf(stderr, "%s cannot be loaded (%s): real HID devices are not found\n", soname,
                     why ? why : "unknown error");
    }
    return handle;
}

void* hidapi()
{
    static void* const handle = load(KD718_HIDAPI_SONAME);
    return handle;
}

void* libudev()
{
    static void* const handle = load(KD718_LIBUDEV_SONAME);
    return handle;
}

// The library's own definition of `name`, or null without the library.
template<typename Function> Function* real(void* handle, const char* name)
{
    return handle ? reinterpret_cast<Function*>(::dlsym(handle, name)) : nullptr;
}

#define KD718_HIDAPI(name) static auto* const fn = real<decltype(::name)>(hidapi(), #name)
#define KD718_UDEV(name) static auto* const fn = real<decltype(::name)>(libudev(), #name)

} // namespace

extern "C" {

int hid_init(void)
{
    KD718_HIDAPI(hid_init);
    return fn ? fn() : -1;
}

hid_device_info* hid_enumerate(unsigned short vendor_id, unsigned short product_id)
{
    KD718_HIDAPI(hid_enumerate);
    return fn ? fn(vendor_id, product_id) : nullptr;
}

void hid_free_enumeration(hid_device_info* devices)
{
    KD718_HIDAPI(hid_free_enumeration);
    if (fn)
        fn(devices);
}

hid_device* hid_open_path(const char* path)
{
    KD718_HIDAPI(hid_open_path);
    return fn ? fn(path) : nullptr;
}

int hid_send_feature_report(hid_device* device, const unsigned char* data, size_t length)
{
    KD718_HIDAPI(hid_send_feature_report);
    return fn ? fn(device, data, length) : -1;
}

int hid_get_feature_report(hid_device* device, unsigned char* data, size_t length)
{
    KD718_HIDAPI(hid_get_feature_report);
    return fn ? fn(device, data, length) : -1;
}

void hid_close(hid_device* device)
{
    KD718_HIDAPI(hid_close);
    if (fn)
        fn(device);
}

const wchar_t* hid_error(hid_device* device)
{
    KD718_HIDAPI(hid_error);
    return fn ? fn(device) : L"hidapi (" KD718_HIDAPI_SONAME ") could not be loaded";
}

udev* udev_new(void)
{
    KD718_UDEV(udev_new);
    return fn ? fn() : nullptr;
}

udev* udev_unref(udev* context)
{
    KD718_UDEV(udev_unref);
    return fn ? fn(context) : nullptr;
}

udev_monitor* udev_monitor_new_from_netlink(udev* context, const char* name)
{
    KD718_UDEV(udev_monitor_new_from_netlink);
    return fn ? fn(context, name) : nullptr;
}

int udev_monitor_filter_add_match_subsystem_devtype(udev_monitor* monitor, const char* subsystem, const char* devtype)
{
    KD718_UDEV(udev_monitor_filter_add_match_subsystem_devtype);
    return fn ? fn(monitor, subsystem, devtype) : -1;
}

int udev_monitor_enable_receiving(udev_monitor* monitor)
{
    KD718_UDEV(udev_monitor_enable_receiving);
    return fn ? fn(monitor) : -1;
}

int udev_monitor_get_fd(udev_monitor* monitor)
{
    KD718_UDEV(udev_monitor_get_fd);
    return fn ? fn(monitor) : -1;
}

udev_device* udev_monitor_receive_device(udev_monitor* monitor)
{
    KD718_UDEV(udev_monitor_receive_device);
    return fn ? fn(monitor) : nullptr;
}

udev_monitor* udev_monitor_unref(udev_monitor* monitor)
{
    KD718_UDEV(udev_monitor_unref);
    return fn ? fn(monitor) : nullptr;
}

const char* udev_device_get_action(udev_device* device)
{
    KD718_UDEV(udev_device_get_action);
    return fn ? fn(device) : nullptr;
}

const char* udev_device_get_devnode(udev_device* device)
{
    KD718_UDEV(udev_device_get_devnode);
    return fn ? fn(device) : nullptr;
}

udev_device* udev_device_unref(udev_device* device)
{
    KD718_UDEV(udev_device_unref);
    return fn ? fn(device) : nullptr;
}

// The USB parent of a hidraw node: its port, serial and ids.
udev_device* udev_device_new_from_subsystem_sysname(udev* context, const char* subsystem, const char* sysname)
{
    KD718_UDEV(udev_device_new_from_subsystem_sysname);
    return fn ? fn(context, subsystem, sysname) : nullptr;
}

udev_device* udev_device_get_parent_with_subsystem_devtype(udev_device* device, const char* subsystem,
                                                           const char* devtype)
{
    KD718_UDEV(udev_device_get_parent_with_subsystem_devtype);
    return fn ? fn(device, subsystem, devtype) : nullptr;
}

const char* udev_device_get_sysattr_value(udev_device* device, const char* sysattr)
{
    KD718_UDEV(udev_device_get_sysattr_value);
    return fn ? fn(device, sysattr) : nullptr;
}

const char* udev_device_get_sysname(udev_device* device)
{
    KD718_UDEV(udev_device_get_sysname);
    return fn ? fn(device) : nullptr;
}

} // extern "C"
