// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "core/DeviceHub.h"
#include "device/Result.h"
#include "device/Identification.h"
#include "device/Personality.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <optional>

namespace core {

// One device followed across a personality switch. A device that restarts
// leaves and arrives again at a new path, so it is found again only by what
// it says of itself once identified again: its identifier, and its USB port
// where it has one. "The next KD718 that appears" is never taken for it, nor
// is a device whose identifier another present device reports as well on
// the same port (the hub is asked: it holds every session).
//
// Reports arrive on the thread that owns it; the switch runs on the
// device's worker. Each follow ends exactly once, through its callback: with
// the device back (its new session), or with the reason it was not.
class DeviceFollow : public QObject {
public:
    using Then = std::function<void(const device::Result& result, DeviceSession* back)>;

    DeviceFollow(DeviceHub& hub, DeviceSession* session, int timeoutMs, QObject* parent = nullptr);

    // Success, or why `session` could not be told from another KD718 once it
    // restarts (its identifier was not read).
    static device::Result CanFollow(const DeviceSession* session);

    // Sends the switch to `target` and waits until the device is back
    // running `target`.
    void Switch(device::Mode target, Then then);
    // The device was already told to restart as `target`: waits for it.
    void Await(device::Mode target, Then then);
    // Ctrl+C or a close: a follow that waits ends now; one whose switch runs
    // ends once the switch has been answered; a later one ends at once.
    void Interrupt();

    // The device now: the one given, then each one it came back as.
    DeviceSession* Session() const { return session_; }
    QString Path() const { return path_; }
    bool Waiting() const { return bool(then_); }
    int TimeoutMs() const { return timeoutMs_; }

private:
    void onAccepted(DeviceSession* session);
    void end(const device::Result& result, DeviceSession* back = nullptr);

    DeviceHub& hub_;
    QPointer<DeviceSession> session_;
    QString path_;
    std::optional<uint32_t> id_;
    QString port_; // empty where the device's port is not known
    int timeoutMs_;
    QTimer timer_;
    device::Mode target_ = device::Mode::None;
    Then then_;
    bool interrupted_ = false;
};

} // namespace core
