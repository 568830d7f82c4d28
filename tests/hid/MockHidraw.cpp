// SPDX-License-Identifier: GPL-3.0-or-later
// umockdev.h pulls in GIO, whose structs have members named like Qt's
// keywords: it comes before any Qt header.
#include <umockdev.h>

#include "hid/MockHidraw.h"
#include "support/CliProcess.h"

#include <QMetaObject>
#include <QTimer>
#include <QtGlobal>

#include <linux/capability.h>
#include <sys/prctl.h>
#include <linux/hidraw.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace mockhid {

namespace {

// A vendor-defined collection with one 8-byte feature report and no report
// IDs (the report ID byte on the wire is 0), as many times as asked.
std::vector<uint8_t> reportDescriptor(int collections)
{
    std::vector<uint8_t> d;
    for (int i = 0; i < collections; ++i) {
        const std::vector<uint8_t> one = {
            0x06, 0x00,           0xFF, // Usage Page (vendor 0xFF00)
            0x09, uint8_t(i + 1),       // Usage
            0xA1, 0x01,                 // Collection (Application)
            0x15, 0x00,                 //   Logical Minimum 0
            0x26, 0xFF,           0x00, //   Logical Maximum 255
            0x75, 0x08,                 //   Report Size 8
            0x95, 0x08,                 //   Report Count 8
            0x09, uint8_t(i + 1),       //   Usage
            0xB1, 0x02,                 //   Feature (Data, Variable, Absolute)
            0xC0,                       // End Collection
        };
        d.insert(d.end(), one.begin(), one.end());
    }
    return d;
}

QString hex4(uint16_t v)
{
    return QStringLiteral("%1").arg(v, 4, 16, QLatin1Char('0')).toUpper();
}

// umockdev_testbed_add_devicev wants NULL-terminated lists of C strings.
class CStrings {
public:
    explicit CStrings(const QStringList& items)
    {
        for (const QString& s : items)
            bytes_.push_back(s.toUtf8());
        for (QByteArray& b : bytes_)
            pointers_.push_back(b.data());
        pointers_.push_back(nullptr);
    }
    gchar** get() { return pointers_.data(); }

private:
    std::vector<QByteArray> bytes_;
    std::vector<gchar*> pointers_;
};

constexpr uint32_t DacOverride = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

// Root's override of file rights, for the calling thread only: with it off,
// a node with mode 000 is refused to root as to any user.
bool setDacOverride(bool on)
{
    __user_cap_header_struct header {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    const uint32_t before = data[0].effective;
    data[0].effective = on ? (before | (data[0].permitted & DacOverride)) : (before & ~DacOverride);
    if (data[0].effective == before)
        return false;
    return syscall(SYS_capset, &header, data) == 0;
}

} // namespace

void PrepareChild(QProcess& program, const QString& runtimeDir, bool asUser)
{
    program.setProcessEnvironment(testing_support::ProgramEnvironment({}, runtimeDir));
    program.setWorkingDirectory(runtimeDir);
    if (asUser && geteuid() == 0) {
        // Before exec: root's new program gets no rights override either.
        program.setChildProcessModifier([] {
            prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
            prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
        });
    }
}

// --- Testbed ---

Testbed::Testbed()
{
    const char* preload = std::getenv("LD_PRELOAD");
    if (!preload || !std::strstr(preload, "umockdev-preload"))
        qFatal("The hidraw tests need LD_PRELOAD=libumockdev-preload.so.0 (after libasan.so in a sanitizer "
               "build); CTest sets it.");
    bed_ = umockdev_testbed_new();
    droppedOverride_ = geteuid() == 0 && setDacOverride(false);
}

Testbed::~Testbed()
{
    for (auto& device : devices_)
        device->BeforeTransfer({});
    g_object_unref(bed_);
    for (auto* handler : handlers_)
        g_object_unref(handler);
    if (droppedOverride_)
        setDacOverride(true);
}

sim::VirtualKD718::State Testbed::KD718State()
{
    sim::VirtualKD718 fresh;
    sim::VirtualKD718::State state = fresh.state();
    state.boot = false;
    state.clock = {0x30, 0x59, 0x23, 0x06, 0x31, 0x12, 0x99};
    state.clockRunning = false;
    state.switchMs = 0;
    return state;
}

QString Testbed::RootDir() const
{
    gchar* dir = umockdev_testbed_get_root_dir(bed_);
    const QString result = QString::fromUtf8(dir);
    g_free(dir);
    return result;
}

MockHidraw& Testbed::Add(DeviceSpec spec)
{
    const int index = int(devices_.size());
    devices_.push_back(std::unique_ptr<MockHidraw>(new MockHidraw(*this, index, std::move(spec))));
    MockHidraw& device = *devices_.back();
    UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(&MockHidraw::onIoctl), &device);
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(bed_, device.Node().toUtf8().constData(), handler, &error))
        qFatal("umockdev: cannot attach the ioctl handler: %s", error ? error->message : "?");
    handlers_.push_back(handler);
    return device;
}

void Testbed::Event(MockHidraw& device, const char* action)
{
    umockdev_testbed_uevent(bed_, device.rawPath().toUtf8().constData(), action);
}

// --- MockHidraw ---

MockHidraw::MockHidraw(Testbed& bed, int index, DeviceSpec spec)
    : bed_(bed), index_(index), spec_(std::move(spec)), descriptor_(reportDescriptor(spec_.collections))
{
    if (spec_.kd718) {
        brain_ = std::make_unique<sim::VirtualKD718>(*spec_.kd718);
        // Called by the brain while it answers (under mutex_).
        brain_->onSwitch = [this] { switchPending_ = true; };
    }
}

QString MockHidraw::Node() const
{
    return QStringLiteral("/dev/hidraw%1").arg(index_);
}

QString MockHidraw::Port() const
{
    return spec_.port.isEmpty() ? QStringLiteral("1-%1").arg(index_ + 1) : spec_.port;
}

// The USB device right under its bus's root hub: sysfs puts a device behind a
// hub under the hub's folder, but libudev finds the USB device by walking up
// from the node either way, and a hub shared by two mocks could not go with
// one of them.
QString MockHidraw::usbPath() const
{
    return QStringLiteral("/sys/devices/usb%1/%2").arg(Port().section(QLatin1Char('-'), 0, 0), Port());
}

QString MockHidraw::hidPath() const
{
    return usbPath()
        + QStringLiteral("/%1:1.0/0003:%2:%3.%4")
              .arg(Port(), hex4(spec_.vid), hex4(spec_.pid), hex4(uint16_t(index_ + 1)));
}

QString MockHidraw::rawPath() const
{
    return hidPath() + QStringLiteral("/hidraw/hidraw%1").arg(index_);
}

void MockHidraw::Plug()
{
    if (plugged_)
        return;
    QString product = spec_.product;
    {
        std::lock_guard lock(mutex_);
        if (product.isEmpty() && brain_)
            product = brain_->Product();
        gone_ = false;
        switchPending_ = false;
    }
    UMockdevTestbed* bed = bed_.bed_;
    const QString serial = QStringLiteral("MOCK%1").arg(index_);
    CStrings usbAttributes({QStringLiteral("manufacturer"), spec_.vendor, QStringLiteral("product"), product,
                            QStringLiteral("idVendor"), hex4(spec_.vid).toLower(), QStringLiteral("idProduct"),
                            hex4(spec_.pid).toLower(), QStringLiteral("serial"), serial, QStringLiteral("bcdDevice"),
                            QStringLiteral("0100"), QStringLiteral("busnum"), Port().section(QLatin1Char('-'), 0, 0),
                            QStringLiteral("devpath"), Port().section(QLatin1Char('-'), 1), QStringLiteral("devnum"),
                            QString::number(index_ + 2)});
    CStrings usbProperties({QStringLiteral("DEVTYPE"), QStringLiteral("usb_device")});
    gchar* usb = umockdev_testbed_add_devicev(bed, "usb",
                                              usbPath().section(QLatin1Char('/'), 3).toUtf8().constData(), // usbB/PORT
                                              nullptr, usbAttributes.get(), usbProperties.get());
    CStrings intfAttributes({QStringLiteral("bInterfaceNumber"), QStringLiteral("00")});
    CStrings intfProperties({QStringLiteral("DEVTYPE"), QStringLiteral("usb_interface")});
    gchar* intf = umockdev_testbed_add_devicev(bed, "usb", (Port() + QStringLiteral(":1.0")).toUtf8().constData(), usb,
                                               intfAttributes.get(), intfProperties.get());
    const QString hidName = hidPath().section(QLatin1Char('/'), -1);
    CStrings hidAttributes({});
    CStrings hidProperties(
        {QStringLiteral("HID_ID"), QStringLiteral("0003:0000%1:0000%2").arg(hex4(spec_.vid), hex4(spec_.pid)),
         QStringLiteral("HID_NAME"), spec_.vendor + QLatin1Char(' ') + product, QStringLiteral("HID_PHYS"),
         QStringLiteral("usb-mock-%1/input0").arg(Port()), QStringLiteral("HID_UNIQ"), serial});
    gchar* hid = umockdev_testbed_add_devicev(bed, "hid", hidName.toUtf8().constData(), intf, hidAttributes.get(),
                                              hidProperties.get());
    umockdev_testbed_set_attribute_binary(bed, hid, "report_descriptor", descriptor_.data(), int(descriptor_.size()));
    // The hidraw device with its node file and its link to the HID device,
    // so that hidapi finds the descriptor; adding it sends the "add" event.
    const QString record = QStringLiteral("P: %1\nN: hidraw%2=00\nE: DEVNAME=/dev/hidraw%2\nE: SUBSYSTEM=hidraw\n"
                                          "L: device=../../../%3\n\n")
                               .arg(rawPath().mid(4))
                               .arg(index_)
                               .arg(hidName);
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(bed, record.toUtf8().constData(), &error))
        qFatal("umockdev: cannot add the hidraw node: %s", error ? error->message : "?");
    g_free(usb);
    g_free(intf);
    g_free(hid);
    plugged_ = true;
    ++generation_;
    RefuseOpen(refuse_);
}

void MockHidraw::Unplug()
{
    {
        std::lock_guard lock(mutex_);
        gone_ = true;
    }
    if (!plugged_)
        return;
    plugged_ = false;
    ++generation_;
    // The event needs the sysfs folder; then the tree goes, leaf first.
    UMockdevTestbed* bed = bed_.bed_;
    umockdev_testbed_uevent(bed, rawPath().toUtf8().constData(), "remove");
    for (const QString& path : {rawPath(), hidPath(), hidPath().section(QLatin1Char('/'), 0, -2), usbPath()})
        umockdev_testbed_remove_device(bed, path.toUtf8().constData());
}

void MockHidraw::ShortTransfers(int count, int bytes)
{
    std::lock_guard lock(mutex_);
    shortCount_ = count;
    shortBytes_ = bytes;
}

void MockHidraw::BeforeTransfer(std::function<void(bool set)> hook)
{
    std::lock_guard lock(mutex_);
    beforeTransfer_ = std::move(hook);
}

void MockHidraw::UnplugAtTransfer(int index)
{
    std::lock_guard lock(mutex_);
    unplugAt_ = index;
}

void MockHidraw::RefuseOpen(bool refuse)
{
    refuse_ = refuse;
    if (plugged_)
        ::chmod((bed_.RootDir() + Node()).toUtf8().constData(), refuse ? 0 : 0666);
}

std::vector<Transfer> MockHidraw::Transfers() const
{
    std::lock_guard lock(mutex_);
    return transfers_;
}

void MockHidraw::ClearTransfers()
{
    std::lock_guard lock(mutex_);
    transfers_.clear();
}

sim::VirtualKD718::State MockHidraw::State() const
{
    std::lock_guard lock(mutex_);
    return brain_ ? brain_->state() : sim::VirtualKD718::State {};
}

int MockHidraw::onIoctl(_UMockdevIoctlBase*, _UMockdevIoctlClient* client, void* self)
{
    return static_cast<MockHidraw*>(self)->handle(client) ? TRUE : FALSE;
}

bool MockHidraw::handle(UMockdevIoctlClient* client)
{
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    GError* error = nullptr;
    // Writes `bytes` into the caller's argument and completes the call.
    auto answer = [&](const void* bytes, size_t length) {
        UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, length, &error);
        if (!data) {
            g_clear_error(&error);
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return true;
        }
        std::memcpy(data->data, bytes, length);
        umockdev_ioctl_client_complete(client, 0, 0);
        umockdev_ioctl_data_unref(data);
        return true;
    };
    if (_IOC_TYPE(request) != 'H') {
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return true;
    }
    // The descriptor requests are answered even after removal: hidapi asks
    // for them when it opens a node and does not cope with their failure.
    switch (_IOC_NR(request)) {
    case _IOC_NR(HIDIOCGRDESCSIZE): {
        const int size = int(descriptor_.size());
        return answer(&size, sizeof size);
    }
    case _IOC_NR(HIDIOCGRDESC): {
        hidraw_report_descriptor d {};
        d.size = uint32_t(descriptor_.size());
        std::memcpy(d.value, descriptor_.data(), descriptor_.size());
        return answer(&d, sizeof d);
    }
    case _IOC_NR(HIDIOCGRAWINFO): {
        hidraw_devinfo info {};
        info.bustype = BUS_USB;
        info.vendor = int16_t(spec_.vid);
        info.product = int16_t(spec_.pid);
        return answer(&info, sizeof info);
    }
    case 0x06: // HIDIOCSFEATURE(len)
        return feature(client, true, _IOC_SIZE(request));
    case 0x07: // HIDIOCGFEATURE(len)
        return feature(client, false, _IOC_SIZE(request));
    default: umockdev_ioctl_client_complete(client, -1, EINVAL); return true;
    }
}

bool MockHidraw::feature(UMockdevIoctlClient* client, bool set, size_t length)
{
    GError* error = nullptr;
    UMockdevIoctlData* data
        = length > 0 ? umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, length, &error) : nullptr;
    if (!data) {
        g_clear_error(&error);
        umockdev_ioctl_client_complete(client, -1, length > 0 ? EFAULT : EINVAL);
        return true;
    }
    std::function<void(bool)> hook;
    {
        std::lock_guard lock(mutex_);
        hook = beforeTransfer_;
    }
    if (hook)
        hook(set); // without the lock: it may hold the transfer
    uint8_t* bytes = data->data;
    Transfer transfer;
    transfer.set = set;
    transfer.request.assign(bytes, bytes + length);
    int result = -1;
    int code = 0;
    {
        std::lock_guard lock(mutex_);
        if (unplugAt_ >= 0 && unplugAt_-- == 0 && !gone_) {
            gone_ = true;
            QMetaObject::invokeMethod(
                &bed_.context_, [this] { Unplug(); }, Qt::QueuedConnection);
        }
        if (gone_) {
            code = ENODEV; // as the kernel answers on a node whose device left
        } else if (!brain_ || bytes[0] != 0) {
            code = EPIPE; // a stall: the device has no report other than 0
        } else if (shortCount_ > 0) {
            --shortCount_;
            if (!set)
                brain_->HandleGetFeature(bytes, length);
            result = std::min(shortBytes_, int(length));
        } else {
            const bool ok = set ? brain_->HandleSetFeature(bytes, length) : brain_->HandleGetFeature(bytes, length);
            if (ok)
                result = int(length);
            else
                code = EPIPE;
        }
        if (!set && result >= 0)
            transfer.reply.assign(bytes, bytes + length);
        transfer.result = result;
        transfer.error = code;
        transfers_.push_back(transfer);
        // The device restarts as its other personality once the reply to the
        // switch command was fetched.
        if (!set && switchPending_ && result == int(length)) {
            switchPending_ = false;
            QMetaObject::invokeMethod(
                &bed_.context_, [this] { afterSwitch(); }, Qt::QueuedConnection);
        }
    }
    umockdev_ioctl_client_complete(client, result, code);
    umockdev_ioctl_data_unref(data);
    return true;
}

void MockHidraw::afterSwitch()
{
    {
        std::lock_guard lock(mutex_);
        brain_->SwitchPersonality();
    }
    if (!plugged_)
        return; // the test unplugged it first: it stays out
    Unplug();
    // Back unless the test plugged or unplugged it in the meantime.
    const int generation = generation_;
    QTimer::singleShot(std::max(0, switchMs), &bed_.context_, [this, generation] {
        if (generation_ == generation)
            Plug();
    });
}

} // namespace mockhid
