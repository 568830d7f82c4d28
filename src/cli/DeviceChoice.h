// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which devices a command runs on: waits for them (--wait), takes the one
// attached, the ones named (--device) or all of them (--all), refuses an
// identifier that names twins, and keeps the devices that were found but
// could not be identified, so that each of them gets its row.
#include "cli/Options.h"
#include "cli/Report.h"
#include "core/DeviceHub.h"
#include "device/Result.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace cli {

// A KD718 that was seen but could not be identified, or that left before
// the command started.
struct UnidentifiedDevice {
    QString path;
    QString port;
    device::Result why;
    std::optional<uint32_t> id; // of a device that left after it was identified
    bool left = false;          // it was identified, then left

    // Its line in a list, and its failed row.
    QString Line() const;
    Row AsRow() const;
};

// The devices the choice settled on.
struct Choice {
    // Not Done: no device is used, the command ends with this status (the
    // choice reported why).
    int status = Done;
    std::vector<core::DeviceSession*> sessions;   // the identified KD718s chosen
    std::vector<UnidentifiedDevice> unidentified; // chosen, but not identified: each one a failed row
};

// The USB port a --device word names: "usb:PORT", or PORT alone when it
// holds a character other than a digit (so that it is no identifier); else
// empty.
QString PortNamed(const QString& name);

class DeviceChoice : public QObject {
public:
    // Which devices are taken.
    enum class Rule {
        Named,      // the one attached, those named by --device, or all with --all
        EveryDevice // every KD718 seen, identified or not, once any is found (list)
    };
    DeviceChoice(core::DeviceHub& hub, const Options& options, Report& report);

    // Plugs the devices in (`startDevices`), waits up to --wait for what the
    // options ask for, and once the hub has settled makes the choice;
    // `chosen` gets it, once, on the event loop.
    void Begin(Rule rule, const std::function<void()>& startDevices, std::function<void(const Choice&)> chosen);
    // No choice is made any more (Ctrl+C while it waits).
    void Stop();
    bool Decided() const { return decided_; }

private:
    void noteUnidentified(const UnidentifiedDevice& u);
    void settle();
    void decide(Choice choice);
    void listDevices(const std::vector<core::DeviceSession*>& all);

    core::DeviceHub& hub_;
    const Options& o_;
    Report& report_;
    Rule rule_ = Rule::Named;
    std::function<void(const Choice&)> chosen_;
    QTimer waitTimer_;
    bool begun_ = false;
    bool waitOver_ = false;
    bool decided_ = false;
    bool several_ = false;                         // --all, or more than one --device
    std::vector<UnidentifiedDevice> unidentified_; // found before the choice was made
};

} // namespace cli
