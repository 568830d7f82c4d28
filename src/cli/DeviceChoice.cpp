// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/DeviceChoice.h"
#include "BuildSettings.h"
#include "cli/Commands.h"
#include "cli/Task.h"

#include <algorithm>

namespace cli {

namespace {

// A device named by --device: its path, its identifier (decimal), or its USB
// port ("usb:1-1.4", or the port alone where it is no identifier).
std::vector<core::DeviceSession*> devicesNamed(const std::vector<core::DeviceSession*>& all, const QString& name)
{
    // toUInt() gives 0 for text that is no number, so without isNumber such a name would match a
    // device whose identifier is 0. A device with an unread identifier matches no number. More
    // than one device can match, as when two report the same identifier; settle() deals with that.
    bool isNumber = false;
    const uint id = name.toUInt(&isNumber);
    const QString port = PortNamed(name);
    std::vector<core::DeviceSession*> named;
    for (auto* s : all)
        if (s->Path() == name || (isNumber && s->identity().id == id) || (!port.isEmpty() && s->Usb().port == port))
            named.push_back(s);
    return named;
}

} // namespace

// Digits alone are taken as an identifier, so "3" names no port and the result is empty, while
// "usb:3" names port 3. Any other name, a path included, is returned whole as a possible port.
// Callers must test for an empty result, or it would match devices whose port is unknown.
QString PortNamed(const QString& name)
{
    if (name.startsWith(QLatin1String("usb:")))
        return name.mid(4);
    const bool digits = !name.isEmpty() && std::all_of(name.begin(), name.end(), [](QChar c) { return c.isDigit(); });
    return digits ? QString() : name;
}

QString UnidentifiedDevice::Line() const
{
    return QStringLiteral("%1  not identified: %2%3")
        .arg(path, why.Describe(), port.isEmpty() ? QString() : QStringLiteral("  port ") + port);
}

Row UnidentifiedDevice::AsRow() const
{
    return UnidentifiedRow(path, port, id, why);
}

DeviceChoice::DeviceChoice(core::DeviceHub& hub, const Options& options, Report& report)
    : hub_(hub), o_(options), report_(report)
{
    // Counts the names as given, so two names for one device also make this a run on several.
    several_ = o_.all || o_.devices.size() > 1;
    // The connections are made here, before Begin() plugs in the devices, so that no early signal
    // is missed. An idle hub is the moment to decide, as no device is then still being identified.
    connect(&hub_, &core::DeviceHub::idle, this, [this] { settle(); });
    // Once the choice is made, a device that comes back unidentified is its
    // task's failure (it did not come back).
    connect(&hub_, &core::DeviceHub::deviceUnidentified, this,
            [this](const QString& path, const QString& port, const device::Result& why) {
                if (!decided_)
                    noteUnidentified({path, port, why, std::nullopt, false});
            });
    // A KD718 that was identified and left before the choice was made (while
    // others were still being identified) is no longer among the hub's
    // sessions: it is reported all the same.
    connect(&hub_, &core::DeviceHub::deviceRemoved, this, [this](core::DeviceSession* s) {
        if (decided_)
            return;
        // Whether the identifier had been read decides the reason given: the device was ready and
        // left, or it left during identification. The last value marks the entry as one that left,
        // which settle() and the handler below treat differently from a device that failed.
        const std::optional<uint32_t> id = s->identity().id;
        noteUnidentified(
            {s->Path(), s->Usb().port,
             id ? device::Result::Fail(QStringLiteral("waiting for the command"),
                                       QStringLiteral("it left before the command started"))
                : device::Result::Fail(QStringLiteral("identifying the device"), core::LeftWhileIdentified()),
             id, true});
    });
    // The same device plugged in again is reported by its new session.
    connect(&hub_, &core::DeviceHub::deviceAccepted, this, [this](core::DeviceSession* s) {
        if (decided_ || !s->identity().id)
            return;
        std::erase_if(unidentified_, [s](const UnidentifiedDevice& u) { return u.left && u.id == s->identity().id; });
    });
    waitTimer_.setSingleShot(true);
    connect(&waitTimer_, &QTimer::timeout, this, [this] {
        waitOver_ = true;
        settle();
    });
}

void DeviceChoice::Begin(Rule rule, const std::function<void()>& startDevices,
                         std::function<void(const Choice&)> chosen)
{
    // Rule, callback and begun_ are set before startDevices(), because a hub that signals during
    // that call leads straight into settle(), which uses them.
    rule_ = rule;
    chosen_ = std::move(chosen);
    begun_ = true;
    startDevices();
    if (o_.waitSeconds > 0)
        waitTimer_.start(o_.waitSeconds * 1000);
    else
        waitOver_ = true;
    // After the devices present at start have been reported.
    QTimer::singleShot(0, this, [this] { settle(); });
}

// Marks the choice as made without calling chosen_, so later signals and the timer find nothing
// left to decide.
void DeviceChoice::Stop()
{
    decided_ = true;
    waitTimer_.stop();
}

void DeviceChoice::noteUnidentified(const UnidentifiedDevice& u)
{
    // In the order of their paths, whichever answered (or failed) first.
    const auto at = std::lower_bound(unidentified_.begin(), unidentified_.end(), u.path,
                                     [](const UnidentifiedDevice& v, const QString& p) { return v.path < p; });
    // One entry per path: the first reason noted for a path is kept and later ones are dropped.
    if (at != unidentified_.end() && at->path == u.path)
        return;
    unidentified_.insert(at, u);
}

// The devices under a message on stderr.
void DeviceChoice::listDevices(const std::vector<core::DeviceSession*>& all)
{
    for (auto* s : all)
        report_.Detail(DeviceLine(s));
    for (const UnidentifiedDevice& u : unidentified_)
        report_.Detail(u.Line());
}

void DeviceChoice::decide(Choice choice)
{
    // Set before the callback runs, so that signals caused by the callback's own work cannot lead
    // to a second decision.
    decided_ = true;
    waitTimer_.stop();
    chosen_(choice);
}

// Called whenever something may have changed: the hub is idle, the wait is over, or Begin() has
// finished. Each call starts afresh from the devices now known and either returns to wait for the
// next call or decides, which happens once.
void DeviceChoice::settle()
{
    if (!begun_ || decided_ || hub_.Busy())
        return;
    const std::vector<core::DeviceSession*> all = hub_.Sessions();
    // While --wait waits, a device that left may still come back.
    const bool found = !all.empty()
        || std::any_of(unidentified_.begin(), unidentified_.end(),
                       [this](const UnidentifiedDevice& u) { return !u.left || waitOver_; });
    // Under this rule finding nothing is no error: once the wait is over the status is Done, with
    // empty lists.
    if (rule_ == Rule::EveryDevice) {
        if (!found && !waitOver_)
            return;
        return decide({Done, all, unidentified_});
    }
    Choice choice;
    if (!o_.devices.isEmpty()) {
        QStringList missing;
        for (const QString& name : o_.devices) {
            const std::vector<core::DeviceSession*> named = devicesNamed(all, name);
            const QString port = PortNamed(name);
            const auto unknownNamed
                = std::find_if(unidentified_.begin(), unidentified_.end(), [&](const UnidentifiedDevice& u) {
                      return u.path == name || (!port.isEmpty() && u.port == port);
                  });
            if (named.empty() && unknownNamed == unidentified_.end())
                missing << name;
            // Two names can mean one device, such as its path and its identifier. It is added
            // once, so that the command does not run on it twice.
            for (auto* s : named)
                if (std::find(choice.sessions.begin(), choice.sessions.end(), s) == choice.sessions.end())
                    choice.sessions.push_back(s);
            if (unknownNamed != unidentified_.end()
                && std::none_of(choice.unidentified.begin(), choice.unidentified.end(),
                                [&](const UnidentifiedDevice& u) { return u.path == unknownNamed->path; }))
                choice.unidentified.push_back(*unknownNamed);
        }
        // All the names must be found. While the wait lasts, one missing name holds back the whole
        // run, and when it is over the devices that were found are not used either.
        if (!missing.isEmpty()) {
            if (!waitOver_)
                return;
            if (!unidentified_.empty()) {
                report_.Error(QStringLiteral("found but not identified:"));
                for (const UnidentifiedDevice& u : unidentified_)
                    report_.Detail(u.Line());
            }
            report_.Outcome(
                NoDevice, QStringLiteral("no KD718 at %1 (see 'kd718 list')").arg(missing.join(QStringLiteral(", "))));
            return decide({NoDevice, {}, {}});
        }
        if (!several_ && choice.sessions.size() > 1) {
            // One identifier named, and two devices report it.
            report_.Outcome(UsageError,
                            QStringLiteral("identifier %1 is reported by %2 devices; choose one by its port "
                                           "or path:")
                                .arg(o_.devices.first())
                                .arg(choice.sessions.size()));
            for (auto* s : choice.sessions)
                report_.Detail(DeviceLine(s));
            return decide({UsageError, {}, {}});
        }
    } else if (!found) {
        if (!waitOver_)
            return;
        QString message = o_.waitSeconds > 0 ? QStringLiteral("no KD718 found within %1 s").arg(o_.waitSeconds)
                                             : QStringLiteral("no KD718 found (--wait waits for one)");
        // A device node that could not be opened explains the empty result better, so its message
        // replaces the one about finding nothing.
        const QString node = hub_.AccessProblem();
        if (!node.isEmpty())
            message
                = QStringLiteral("no access to %1 - install the udev rule (see Troubleshooting in " KD718_DOCS_FOLDER
                                 "/window.md)")
                      .arg(node);
        report_.Outcome(NoDevice, message);
        return decide({NoDevice, {}, {}});
    } else if (o_.all || all.size() + unidentified_.size() == 1) {
        // Without --all this branch needs exactly one device, and those not identified count too.
        // One identified and one unidentified device make two, which leads to the request to
        // choose below.
        choice.sessions = all;
        choice.unidentified = unidentified_;
        // A KD718 kd718 may not open is one of the devices too.
        if (const QString node = hub_.AccessProblem(); o_.all && !node.isEmpty())
            choice.unidentified.push_back(
                {node, QString(),
                 device::Result::Fail(
                     QStringLiteral("opening the device"),
                     QStringLiteral("no access - install the udev rule (see Troubleshooting in " KD718_DOCS_FOLDER
                                    "/window.md)")),
                 std::nullopt, false});
    } else {
        report_.Outcome(UsageError,
                        QStringLiteral("%1 KD718 devices are attached; choose one with --device PATH, or use --all:")
                            .arg(all.size() + unidentified_.size()));
        listDevices(all);
        return decide({UsageError, {}, {}});
    }
    // At least one device is in the choice here, but it may be one that was not identified. It is
    // passed on with its reason, so that it can be reported as a failure and not be left out.
    decide(std::move(choice));
}

} // namespace cli
