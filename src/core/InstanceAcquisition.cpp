// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/InstanceAcquisition.h"
#include "os/Logging.h"

#include <QTimer>

namespace core {

InstanceAcquisition::InstanceAcquisition(os::InstanceMarker& marker, Delay delay, QObject* parent)
    : QObject(parent), marker_(marker), delay_(std::move(delay))
{
    // The default is a single-shot timer bound to the context object, so it does not fire once
    // that object is gone.
    if (!delay_)
        delay_ = [](int ms, QObject* context, std::function<void()> fn) {
            QTimer::singleShot(ms, context, std::move(fn));
        };
}

void InstanceAcquisition::Start()
{
    // Makes Decided() false again if Start() is called anew.
    outcome_ = Outcome::Pending;
    const os::InstanceMarker::Result first = marker_.TryAdd();
    // Only Busy gets a second look; success and failure are final at once.
    if (first != os::InstanceMarker::Result::Busy) {
        decide(first);
        return;
    }
    kdInfo(lcApp, "the single-instance marker %s is held; a second look in %d ms", qPrintable(marker_.Path()),
           SecondLookMs);
    // This answer is final, Busy included: decide() starts no further wait.
    delay_(SecondLookMs, this, [this] { decide(marker_.TryAdd()); });
}

void InstanceAcquisition::decide(os::InstanceMarker::Result result)
{
    using R = os::InstanceMarker::Result;
    // Any result besides Taken and Busy becomes Failed. It is stored before the signal, so slots
    // can read outcome().
    outcome_ = result == R::Taken ? Outcome::Taken : result == R::Busy ? Outcome::Busy : Outcome::Failed;
    if (outcome_ == Outcome::Taken)
        kdInfo(lcApp, "single-instance marker taken: %s", qPrintable(marker_.Path()));
    else
        kdInfo(lcApp, "single-instance marker not taken: %s",
               outcome_ == Outcome::Busy ? "another program holds it" : qPrintable(marker_.Failure()));
    emit finished(outcome_);
}

} // namespace core
