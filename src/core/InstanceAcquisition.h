// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "os/InstanceMarker.h"

#include <QObject>

#include <functional>

namespace core {

// Taking the single-instance marker, as every program that talks to KD718
// devices does: a marker held by a live process gets a second look one
// second later (that process may be closing), from the event loop, never
// from a nested one. finished() says how it ended; when the first look
// decides, it comes from inside Start().
class InstanceAcquisition : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        Pending, // waiting for the second look
        Taken,   // the marker is held now
        Busy,    // another program holds it, also at the second look
        Failed,  // no folder could hold it (Failure() says where and why)
    };
    static constexpr int SecondLookMs = 1000;
    // Runs `fn` after `ms` on the event loop while `context` lives (tests
    // put a recording one in its place).
    using Delay = std::function<void(int ms, QObject* context, std::function<void()> fn)>;

    explicit InstanceAcquisition(os::InstanceMarker& marker, Delay delay = {}, QObject* parent = nullptr);

    void Start();
    Outcome outcome() const { return outcome_; }
    bool Decided() const { return outcome_ != Outcome::Pending; }
    // After Failed: one line "folder: reason" for each folder tried (English).
    QString Failure() const { return marker_.Failure(); }

signals:
    void finished(core::InstanceAcquisition::Outcome outcome);

private:
    void decide(os::InstanceMarker::Result result);

    os::InstanceMarker& marker_;
    Delay delay_;
    Outcome outcome_ = Outcome::Pending;
};

} // namespace core
