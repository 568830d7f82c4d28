// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "core/DeviceFollow.h"
#include "firmware/FlashRun.h"
#include "station/StationTexts.h"
#include "device/Identification.h"
#include "device/Result.h"

#include <QObject>
#include <QPointer>

namespace station {

class Bench;

// One device's action on the bench, from its start to its row's outcome.
class BenchJob : public QObject {
public:
    BenchJob(Bench& bench, int key, Action action, core::DeviceSession* session);

    void Start();
    // The window is closing: a wait for the device ends now; a running
    // operation ends at its next transaction (the bench stops the sessions).
    void Interrupt();
    int key() const { return key_; }

private:
    bool check();
    void program();
    void switchTo(device::Mode target);
    void setClock();
    void readClock();
    void writeSchedule();
    void readSchedule();
    device::Progress progress();
    // The job on the device's worker; `then` on this thread while the job lives.
    void run(core::DeviceSession::Job job, core::DeviceSession::Done then);
    void succeed(const QString& text);
    void fail(const QString& text);
    void end(bool ok, const QString& text);

    Bench& bench_;
    int key_;
    Action action_;
    QPointer<core::DeviceSession> session_;
    firmware::FlashRun* flash_ = nullptr;      // a child
    core::DeviceFollow* follow_ = nullptr; // a child
    bool done_ = false;
};

} // namespace station
