// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One device's part of a command: its operations on the device's worker,
// and its phases and progress as the command's row shows them.
#include "cli/Commands.h"
#include "cli/Report.h"
#include "core/DeviceFollow.h"
#include "core/DeviceHub.h"
#include "firmware/FlashRun.h"
#include "device/Identification.h"
#include "firmware/ImageFile.h"
#include "device/Result.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

namespace cli {

class Task;

// The failed row of a KD718 that was seen but not identified.
Row UnidentifiedRow(const QString& path, const QString& port, std::optional<uint32_t> id, const device::Result& why);

// What runs tasks: a command's run on the devices chosen (CommandRun), or
// line mode.
class TaskOwner {
public:
    virtual ~TaskOwner() = default;
    virtual Report& report() const = 0;
    virtual void Progress(Task* task) = 0;
    virtual void TaskDone(Task* task) = 0;
};

class Task : public QObject {
public:
    Task(TaskOwner& owner, core::DeviceHub& hub, core::DeviceSession* session, const Command& command,
         const Plan& plan);

    // Checks the device against the command's row, then runs the command.
    void Start();
    // Ctrl+C: a task waiting for its device ends now; one whose operation
    // runs ends when the operation stops.
    void Interrupt();

    QString path() const { return path_; }
    std::optional<uint32_t> id() const { return id_; }
    bool done() const { return done_; }
    bool ok() const { return ok_; }
    int status() const { return status_; }
    QString message() const { return message_; }
    QJsonObject json() const { return json_; }
    Row row() const;
    ProgressLine line() const;
    QString phase() const { return phase_; }
    int progress() const { return progress_; }

    // For the commands' rows.
    const Plan& plan() const { return plan_; }
    Report& report() const;
    core::DeviceSession* session() const { return session_; }
    // Runs a job on the device's worker; `then` gets its result on this
    // thread. Fails the task when the device is busy.
    void Run(core::DeviceSession::Job job, core::DeviceSession::Done then);
    // A progress callback for a job, shown as `phase`.
    device::Progress ProgressAs(const QString& phase);
    void SetPhase(const QString& phase) { phase_ = phase; }
    // Switches the device to `target` and follows it back (core::DeviceFollow);
    // `then` gets the device back, a failure fails the task.
    void Switch(device::Mode target, std::function<void(core::DeviceSession*)> then);
    bool NeedMode(device::Mode mode);
    // Programs the image with the core's flash run: the bootloader first when
    // the device runs its application, then the image, the pause, the start
    // of the application and the device's return, shown as this task's
    // phases and progress. `then` gets the run when it has ended.
    void Flash(const firmware::FirmwareImage& image, std::function<void(const firmware::FlashRun&)> then);
    // Done as asked; `status` 1 when what it found differs from what it was
    // compared with (the text then goes to stderr).
    void Succeed(const QString& text, QJsonObject json = {}, int status = 0);
    // What the command adds to its row in the table; set before Succeed.
    TableCells cells;
    // Failed; `json` (what it found) goes into its row all the same.
    void Fail(const device::Result& result, int status = 1, QJsonObject json = {});

private:
    void finish();

    TaskOwner& owner_;
    core::DeviceHub& hub_;
    QPointer<core::DeviceSession> session_; // null once the device has left
    const Command& command_;
    const Plan& plan_;
    QString path_;
    std::optional<uint32_t> id_;
    QString port_;
    int versionBefore_ = 0;
    std::optional<int> versionAfter_;
    device::Result result_;
    QElapsedTimer clock_;
    core::DeviceFollow* follow_ = nullptr; // a child of this task
    firmware::FlashRun* flash_ = nullptr;  // a child of this task
    bool done_ = false;
    bool ok_ = false;
    int status_ = 0;
    QString message_;
    QJsonObject json_;
    double seconds_ = 0;
    int progress_ = 0;
    QString phase_ = QStringLiteral("waiting");
};

} // namespace cli
