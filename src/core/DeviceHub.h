// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "core/DeviceSession.h"
#include "hid/Hid.h"
#include "device/Identification.h"
#include "device/Result.h"

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

namespace core {

// The reason given for a KD718 that left before its identification was over.
QString LeftWhileIdentified();

// Which KD718 devices are taken on.
enum class Acceptance {
    // The first KD718 that identifies is accepted; every arrival is ignored
    // while one is accepted (the window's rule).
    FirstOnly,
    // Every KD718 is identified and kept (the command line, a station).
    All,
};

// Follows the HID controller: decides which devices are KD718s, opens and
// identifies them (on their own worker, as an operation: nothing else is
// sent meanwhile), and keeps a session for each accepted device.
class DeviceHub : public QObject {
    Q_OBJECT
public:
    DeviceHub(hid::HidController& hid, QString vendor, Acceptance acceptance, os::IWait* inlineWait = nullptr,
              QObject* parent = nullptr);
    ~DeviceHub() override;

    // Begins following the controller (its handlers are the hub's).
    void Attach();
    // No arrival or removal reaches the hub any more.
    void Detach();

    // FirstOnly: the accepted device, or null.
    DeviceSession* Accepted() const { return accepted_; }
    bool DeviceReady() const { return accepted_ != nullptr; }
    // The last device with the KD718's vendor string that arrived.
    hid::IHidDevice* ActiveDevice() const { return active_.get(); }
    // All: every identified KD718 still present.
    std::vector<DeviceSession*> Sessions() const;
    // Another present KD718 that reports the identifier `session` reports
    // and is not known to sit on another USB port (its path), or empty: two
    // such devices cannot be told apart once one of them restarts.
    QString Twin(const DeviceSession* session) const;
    // Node of a KD718 that could not be opened for lack of access rights
    // (empty when there is none).
    QString AccessProblem() const { return accessProblem_; }
    // True while any device operation or identification runs.
    bool Busy() const;
    // Runs an operation on one device; false (and nothing runs) while that
    // device is busy. With FirstOnly, arrivals wait until it is over, so a
    // device swapped in meanwhile never gets the rest of another's work.
    // `done` runs only while `context` (when given) lives.
    bool Run(DeviceSession* session, DeviceSession::Job job, DeviceSession::Done done, QObject* context = nullptr);
    // Sessions the hub still owns, removed and released ones whose last
    // callback has not returned yet included (for checks of what is kept).
    size_t OwnedSessions() const { return sessions_.size(); }
    // Asks every running operation to end; the program is closing.
    void StopAll();
    // Lets every worker end once its jobs are done (DeviceSession::Release):
    // the program wants nothing more of its devices.
    void ReleaseAll();
    // Waits for every worker (after StopAll).
    void JoinAll();

signals:
    void deviceAccepted(core::DeviceSession* session);
    // Identification stopped at the firmware version: not accepted.
    void versionUnread(core::DeviceSession* session);
    // A device with the KD718's vendor string that could not be identified:
    // it could not be opened (for a reason other than access rights, which
    // accessProblemChanged tells), it did not answer, or it left during
    // identification. Emitted before the idle that follows.
    void deviceUnidentified(const QString& path, const QString& port, const device::Result& why);
    // An accepted device left.
    void deviceRemoved(core::DeviceSession* session);
    void accessProblemChanged(const QString& node);
    // No operation and no identification runs any more.
    void idle();

private:
    void onArrival(hid::IHidDevice* device);
    void onRemoval(hid::IHidDevice* device);
    void identified(DeviceSession* session, const device::Identification& id);
    void operationEnded();
    void release(DeviceSession* session);
    // Deletes every session that is let go and none of whose callbacks runs.
    void sweep();
    void setAccessProblem(const QString& node);

    hid::HidController& hid_;
    QString vendor_;
    Acceptance acceptance_;
    os::IWait* inlineWait_;
    std::vector<std::unique_ptr<DeviceSession>> sessions_;
    std::vector<DeviceSession*> letGo_; // released, deleted once no callback of theirs runs
    DeviceSession* accepted_ = nullptr;
    std::shared_ptr<hid::IHidDevice> active_; // the last KD718 offered
    QString accessProblem_;
    hid::IHidDevice* accessDevice_ = nullptr;
    bool holding_ = false;
};

} // namespace core
