// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Line mode's rule of once per plug: which arrival is a device newly plugged
// in, and which is a device coming back to the work that restarted it (its
// own personality switch, a follow).
#include "core/DeviceHub.h"
#include "device/Result.h"

#include <QObject>
#include <QString>

#include <functional>

namespace bench {

class PlugWatch : public QObject {
    Q_OBJECT
public:
    struct Rule {
        // Some work of the owner has (or had) this session: a device that
        // came back to a follow, or one already served in this plug.
        std::function<bool(const core::DeviceSession*)> held;
        // Some running work waits for a device on this USB port to come back
        // (an empty port: for a device on any port).
        std::function<bool(const QString& port)> awaited;
    };

    PlugWatch(core::DeviceHub& hub, Rule rule, QObject* parent = nullptr);

    // Whether the hub's session is a new plug now: identified, present, and
    // held by no work of the owner.
    bool IsNewPlug(const core::DeviceSession* session) const;

signals:
    // A KD718 plugged in and identified. Told once the arrival has been
    // handled everywhere, so that a follow has taken back its device first.
    void plugged(core::DeviceSession* session);
    // A KD718 plugged in that could not be identified (not one that some
    // running work waits for: that work's failure).
    void unidentified(const QString& path, const QString& port, const device::Result& why);

private:
    core::DeviceHub& hub_;
    Rule rule_;
};

} // namespace bench
