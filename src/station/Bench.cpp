// SPDX-License-Identifier: GPL-3.0-or-later
#include "station/Bench.h"
#include "station/BenchJob.h"

#include "schedule/ScheduleDiff.h"
#include "schedule/ScheduleFile.h"
#include "schedule/ScheduleFormat.h"

#include <QDateTime>
#include <QDir>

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
    if (stopping_ || (action == Action::Program && !image_.Loaded())
        || ((action == Action::WriteSchedule || action == Action::CompareSchedule) && scheduleFile_.isEmpty())
        || (action == Action::ReadSchedule && readFolder_.isEmpty()))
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
    case Action::ToApplication: return switchTo(device::Mode::Application);
    case Action::ToBootloader: return switchTo(device::Mode::Bootloader);
    case Action::SetClock: return setClock();
    case Action::ReadClock: return readClock();
    case Action::WriteSchedule: return writeSchedule();
    case Action::ReadSchedule:
    case Action::CompareSchedule: return readSchedule();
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
    const device::Mode mode = session_->mode();
    const bool restarts = action_ == Action::Program
        || (action_ == Action::ToApplication && mode != device::Mode::Application)
        || (action_ == Action::ToBootloader && mode != device::Mode::Bootloader);
    if (restarts && !core::DeviceFollow::CanFollow(session_)) {
        fail(RefusalText(Refusal::NoIdentifier, {}));
        return false;
    }
    const bool known = mode == device::Mode::Application || mode == device::Mode::Bootloader;
    const bool inApplication = action_ == Action::SetClock || action_ == Action::ReadClock
        || action_ == Action::WriteSchedule
        || action_ == Action::ReadSchedule || action_ == Action::CompareSchedule;
    if ((inApplication && mode != device::Mode::Application) || (action_ == Action::Program && !known)) {
        fail(RefusalText(Refusal::WrongMode, ModeText(device::Mode::Application)));
        return false;
    }
    return true;
}

void BenchJob::program()
{
    BenchModel& model = bench_.model_;
    model.SetBusy(key_, PhaseText(session_->mode() == device::Mode::Bootloader ? firmware::FlashPhase::Erase
                                                                              : firmware::FlashPhase::ToBootloader));
    firmware::FlashRun::Options options;
    options.returnTimeoutMs = ReturnTimeoutMs;
    flash_ = new firmware::FlashRun(bench_.hub_, session_, bench_.image_, options, this);
    connect(flash_, &firmware::FlashRun::phaseChanged, this,
            [this, &model](firmware::FlashPhase phase) { model.SetPhase(key_, PhaseText(phase)); });
    connect(flash_, &firmware::FlashRun::progress, this, [this, &model](firmware::FlashPhase phase, int done, int total) {
        model.SetProgress(key_, firmware::FlashOverall(phase, done, total));
    });
    connect(flash_, &firmware::FlashRun::followed, this, [this, &model](core::DeviceSession* back) {
        session_ = back;
        model.Bind(key_, back);
    });
    connect(flash_, &firmware::FlashRun::finished, this, [this](const device::Result& result) {
        if (!result)
            return fail(FailureText(result));
        const core::DeviceSession* back = flash_->Session();
        succeed(SuccessText(Action::Program, back ? back->identity().version : 0, {}));
    });
    flash_->Start();
}

void BenchJob::switchTo(device::Mode target)
{
    if (session_->mode() == target)
        return succeed(AlreadyText(target));
    bench_.model_.SetBusy(key_, SwitchPhaseText(target));
    follow_ = new core::DeviceFollow(bench_.hub_, session_, ReturnTimeoutMs, this);
    follow_->Switch(target, [this, target](const device::Result& result, core::DeviceSession* back) {
        if (!result)
            return fail(FailureText(result));
        session_ = back;
        bench_.model_.Bind(key_, back);
        succeed(SuccessText(target == device::Mode::Bootloader ? Action::ToBootloader : Action::ToApplication, 0, {}));
    });
}

void BenchJob::setClock()
{
    bench_.model_.SetBusy(key_, ClockPhaseText());
    // The host's time is read by the core on the worker, right before the
    // registers are written.
    const os::IHostClock* clock = &bench_.clock_;
    auto written = std::make_shared<QDateTime>();
    run([clock, written](device::Transport& link) { return device::SetClockToHostTime(link, *clock, written.get()); },
        [this, written](const device::Result& result) {
            if (!result)
                return fail(FailureText(result));
            succeed(SuccessText(Action::SetClock, 0, *written));
        });
}

// The clock, and the host's time right after it was read.
void BenchJob::readClock()
{
    bench_.model_.SetBusy(key_, ClockReadPhaseText());
    const os::IHostClock* clock = &bench_.clock_;
    auto reading = std::make_shared<device::ClockReading>();
    auto host = std::make_shared<QDateTime>();
    run([clock, reading, host](device::Transport& link) {
            const device::Result read = device::ReadClock(link, *reading);
            *host = clock->Now();
            return read;
        },
        [this, reading, host](const device::Result& result) {
            if (!result)
                return fail(FailureText(result));
            std::optional<qint64> offset;
            if (const std::optional<QDateTime> time = device::ClockTextTime(reading->text))
                offset = host->secsTo(*time);
            bench_.model_.SetOffset(key_, offset);
            if (!offset)
                return fail(ClockReadText(reading->text, offset));
            succeed(ClockReadText(reading->text, offset));
        });
}

void BenchJob::run(core::DeviceSession::Job job, core::DeviceSession::Done then)
{
    if (!bench_.hub_.Run(session_, std::move(job), std::move(then), this))
        fail(FailureText(device::Result::Fail(device::Step::StartOperation, device::Cause::Busy, {}, {})));
}

device::Progress BenchJob::progress()
{
    // Reported on the worker (the session outlives its worker's jobs), shown
    // on this thread while the job lives.
    core::DeviceSession* session = session_;
    return [this, session](int position) {
        session->Post(this, [this, position] { bench_.model_.SetProgress(key_, position); });
    };
}

void BenchJob::writeSchedule()
{
    bench_.model_.SetBusy(key_, SchedulePhaseText(false));
    auto table = std::make_shared<schedule::ScheduleTable>(bench_.schedule_);
    run([table, p = progress()](device::Transport& link) { return schedule::WriteSchedule(link, *table, p); },
        [this](const device::Result& result) {
            if (!result)
                return fail(FailureText(result));
            succeed(SuccessText(Action::WriteSchedule, 0, {}));
        });
}

// A read into the bench's folder as <identifier>.shd, or compared with the
// bench's file entry by entry.
void BenchJob::readSchedule()
{
    const std::optional<uint32_t> id = session_->identity().id;
    if (action_ == Action::ReadSchedule && !id)
        return fail(RefusalText(Refusal::NoIdentifier, {}));
    bench_.model_.SetBusy(key_, SchedulePhaseText(true));
    auto table = std::make_shared<schedule::ScheduleTable>();
    run([table, p = progress()](device::Transport& link) { return schedule::ReadSchedule(link, *table, p); },
        [this, table, id](const device::Result& result) {
            if (!result)
                return fail(FailureText(result));
            if (action_ == Action::CompareSchedule) {
                const QList<schedule::EntryDifference> d = schedule::CompareTables(table->data(), bench_.schedule_.data());
                if (d.isEmpty())
                    return succeed(ScheduleSameText(bench_.scheduleFile_));
                return fail(ScheduleDiffersText(bench_.scheduleFile_, int(d.size()), d.first().entry + 1));
            }
            const QString file = QDir(bench_.readFolder_).filePath(QStringLiteral("%1.shd").arg(*id));
            const schedule::ScheduleSave save = schedule::SaveSchedule(file, schedule::FormatScheduleTable(table->data()));
            if (!save.ok())
                return fail(RefusalText(Refusal::SaveFailed, SaveFailureText(save)));
            succeed(ScheduleSavedText(file));
        });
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
