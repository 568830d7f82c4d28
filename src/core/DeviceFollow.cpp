// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/DeviceFollow.h"

namespace core {

using device::Cause;
using device::Mode;
using device::Result;
using device::Step;
using device::SwitchToApplication;
using device::SwitchToBootloader;

namespace {

Result interrupted()
{
    return Result::Fail(Step::FollowDevice, Cause::Interrupted, QStringLiteral("waiting for the device"),
                        QStringLiteral("interrupted"));
}

} // namespace

// Identifier, path and port are copied now, because the session goes away when the device
// restarts. A null session leaves id_ empty, which makes Switch() and Await() fail at once.
DeviceFollow::DeviceFollow(DeviceHub& hub, DeviceSession* session, int timeoutMs, QObject* parent)
    : QObject(parent), hub_(hub), session_(session), timeoutMs_(timeoutMs)
{
    if (session) {
        path_ = session->Path();
        id_ = session->identity().id;
        port_ = session->Usb().port;
    }
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // The division drops the rest: 2500 ms is reported as 2 s.
        end(Result::Fail(Step::FollowDevice, Cause::DidNotReturn, QStringLiteral("waiting for the device"),
                         QStringLiteral("it did not come back within %1 s").arg(timeoutMs_ / 1000)));
    });
    connect(&hub_, &DeviceHub::deviceAccepted, this, &DeviceFollow::onAccepted);
}

Result DeviceFollow::CanFollow(const DeviceSession* session)
{
    if (session && session->identity().id)
        return Result::Success();
    return Result::Fail(Step::FollowDevice, Cause::Other, QStringLiteral("checking the device"),
                        QStringLiteral("its identifier could not be read, so it could not be told from another "
                                       "KD718 when it restarts; replug it"));
}

void DeviceFollow::Switch(Mode target, Then then)
{
    if (!id_)
        return then(CanFollow(nullptr), nullptr);
    // With this object as context, the answer is dropped if the follow is destroyed first. The
    // wait starts only after a successful switch.
    const bool ran = hub_.Run(
        session_,
        [target](device::Transport& link) {
            return target == Mode::Bootloader ? SwitchToBootloader(link) : SwitchToApplication(link);
        },
        [this, target, then](const Result& r) {
            if (!r)
                return then(r, nullptr);
            Await(target, then);
        },
        this);
    // A refused Run() never calls the callback above, so the caller is answered here; the lambda
    // took a copy of `then`, which is still usable.
    if (!ran)
        then(Result::Fail(Step::StartOperation, Cause::Busy, QStringLiteral("starting the operation"),
                          QStringLiteral("the device is busy")),
             nullptr);
}

void DeviceFollow::Await(Mode target, Then then)
{
    // An interrupt during the switch found no then_ to end and only set the flag; it takes effect
    // here.
    if (interrupted_)
        return then(interrupted(), nullptr);
    if (!id_)
        return then(CanFollow(nullptr), nullptr);
    target_ = target;
    then_ = std::move(then);
    timer_.start(timeoutMs_);
}

void DeviceFollow::Interrupt()
{
    interrupted_ = true;
    if (then_)
        end(interrupted());
}

void DeviceFollow::onAccepted(DeviceSession* session)
{
    // Only by what the device said of itself after it arrived again.
    if (!then_ || session->mode() != target_ || session->identity().id != id_)
        return;
    // A follow begun on port 1-2 ignores a match on 1-3 and keeps waiting until the right one
    // arrives or the timer ends it.
    if (!port_.isEmpty() && session->Usb().port != port_)
        return; // a twin of it, on another port
    const QString twin = hub_.Twin(session);
    if (!twin.isEmpty())
        return end(Result::Fail(Step::FollowDevice, Cause::Other, QStringLiteral("waiting for the device"),
                                QStringLiteral("identifier %1 came back at both %2 and %3; not used")
                                    .arg(*id_)
                                    .arg(session->Path(), twin)));
    // Updated before the callback, so that it can start another switch on the new session.
    session_ = session;
    path_ = session->Path();
    end(Result::Success(), session);
}

void DeviceFollow::end(const Result& result, DeviceSession* back)
{
    timer_.stop();
    // Moved out and cleared before the call, because the callback may start the next wait or
    // destroy this object; a second end() then finds nothing to call.
    const Then then = std::move(then_);
    then_ = nullptr;
    if (then)
        then(result, back);
}

} // namespace core
