// SPDX-License-Identifier: GPL-3.0-or-later
#include "station/Bench.h"
#include "station/BenchJob.h"

#include <QDateTime>

#include <algorithm>
#include <memory>

namespace station {

namespace {

// How long a device may take to come back after a restart (kd718's figure).
constexpr int ReturnTimeoutMs = 15000;

} // namespace

Bench::Bench(core::DeviceHub& hub, const os::IHostClock* clock, QObject* parent)
    : QObject(parent), hub_(hub), clock_(clock ? *clock : systemClock_), model_(hub)
{
}

Bench::~Bench() = default;

bool Bench::Busy(int key) const
{
    return std::any_of(jobs_.begin(), jobs_.end(), [key](const BenchJob* j) { return j->key() == key; });
}

int Bench::Start(Action action, const std::vector<int>& keys)
{
    if (stopping_ || (action == Action::Program && !image_.Loaded()))
        return 0;
    std::vector<BenchJob*> started;
    for (const int key : keys) {
        const BenchRow* row = model_.ByKey(key);
        if (!row || !row->present || !row->session || Busy(key) || row->session->Busy())
            continue;
        auto* job = new BenchJob(*this, key, action, row->session);
        jobs_.push_back(job);
        started.push_back(job);
    }
    // Each may end at once (a refusal); all are counted first.
    const int count = int(started.size());
    for (BenchJob* job : started)
        job->Start();
    return count;
}

void Bench::StopAll()
{
    stopping_ = true;
    hub_.StopAll();
    const std::vector<BenchJob*> running = jobs_;
    for (BenchJob* job : running)
        job->Interrupt();
    if (jobs_.empty())
        emit allIdle();
}

void Bench::ended(BenchJob* job, bool ok)
{
    std::erase(jobs_, job);
    job->deleteLater();
    emit jobEnded(job->key(), ok);
    if (jobs_.empty())
        emit allIdle();
}

BenchJob::BenchJob(Bench& bench, int key, Action action, core::DeviceSession* session)
    : QObject(&bench), bench_(bench), key_(key), action_(action), session_(session)
{
}

void BenchJob::Start()
{
    if (!check())
        return;
    switch (action_) {
    case Action::Program: return program();
    case Action::ToApplication: return switchTo(core::Mode::Application);
    case Action::ToBootloader: return switchTo(core::Mode::Bootloader);
    case Action::SetClock: return setClock();
    }
}

// The refusals of kd718's rows: a twin cannot be told apart once it
// restarts, a restart needs the identifier, and each action its mode.
bool BenchJob::check()
{
    const QString twin = bench_.hub_.Twin(session_);
    if (!twin.isEmpty()) {
        fail(RefusalText(Refusal::Twin, twin));
        return false;
    }
    const core::Mode mode = session_->mode();
    const bool restarts = action_ == Action::Program
        || (action_ == Action::ToApplication && mode != core::Mode::Application)
        || (action_ == Action::ToBootloader && mode != core::Mode::Bootloader);
    if (restarts && !core::DeviceFollow::CanFollow(session_)) {
        fail(RefusalText(Refusal::NoIdentifier, {}));
        return false;
    }
    const bool known = mode == core::Mode::Application || mode == core::Mode::Bootloader;
    if ((action_ == Action::SetClock && mode != core::Mode::Application) || (action_ == Action::Program && !known)) {
        fail(RefusalText(Refusal::WrongMode, ModeText(core::Mode::Application)));
        return false;
    }
    return true;
}

void BenchJob::program()
{
    BenchModel& model = bench_.model_;
    model.SetBusy(key_, PhaseText(session_->mode() == core::Mode::Bootloader ? core::FlashPhase::Erase
                                                                              : core::FlashPhase::ToBootloader));
    core::FlashRun::Options options;
    options.returnTimeoutMs = ReturnTimeoutMs;
    flash_ = new core::FlashRun(bench_.hub_, session_, bench_.image_, options, this);
    connect(flash_, &core::FlashRun::phaseChanged, this,
            [this, &model](core::FlashPhase phase) { model.SetPhase(key_, PhaseText(phase)); });
    connect(flash_, &core::FlashRun::progress, this, [this, &model](core::FlashPhase phase, int done, int total) {
        model.SetProgress(key_, core::FlashOverall(phase, done, total));
    });
    connect(flash_, &core::FlashRun::followed, this, [this, &model](core::DeviceSession* back) {
        session_ = back;
        model.Bind(key_, back);
    });
    connect(flash_, &core::FlashRun::finished, this, [this](const core::Result& result) {
        if (!result)
            return fail(FailureText(result));
        const core::DeviceSession* back = flash_->Session();
        succeed(SuccessText(Action::Program, back ? back->identity().version : 0, {}));
    });
    flash_->Start();
}

void BenchJob::switchTo(core::Mode target)
{
    if (session_->mode() == target)
        return succeed(AlreadyText(target));
    bench_.model_.SetBusy(key_, SwitchPhaseText(target));
    follow_ = new core::DeviceFollow(bench_.hub_, session_, ReturnTimeoutMs, this);
    follow_->Switch(target, [this, target](const core::Result& result, core::DeviceSession* back) {
        if (!result)
            return fail(FailureText(result));
        session_ = back;
        bench_.model_.Bind(key_, back);
        succeed(SuccessText(target == core::Mode::Bootloader ? Action::ToBootloader : Action::ToApplication, 0, {}));
    });
}

void BenchJob::setClock()
{
    bench_.model_.SetBusy(key_, ClockPhaseText());
    // The host's time is read by the core on the worker, right before the
    // registers are written.
    const os::IHostClock* clock = &bench_.clock_;
    auto written = std::make_shared<QDateTime>();
    const bool started = bench_.hub_.Run(
        session_, [clock, written](device::Transport& link) { return core::SetClockToHostTime(link, *clock, written.get()); },
        [this, written](const core::Result& result) {
            if (!result)
                return fail(FailureText(result));
            succeed(SuccessText(Action::SetClock, 0, *written));
        },
        this);
    if (!started)
        fail(FailureText(core::Result::Fail(core::Step::StartOperation, core::Cause::Busy, {}, {})));
}

void BenchJob::Interrupt()
{
    if (flash_)
        flash_->Interrupt();
    if (follow_)
        follow_->Interrupt();
}

void BenchJob::succeed(const QString& text)
{
    end(true, text);
}

void BenchJob::fail(const QString& text)
{
    end(false, text);
}

void BenchJob::end(bool ok, const QString& text)
{
    if (done_)
        return;
    done_ = true;
    bench_.model_.Finish(key_, ok, text);
    bench_.ended(this, ok);
}

} // namespace station
