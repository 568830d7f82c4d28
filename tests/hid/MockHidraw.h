// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A KD718 (and other HID devices) on mocked hidraw nodes: umockdev fakes
// /sys, /dev, the udev events and the node's ioctls, so that the real hidapi
// and libudev code runs unchanged. The test program must run with
// libumockdev-preload.so.0 in LD_PRELOAD (CTest sets it).
//
// Each device is a USB device with manufacturer and product strings, its
// interface, the HID device with a report descriptor, and the hidraw node.
// A device with a virtual KD718 as its brain answers the feature-report
// ioctls exactly as the KD718 does, re-enumerates as the other personality
// after a switch command, and can be told to give short transfers, to leave in
// the middle of an exchange (ENODEV from then on) or to refuse to be opened.
#include "sim/VirtualKD718.h"

#include <QObject>
#include <QProcess>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct _UMockdevTestbed;
struct _UMockdevIoctlBase;
struct _UMockdevIoctlClient;

namespace mockhid {

// One feature-report ioctl as it crossed the node.
struct Transfer {
    bool set = false;             // HIDIOCSFEATURE; false: HIDIOCGFEATURE
    std::vector<uint8_t> request; // the caller's buffer as it came in (size = the ioctl's length)
    std::vector<uint8_t> reply;   // a get: the buffer as handed back
    int result = 0;               // what the ioctl returned (-1: failed)
    int error = 0;                // its errno
};

struct DeviceSpec {
    QString vendor;  // manufacturer string
    QString product; // product string; empty: the KD718's personality
    uint16_t vid = 0x16C0;
    uint16_t pid = 0x05DF;
    int collections = 1; // application collections: hidapi lists the node once per collection
    // The USB port path of its USB device, as the kernel names it: "1-1.4" is
    // port 4 of a hub on port 1 of bus 1. Empty: "1-N" (N from 1, the device's
    // place in the testbed). Two devices plugged at once need two ports.
    QString port;
    // A KD718 with this state plays the device's side of the feature reports;
    // without one the device stalls every feature report (EPIPE).
    std::optional<sim::VirtualKD718::State> kd718;
};

class Testbed;

class MockHidraw {
public:
    QString Node() const; // /dev/hidrawN
    // Its USB device's port path (DeviceSpec::port) and serial number ("MOCKn").
    QString Port() const;
    QString Serial() const { return QStringLiteral("MOCK%1").arg(index_); }

    void Plug();   // the device tree appears; udev reports the hidraw node
    void Unplug(); // feature reports answer ENODEV; udev reports the removal; the tree goes
    bool Plugged() const { return plugged_; }

    // The next `count` feature reports move only `bytes` bytes.
    void ShortTransfers(int count, int bytes = 5);
    // The feature report `index` from now (0: the next) answers ENODEV and
    // the device leaves (the removal follows from the event loop).
    void UnplugAtTransfer(int index);
    // The node's rights: nobody may open it (EACCES) until allowed again.
    void RefuseOpen(bool refuse);
    // Milliseconds between the reply to a switch command and the arrival of
    // the other personality.
    int switchMs = 0;
    // Runs on umockdev's thread before each feature report is answered
    // (`set`: a set request); empty: none.
    void BeforeTransfer(std::function<void(bool set)> hook);

    std::vector<Transfer> Transfers() const;
    void ClearTransfers();
    // What the KD718 holds now (its clock, mode, flash...).
    sim::VirtualKD718::State State() const;

private:
    friend class Testbed;
    MockHidraw(Testbed& bed, int index, DeviceSpec spec);
    static int onIoctl(_UMockdevIoctlBase* handler, _UMockdevIoctlClient* client, void* self);
    bool handle(_UMockdevIoctlClient* client);
    bool feature(_UMockdevIoctlClient* client, bool set, size_t length);
    void afterSwitch();
    QString usbPath() const;
    QString hidPath() const;
    QString rawPath() const;

    Testbed& bed_;
    const int index_;
    DeviceSpec spec_;
    std::unique_ptr<sim::VirtualKD718> brain_;
    std::vector<uint8_t> descriptor_;
    bool plugged_ = false; // the tree exists (test thread only)
    bool refuse_ = false;
    int generation_ = 0; // counts plugs and unplugs

    // Shared with umockdev's thread.
    mutable std::mutex mutex_;
    bool gone_ = true;
    int shortCount_ = 0;
    int shortBytes_ = 0;
    int unplugAt_ = -1;
    bool switchPending_ = false;
    std::vector<Transfer> transfers_;
    std::function<void(bool set)> beforeTransfer_;
};

// The mocked system: an empty /sys and /dev that hide the machine's own.
// Create it before the controller under test and free it after that
// controller is gone (an open hidapi handle of a freed testbed hangs).
// While it lives, the test thread has no root override of file rights, so a
// refused node is refused for root too.
class Testbed {
public:
    Testbed();
    ~Testbed();
    Testbed(const Testbed&) = delete;
    Testbed& operator=(const Testbed&) = delete;

    // A device on the next hidraw node (hidraw0, hidraw1, ...), not plugged yet.
    MockHidraw& Add(DeviceSpec spec);
    QString RootDir() const;
    // Sends a udev event for the node of `device` ("change").
    void Event(MockHidraw& device, const char* action);

    // A KD718 in application mode with its clock stopped at 23:59:30
    // 31/12/99 (a Friday) and the sample schedule.
    static sim::VirtualKD718::State KD718State();

private:
    friend class MockHidraw;
    _UMockdevTestbed* bed_ = nullptr;
    std::vector<std::unique_ptr<MockHidraw>> devices_;
    std::vector<_UMockdevIoctlBase*> handlers_;
    QObject context_; // where work from umockdev's thread is posted to
    bool droppedOverride_ = false;
};

// Prepares `program` to run inside the mock environment: it inherits the
// testbed's variables and the preload, uses the real HID layer (no
// KD718_SIMULATOR) and keeps its single-instance marker in `runtimeDir`.
// `asUser`: without root's override of file rights, so that a refused node
// is refused to it too.
void PrepareChild(QProcess& program, const QString& runtimeDir, bool asUser);

} // namespace mockhid
