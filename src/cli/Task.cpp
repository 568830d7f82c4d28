// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Task.h"
#include "device/Identification.h"
#include "firmware/ImageFile.h"
#include "device/Result.h"

namespace cli {

namespace {

// How long a device may take to come back after a personality switch.
constexpr int ReturnTimeoutMs = 15000;

} // namespace

// Path, identifier, port and version are copied now because session_ becomes null once the device
// has left, while row() must still be able to name it. The clock starts here too, so the reported
// seconds include time spent waiting for Start.
Task::Task(TaskOwner& owner, core::DeviceHub& hub, core::DeviceSession* session, const Command& command,
           const Plan& plan)
    : owner_(owner),
      hub_(hub),
      session_(session),
      command_(command),
      plan_(plan),
      path_(session->Path()),
      id_(session->identity().id),
      port_(session->Usb().port),
      versionBefore_(session->identity().version)
{
    clock_.start();
}

Row UnidentifiedRow(const QString& path, const QString& port, std::optional<uint32_t> id, const device::Result& why)
{
    Row r;
    r.path = path;
    r.id = id;
    r.port = port;
    r.error = QStringLiteral("not identified: ") + why.Describe();
    r.step = why.failure().step;
    r.reason = why.failure().reason;
    return r;
}

Report& Task::report() const
{
    return owner_.report();
}

Row Task::row() const
{
    Row r;
    r.path = path_;
    r.id = id_;
    r.port = port_;
    r.ok = ok_;
    r.seconds = seconds_;
    // message_ holds the success text or the failure text, so it goes into the error column only
    // when the task failed.
    r.error = ok_ ? QString() : message_;
    r.cells = cells;
    r.json = json_;
    r.versionBefore = versionBefore_;
    r.versionAfter = versionAfter_;
    r.step = result_.failure().step;
    r.reason = result_.failure().reason;
    return r;
}

ProgressLine Task::line() const
{
    return ProgressLine {path_, id_, progress_,
                         done_ ? (ok_ ? QStringLiteral("done") : QStringLiteral("FAILED")) : phase_};
}

void Task::Start()
{
    // A twin cannot be told apart after a switch.
    const QString twin = hub_.Twin(session_);
    if (!twin.isEmpty() && command_.refusesTwins) {
        Fail(
            device::Result::Fail(QStringLiteral("checking the device"),
                                 QStringLiteral("identifier %1 is also reported by %2; not used").arg(*id_).arg(twin)));
        return;
    }
    if (command_.followsDevice) {
        if (const device::Result can = core::DeviceFollow::CanFollow(session_); !can)
            return Fail(can);
    }
    // NeedMode has already failed the task when it returns false, so returning is enough; a second
    // Fail would be ignored.
    if (command_.needs != device::Mode::None && !NeedMode(command_.needs))
        return;
    command_.run(*this);
}

// Ends nothing by itself: the follower or the flash run is told to stop, and the task ends through
// the callback it gave them. Both pointers are null until Switch or Flash is called, so a task
// that is only running a job through Run is left to end with that job.
void Task::Interrupt()
{
    if (flash_)
        flash_->Interrupt();
    if (follow_)
        follow_->Interrupt();
}

void Task::finish()
{
    // The device it ends with (the same one, or the one it came back as).
    if (session_ && !session_->Removed())
        versionAfter_ = session_->identity().version;
    // Set before the owner is told, so that TaskDone already sees done(), the final line and the
    // elapsed time. From here on, Fail and Succeed return at once.
    done_ = true;
    seconds_ = double(clock_.elapsed()) / 1000.0;
    owner_.TaskDone(this);
}

void Task::Fail(const device::Result& result, int status, QJsonObject json)
{
    // The first outcome wins: a callback that arrives after the task has ended changes neither its
    // result nor the row, and TaskDone is not called twice.
    if (done_)
        return;
    ok_ = false;
    status_ = status;
    message_ = result.Describe();
    // Kept beside the described text because row() reports the failure's step and reason
    // separately.
    result_ = result;
    json_ = std::move(json);
    finish();
}

void Task::Succeed(const QString& text, QJsonObject json, int status)
{
    if (done_)
        return;
    ok_ = true;
    // A status of 1 can go with ok true: the command did its work but found a difference.
    status_ = status;
    message_ = text;
    json_ = std::move(json);
    progress_ = 100;
    finish();
}

// On false the task has already ended as failed, so the caller must only return. A device in its
// bootloader asked for Mode::Application also gets the hint about 'kd718 run'; the reverse case
// gets no hint.
bool Task::NeedMode(device::Mode mode)
{
    if (session_->mode() == mode)
        return true;
    Fail(device::Result::Fail(
        QStringLiteral("checking the device"),
        QStringLiteral("the KD718 at %1 runs its %2, this needs its %3%4")
            .arg(session_->Path(), device::ModeName(session_->mode()), device::ModeName(mode),
                 mode == device::Mode::Application ? QStringLiteral(" ('kd718 run' starts it)") : QString())));
    return false;
}

void Task::Run(core::DeviceSession::Job job, core::DeviceSession::Done then)
{
    // A refused job ends the task here, so commands need no busy check of their own.
    if (!hub_.Run(session_, std::move(job), std::move(then)))
        Fail(device::Result::Fail(QStringLiteral("starting the operation"), QStringLiteral("the device is busy")));
}

device::Progress Task::ProgressAs(const QString& phase)
{
    phase_ = phase;
    progress_ = 0;
    // The callback is called from the job, so it holds a plain pointer instead of reading
    // session_, and touches the task's fields only inside the posted function.
    core::DeviceSession* s = session_;
    return [this, s](int position) {
        s->Post([this, position] {
            // Repeated positions are dropped: after the reset to 0, the reports 0, 1, 1, 2 reach
            // the owner twice, for 1 and 2.
            if (position == progress_)
                return;
            progress_ = position;
            owner_.Progress(this);
        });
    };
}

void Task::Switch(device::Mode target, std::function<void(core::DeviceSession*)> then)
{
    phase_ = target == device::Mode::Bootloader ? QStringLiteral("to boot") : QStringLiteral("to app");
    follow_ = new core::DeviceFollow(hub_, session_, ReturnTimeoutMs, this);
    follow_->Switch(target, [this, then = std::move(then)](const device::Result& r, core::DeviceSession* back) {
        if (!r)
            return Fail(r);
        // Session and path are replaced before the command's callback runs, so it and finish()
        // work on the device that came back. The identifier stays as first read.
        session_ = back;
        path_ = back->Path();
        then(back);
    });
}

void Task::Flash(const firmware::FirmwareImage& image, std::function<void(const firmware::FlashRun&)> then)
{
    firmware::FlashRun::Options options;
    options.returnTimeoutMs = ReturnTimeoutMs;
    flash_ = new firmware::FlashRun(hub_, session_, image, options, this);
    connect(flash_, &firmware::FlashRun::phaseChanged, this, [this](firmware::FlashPhase phase) {
        switch (phase) {
        case firmware::FlashPhase::ToBootloader: phase_ = QStringLiteral("to boot"); break;
        // Only Erase resets the position; Write leaves it alone so that one bar runs through both
        // phases.
        case firmware::FlashPhase::Erase:
            phase_ = QStringLiteral("flashing");
            progress_ = 0;
            break;
        case firmware::FlashPhase::Write: break; // still "flashing", on the same bar
        case firmware::FlashPhase::Pause:
            phase_ = QStringLiteral("pause");
            // The owner is told directly, so the pause shows without waiting for a new position.
            owner_.Progress(this);
            break;
        case firmware::FlashPhase::ToApplication: phase_ = QStringLiteral("to app"); break;
        }
    });
    connect(flash_, &firmware::FlashRun::progress, this, [this](firmware::FlashPhase phase, int done, int total) {
        const int position = firmware::ProgrammingPosition(phase, done, total);
        if (position == progress_)
            return;
        progress_ = position;
        owner_.Progress(this);
    });
    connect(flash_, &firmware::FlashRun::followed, this, [this](core::DeviceSession* session) {
        session_ = session;
        path_ = session->Path();
    });
    // Flash itself neither fails nor completes the task when the run ends; `then` has to read the
    // run and call Succeed or Fail.
    connect(flash_, &firmware::FlashRun::finished, this, [this, then = std::move(then)] { then(*flash_); });
    // Started last, once the signals are connected, so that none sent during the start is missed.
    flash_->Start();
}

} // namespace cli
