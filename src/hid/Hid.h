// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace hid {

// Where a device is plugged in, as the USB layer names it; empty (0) where
// it is not known.
struct UsbPlace {
    QString port;   // the port path of the device's USB parent, as the kernel names it: "1-1.4"
    QString serial; // its USB serial number
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    // "VVVV:PPPP" in lower-case hexadecimal, or empty.
    QString Ids() const
    {
        if (vendorId == 0 && productId == 0)
            return {};
        return QStringLiteral("%1:%2").arg(vendorId, 4, 16, QLatin1Char('0')).arg(productId, 4, 16, QLatin1Char('0'));
    }
};

// One plugged HID device, the same object from its arrival to its removal.
// A removed device fails every transfer at once and can never be opened
// again; its controller closes it before the removal is reported unless a
// transfer is in flight, and then the device's owner closes it (on the
// worker that runs its transfers).
//
// SetFeature, GetFeature and IsOpen may run on a worker thread while the
// controller's thread marks the device removed: a close waits for a transfer
// in flight, a removal never does, and a transfer after a close or removal
// fails at once.
class IHidDevice {
public:
    virtual ~IHidDevice() = default;
    virtual QString VendorName() const = 0;  // manufacturer string, empty if unreadable
    virtual QString ProductName() const = 0; // product string, empty if unreadable
    virtual bool OpenFile() = 0;
    virtual void CloseFile() = 0;
    virtual bool IsOpen() const = 0;
    // Feature reports: byte 0 of `report` is the report ID. True only when all
    // `length` bytes were moved.
    virtual bool SetFeature(const uint8_t* report, size_t length) = 0;
    virtual bool GetFeature(uint8_t* report, size_t length) = 0;
    // Where the device lives (the device node), for messages and for picking
    // one device among several.
    virtual QString Path() const { return {}; }
    // Its USB port, serial number and ids: the same across a restart in the
    // other personality (a new path), unlike its path.
    virtual UsbPlace Usb() const { return {}; }
    // errno of the last failed OpenFile (EACCES: no access rights), 0 if none.
    virtual int OpenError() const { return 0; }
    // The program pauses `ms` milliseconds between this device's transfers
    // (a wait of its protocol). A trace notes it and a replay checks it; a
    // device itself is not told.
    virtual void NotePause(uint32_t /*ms*/) { }
};

// Reports arrivals and removals of HID devices, one at a time and never
// re-entering its handlers: an event that comes up while a handler runs is
// delivered after that handler returns. The devices present at start are
// reported once the event loop runs. A present device whose last open failed
// may be reported as arriving again (same object, no removal in between) when
// the system says its node changed, for instance after new access rights.
class HidController : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(IHidDevice*)>;

    ~HidController() override;

    void SetHandlers(Handler onArrival, Handler onRemoval);
    // Removes both handlers: no arrival or removal reaches the program any more.
    void DetachHandlers();
    // Shared ownership of a device the controller reported, for as long as
    // the caller needs it: the controller lets go of a device once its
    // removal has been delivered. Null for a device it no longer holds.
    std::shared_ptr<IHidDevice> Share(IHidDevice* device) const;
    // Devices the controller still holds (present ones, and removed ones whose
    // removal is not delivered yet).
    size_t HeldDevices() const { return devices_.size(); }
    // Begins watching; the devices already present are reported from the
    // event loop, not from inside this call.
    virtual void Start() = 0;
    // While held, arrivals (and the events queued behind them) wait; they are
    // delivered in order once released. Removals ahead of them still come.
    void HoldArrivals(bool hold);
    // For a controller that wraps this one: every arrival and removal goes to
    // `tap` at the moment it happens, in order, instead of being queued here.
    using Tap = std::function<void(bool arrival, IHidDevice* device)>;
    void TapEvents(Tap tap) { tap_ = std::move(tap); }

protected:
    // For subclasses: queue an event for delivery from the event loop.
    void PostArrival(IHidDevice* device);
    void PostRemoval(IHidDevice* device);
    // Takes a new device object. It stays alive until its removal has been
    // delivered and nobody shares it any more (see Share).
    IHidDevice* Keep(std::unique_ptr<IHidDevice> device);

private:
    struct Event {
        bool arrival;
        IHidDevice* device;
    };
    void schedule();
    void deliver();

    Handler onArrival_;
    Handler onRemoval_;
    std::deque<Event> queue_;
    bool delivering_ = false;
    bool scheduled_ = false;
    bool arrivalsHeld_ = false;
    Tap tap_;
    std::vector<std::shared_ptr<IHidDevice>> devices_;
    void release(IHidDevice* device);
};

} // namespace hid
