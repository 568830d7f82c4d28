// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "core/DeviceFollow.h"
#include "firmware/FlashRun.h"
#include "station/StationTexts.h"
#include "device/Identification.h"
#include "device/Result.h"
#include "bench/StationLog.h"

#include <QObject>
#include <QPointer>

namespace station {

class Bench;

// One device's action on the bench, from its start to its row's outcome.
class BenchJob : public QObject {
public:
    // `lineRun`: the run of line mode that took the device; 0 for a button's.
    BenchJob(Bench& bench, int key, Action action, core::DeviceSession* session, int lineRun = 0);

    void Start();
    // The window is closing: a wait for the device ends now; a running
    // operation ends at its next transaction (the bench stops the sessions).
    void Interrupt();
    int key() const { return key_; }
    Action action() const { return action_; }
    // The run of line mode that took it (counted there), or 0.
    int lineRun() const { return lineRun_; }
    core::DeviceSession* session() const { return session_; }
    QString port() const { return port_; }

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
    // Failed as `why` says: its text in the row, its data in the log.
    void fail(const device::Result& why);
    void fail(const device::Result& why, const QString& text);
    void end(bench::LogResult result, const QString& text, const device::Result& why = {});

    Bench& bench_;
    int key_;
    Action action_;
    QPointer<core::DeviceSession> session_;
    firmware::FlashRun* flash_ = nullptr;  // a child
    core::DeviceFollow* follow_ = nullptr; // a child
    bool done_ = false;
    int lineRun_ = 0;
    // The device as the job began, for the station log.
    QString path_;
    QString port_;
    std::optional<uint32_t> id_;
    int versionBefore_ = -1;
};

} // namespace station
