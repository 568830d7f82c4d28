// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Task.h"
#include "cli/Selection.h"

namespace cli {

namespace {

// How long a device may take to come back after a personality switch.
constexpr int ReturnTimeoutMs = 15000;

core::Result interrupted()
{
    return core::Result::Fail(QStringLiteral("waiting for the device"), QStringLiteral("interrupted"));
}

} // namespace

Task::Task(Selection& selection, core::DeviceHub& hub, core::DeviceSession* session, const Command& command,
           const Plan& plan)
    : selection_(selection), hub_(hub), session_(session), command_(command), plan_(plan), path_(session->Path()),
      id_(session->identity().id)
{
    clock_.start();
    followTimer_.setSingleShot(true);
    connect(&followTimer_, &QTimer::timeout, this, [this] {
        follow_ = nullptr;
        Fail(core::Result::Fail(QStringLiteral("waiting for the device"),
                                QStringLiteral("it did not come back within %1 s").arg(ReturnTimeoutMs / 1000)));
    });
}

Report& Task::report() const
{
    return selection_.report();
}

Row Task::row() const
{
    return Row{path_, id_, ok_, seconds_, ok_ ? QString() : message_, cells, json_};
}

ProgressLine Task::line() const
{
    return ProgressLine{path_, id_, progress_,
                        done_ ? (ok_ ? QStringLiteral("done") : QStringLiteral("FAILED")) : phase_};
}

void Task::Start()
{
    // A twin cannot be told apart after a switch.
    const QString twin = selection_.Twin(session_);
    if (!twin.isEmpty() && command_.refusesTwins) {
        Fail(core::Result::Fail(QStringLiteral("checking the device"),
                                QStringLiteral("identifier %1 is also reported by %2; not used").arg(*id_).arg(twin)));
        return;
    }
    if (command_.followsDevice && !canFollow())
        return;
    if (command_.needs != core::Mode::None && !NeedMode(command_.needs))
        return;
    command_.run(*this);
}

bool Task::Offer(core::DeviceSession* session)
{
    // Only by its identifier, read again after it arrived: never "the next
    // KD718 that appears".
    if (!follow_ || done_ || session->mode() != followMode_ || !id_ || session->identity().id != id_)
        return false;
    followTimer_.stop();
    const QString twin = selection_.Twin(session);
    if (!twin.isEmpty()) {
        follow_ = nullptr;
        Fail(core::Result::Fail(QStringLiteral("waiting for the device"),
                                QStringLiteral("identifier %1 came back at both %2 and %3; not used")
                                    .arg(*id_)
                                    .arg(session->Path(), twin)));
        return true;
    }
    session_ = session;
    path_ = session->Path();
    auto then = std::move(follow_);
    follow_ = nullptr;
    then(session);
    return true;
}

void Task::Interrupt()
{
    if (flash_)
        flash_->Interrupt();
    if (!follow_)
        return;
    followTimer_.stop();
    follow_ = nullptr;
    Fail(interrupted());
}

void Task::finish()
{
    done_ = true;
    seconds_ = double(clock_.elapsed()) / 1000.0;
    selection_.TaskDone(this);
}

void Task::Fail(const core::Result& result, int status)
{
    if (done_)
        return;
    ok_ = false;
    status_ = status;
    message_ = result.Describe();
    finish();
}

void Task::Succeed(const QString& text, QJsonObject json, int status)
{
    if (done_)
        return;
    ok_ = true;
    status_ = status;
    message_ = text;
    json_ = std::move(json);
    progress_ = 100;
    finish();
}

bool Task::NeedMode(core::Mode mode)
{
    if (session_->mode() == mode)
        return true;
    Fail(core::Result::Fail(QStringLiteral("checking the device"),
                            QStringLiteral("the KD718 at %1 runs its %2, this needs its %3%4")
                                .arg(session_->Path(), core::ModeName(session_->mode()), core::ModeName(mode),
                                     mode == core::Mode::Application ? QStringLiteral(" ('kd718 run' starts it)")
                                                                     : QString())));
    return false;
}

void Task::Run(core::DeviceSession::Job job, core::DeviceSession::Done then)
{
    if (!hub_.Run(session_, std::move(job), std::move(then)))
        Fail(core::Result::Fail(QStringLiteral("starting the operation"), QStringLiteral("the device is busy")));
}

core::Progress Task::ProgressAs(const QString& phase)
{
    phase_ = phase;
    progress_ = 0;
    core::DeviceSession* s = session_;
    return [this, s](int position) {
        s->Post([this, position] {
            if (position == progress_)
                return;
            progress_ = position;
            selection_.Progress(this);
        });
    };
}

bool Task::canFollow()
{
    if (id_)
        return true;
    Fail(core::Result::Fail(QStringLiteral("checking the device"),
                            QStringLiteral("its identifier could not be read, so it could not be told from another "
                                           "KD718 when it restarts; replug it")));
    return false;
}

void Task::SwitchAndFollow(core::Mode target, std::function<void(core::DeviceSession*)> then)
{
    if (!canFollow())
        return;
    phase_ = target == core::Mode::Bootloader ? QStringLiteral("to boot") : QStringLiteral("to app");
    Run([target](device::Transport& link) {
        return target == core::Mode::Bootloader ? core::SwitchToBootloader(link) : core::SwitchToApplication(link);
    }, [this, target, then](const core::Result& r) {
        if (!r)
            return Fail(r);
        awaitReturn(target, then);
    });
}

void Task::awaitReturn(core::Mode mode, std::function<void(core::DeviceSession*)> then)
{
    if (selection_.interrupted())
        return Fail(interrupted());
    followMode_ = mode;
    follow_ = std::move(then);
    followTimer_.start(ReturnTimeoutMs);
}

void Task::Flash(const core::FirmwareImage& image, std::function<void(const core::FlashRun&)> then)
{
    core::FlashRun::Options options;
    options.returnTimeoutMs = ReturnTimeoutMs;
    options.twinOf = [this](core::DeviceSession* session) { return selection_.Twin(session); };
    flash_ = new core::FlashRun(hub_, session_, image, options, this);
    connect(flash_, &core::FlashRun::phaseChanged, this, [this](core::FlashPhase phase) {
        switch (phase) {
        case core::FlashPhase::ToBootloader:
            phase_ = QStringLiteral("to boot");
            break;
        case core::FlashPhase::Erase:
            phase_ = QStringLiteral("flashing");
            progress_ = 0;
            break;
        case core::FlashPhase::Write:
            break; // still "flashing", on the same bar
        case core::FlashPhase::Pause:
            phase_ = QStringLiteral("pause");
            selection_.Progress(this);
            break;
        case core::FlashPhase::ToApplication:
            phase_ = QStringLiteral("to app");
            break;
        }
    });
    connect(flash_, &core::FlashRun::progress, this, [this](core::FlashPhase phase, int done, int total) {
        const int position = core::ProgrammingPosition(phase, done, total);
        if (position == progress_)
            return;
        progress_ = position;
        selection_.Progress(this);
    });
    connect(flash_, &core::FlashRun::followed, this, [this](core::DeviceSession* session) {
        session_ = session;
        path_ = session->Path();
    });
    connect(flash_, &core::FlashRun::finished, this, [this, then = std::move(then)] { then(*flash_); });
    flash_->Start();
}

} // namespace cli
