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

// Runs actions on many devices side by side, one BenchJob per device. Start creates jobs for
// chosen rows; in line mode, plugged() creates one when PlugWatch reports a new device. A job
// checks its device, works through the hub, a FlashRun or a DeviceFollow, and finishes in
// BenchJob::end, which writes the log, updates the row and calls Bench::ended to drop the job.
// jobs_ is the shared record of what runs: Busy, holds and awaits read it, so a device that
// restarts within its job is not mistaken for a new one. The image, schedule file or read folder
// must be set before the actions that need them.
Bench::Bench(core::DeviceHub& hub, const os::IHostClock* clock, QObject* parent)
    : QObject(parent),
      hub_(hub),
      clock_(clock ? *clock : systemClock_),
      model_(hub),
      plugs_(hub,
             {[this](const core::DeviceSession* s) { return holds(s); },
              [this](const QString& port) { return awaits(port); }})
{
    connect(&plugs_, &bench::PlugWatch::plugged, this, &Bench::plugged);
    connect(&plugs_, &bench::PlugWatch::unidentified, this, &Bench::unidentified);
}

Bench::~Bench()
{
    log_.Finish();
}

void Bench::SetImage(const firmware::FirmwareImage& image)
{
    image_ = image;
    // The digest is taken once here and later goes into the log line of each programming job.
    imageSha256_ = image.Loaded() ? bench::FileSha256(image.file) : QString();
    // Line mode cannot go on programming without an image.
    if (lineAction_ == Action::Program && !image_.Loaded())
        StopLine();
}

// The file name decides whether there is a schedule: with an empty name Start and StartLine refuse
// to write one, whatever the table holds.
void Bench::SetSchedule(const schedule::ScheduleTable& table, const QString& file)
{
    schedule_ = table;
    scheduleFile_ = file;
    scheduleSha256_ = file.isEmpty() ? QString() : bench::FileSha256(file);
    if (lineAction_ == Action::WriteSchedule && file.isEmpty())
        StopLine();
}

bool Bench::Busy(int key) const
{
    // A job is in the list from before its Start until ended(), so its key counts as busy for that
    // whole time.
    return std::any_of(jobs_.begin(), jobs_.end(), [key](const BenchJob* j) { return j->key() == key; });
}

int Bench::Start(Action action, const std::vector<int>& keys)
{
    // Refuses the whole request when the bench is stopping or the action's input is missing; the
    // caller sees this as a count of 0.
    if (stopping_ || (action == Action::Program && !image_.Loaded())
        || ((action == Action::WriteSchedule || action == Action::CompareSchedule) && scheduleFile_.isEmpty())
        || (action == Action::ReadSchedule && readFolder_.isEmpty()))
        return 0;
    std::vector<BenchJob*> started;
    for (const int key : keys) {
        const BenchRow* row = model_.ByKey(key);
        // Rows that cannot take the action now are skipped without a message. A key given twice
        // starts one job, since the first is already in jobs_ when the second is looked at.
        if (!row || !row->present || !row->session || Busy(key) || row->session->Busy())
            continue;
        auto* job = new BenchJob(*this, key, action, row->session);
        jobs_.push_back(job);
        started.push_back(job);
    }
    // Each may end at once (a refusal); all are counted first.
    const int count = int(started.size());
    // Starting comes after the list is complete. If a job were started inside the loop above and
    // refused at once, jobs_ would run empty and allIdle would be sent with devices still to come.
    for (BenchJob* job : started)
        job->Start();
    return count;
}

void Bench::StopAll()
{
    // From here on Start, StartLine and plugged() take no new work.
    stopping_ = true;
    hub_.StopAll();
    // Works on a copy, because a job that ends during Interrupt removes itself from jobs_ through
    // ended().
    const std::vector<BenchJob*> running = jobs_;
    for (BenchJob* job : running)
        job->Interrupt();
    // With no job left to call ended(), the signal has to come from here.
    if (jobs_.empty())
        emit allIdle();
}

void Bench::ended(BenchJob* job, bool ok)
{
    std::erase(jobs_, job);
    // The job is still inside its own end() when it calls this, so it must not be deleted on the
    // spot. It also stays valid for the signal below.
    job->deleteLater();
    // Run 0 marks a job started by hand. A job left over from an earlier run of line mode has
    // another number and does not touch the present counts.
    if (job->lineRun() != 0 && job->lineRun() == lineRun_) {
        // Served in this plug: its device (as it ended) is not taken again.
        std::erase_if(lineServed_, [](const QPointer<core::DeviceSession>& s) { return s.isNull(); });
        if (job->session())
            lineServed_.emplace_back(job->session());
        (ok ? lineDone_ : lineFailed_) += 1;
        emit lineChanged();
    }
    emit jobEnded(job->key(), ok);
    if (jobs_.empty())
        emit allIdle();
}

bool Bench::LineTakes(Action action)
{
    return action == Action::Program || action == Action::WriteSchedule || action == Action::SetClock;
}

bool Bench::StartLine(Action action)
{
    if (stopping_ || !LineTakes(action) || (action == Action::Program && !image_.Loaded())
        || (action == Action::WriteSchedule && scheduleFile_.isEmpty()))
        return false;
    lineAction_ = action;
    // The new number separates this run from jobs of the last one that are still going. Clearing
    // the served list lets devices from that run be taken again.
    ++lineRun_;
    lineServed_.clear();
    lineDone_ = 0;
    lineFailed_ = 0;
    emit lineChanged();
    // As kd718 --each takes the devices attached when it starts.
    for (const int key : model_.Keys())
        if (const BenchRow* row = model_.ByKey(key); row && row->present && row->session && !Busy(key))
            if (plugs_.IsNewPlug(row->session))
                plugged(row->session);
    return true;
}

void Bench::StopLine()
{
    if (!lineAction_)
        return;
    // Jobs that already run go on to their end, and since lineRun_ stays the same they still
    // count. Only the taking of new devices stops.
    lineAction_.reset();
    emit lineChanged();
}

// A device that some running action has (it came back to that action's
// follow), or that this run of line mode served.
bool Bench::holds(const core::DeviceSession* session) const
{
    // A served session that has since been deleted reads as null in its QPointer and so matches no
    // live session.
    return std::any_of(jobs_.begin(), jobs_.end(), [session](const BenchJob* j) { return j->session() == session; })
        || std::any_of(lineServed_.begin(), lineServed_.end(),
                       [session](const QPointer<core::DeviceSession>& s) { return s == session; });
}

bool Bench::awaits(const QString& port) const
{
    // An empty port means the place is not known, so a running job on any port could be the one
    // waiting. With no jobs the answer is no.
    return std::any_of(jobs_.begin(), jobs_.end(),
                       [&port](const BenchJob* j) { return port.isEmpty() || j->port() == port; });
}

void Bench::plugged(core::DeviceSession* session)
{
    if (!lineAction_ || stopping_)
        return;
    for (const int key : model_.Keys()) {
        const BenchRow* row = model_.ByKey(key);
        if (!row || row->session != session)
            continue;
        // A device that is in use is passed over, not queued for later.
        if (Busy(key) || session->Busy())
            return;
        // The run number passed here is what makes ended() count the job for the line.
        auto* job = new BenchJob(*this, key, *lineAction_, session, lineRun_);
        jobs_.push_back(job);
        job->Start();
        return;
    }
}

// A KD718 plugged in that could not be identified: a failed device of the
// line, in its count and its log.
void Bench::unidentified(const QString& path, const QString& port, const device::Result& why)
{
    // Outside line mode such a device is neither counted nor logged here.
    if (!lineAction_ || stopping_)
        return;
    // No job exists for this device, so the record is filled here instead of in BenchJob::end. It
    // carries no identifier or version, because none was read.
    bench::StationRecord r;
    r.command = commandOf(*lineAction_);
    r.path = path;
    r.port = port;
    r.result = bench::LogResult::Failed;
    r.step = why.failure().step;
    r.reason = why.failure().reason;
    r.error = QStringLiteral("not identified: ") + why.Describe();
    record(std::move(r));
    ++lineFailed_;
    emit lineChanged();
}

// The command as the station log words it. The texts shown in the rows come from separate
// functions, so changing one of these strings changes the log's format.
QString Bench::commandOf(Action action) const
{
    switch (action) {
    case Action::Program: return QStringLiteral("flash ") + image_.file;
    case Action::ToApplication: return QStringLiteral("run");
    case Action::ToBootloader: return QStringLiteral("boot");
    case Action::SetClock: return QStringLiteral("clock set");
    case Action::ReadClock: return QStringLiteral("clock");
    case Action::WriteSchedule: return QStringLiteral("schedule write ") + scheduleFile_;
    case Action::ReadSchedule: return QStringLiteral("schedule read ") + readFolder_;
    case Action::CompareSchedule: return QStringLiteral("schedule diff ") + scheduleFile_;
    }
    return {};
}

bench::LogFault Bench::SetLog(const QString& file)
{
    // Closes the old log first, since its last lines may fail only now. That fault goes out as a
    // signal unless one was already reported for this log; a fault of the new file is the return
    // value.
    if (const bench::LogFault fault = log_.Finish(); fault && !logFault_)
        emit logFailed(fault);
    logFault_ = {};
    visits_.clear();
    if (file.isEmpty())
        return {};
    // The file's earlier visits are read before it is opened for new lines, so the list starts
    // with its history and record() adds to that.
    for (bench::StationVisit& v : bench::ReadStationLog(file, VisitsKept))
        visits_.push_back(std::move(v));
    const bench::LogFault fault = log_.Open(file);
    if (fault)
        visits_.clear();
    return fault;
}

// One line for the device in the log (flushed to the disk at once: the
// window may run all day), and a visit in the list.
void Bench::record(bench::StationRecord record)
{
    // Without an open log there is no visit either: the list mirrors the log.
    if (!log_.IsOpen())
        return;
    bench::StationVisit visit;
    visit.time = QDateTime::currentDateTimeUtc();
    visit.host = log_.Host();
    // Must come before the record is moved into the visit below. Both use the same time, so the
    // list and the log agree.
    log_.Append(record, visit.time);
    const bench::LogFault fault = log_.Sync();
    // The first fault of a log is reported and later ones stay quiet until SetLog clears it;
    // otherwise a full disk would raise a message for each device.
    if (fault && !logFault_) {
        logFault_ = fault;
        emit logFailed(fault);
    }
    visit.record = std::move(record);
    visits_.push_back(visit);
    // Drops the oldest visits once more than VisitsKept are held.
    while (int(visits_.size()) > VisitsKept)
        visits_.pop_front();
    emit visitAdded(visit);
}

// The path, port, identifier and version are copied now, because the session may be gone or
// replaced by the time end() writes them to the log. The session must not be null.
BenchJob::BenchJob(Bench& bench, int key, Action action, core::DeviceSession* session, int lineRun)
    : QObject(&bench),
      bench_(bench),
      key_(key),
      action_(action),
      session_(session),
      lineRun_(lineRun),
      path_(session->Path()),
      port_(session->Usb().port),
      id_(session->identity().id),
      versionBefore_(session->identity().version)
{
}

void BenchJob::Start()
{
    // When check() returns false it has already ended the job through fail(), so nothing is left
    // to do here.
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
        fail(device::Result::Fail(QStringLiteral("checking the device"),
                                  QStringLiteral("identifier %1 is also reported by %2; not used")
                                      .arg(id_ ? QString::number(*id_) : QString(), twin)),
             RefusalText(Refusal::Twin, twin));
        return false;
    }
    const device::Mode mode = session_->mode();
    // Programming counts as a restart from either mode. A switch to the mode the device already
    // runs does not, so a device without an identifier passes and switchTo reports success at
    // once.
    const bool restarts = action_ == Action::Program
        || (action_ == Action::ToApplication && mode != device::Mode::Application)
        || (action_ == Action::ToBootloader && mode != device::Mode::Bootloader);
    if (restarts) {
        if (const device::Result can = core::DeviceFollow::CanFollow(session_); !can) {
            fail(can, RefusalText(Refusal::NoIdentifier, {}));
            return false;
        }
    }
    // Programming may begin in application or bootloader mode, while the clock and schedule
    // actions need the application. The two switch actions are not limited here.
    const bool known = mode == device::Mode::Application || mode == device::Mode::Bootloader;
    const bool inApplication = action_ == Action::SetClock || action_ == Action::ReadClock
        || action_ == Action::WriteSchedule || action_ == Action::ReadSchedule || action_ == Action::CompareSchedule;
    if ((inApplication && mode != device::Mode::Application) || (action_ == Action::Program && !known)) {
        fail(device::Result::Fail(QStringLiteral("checking the device"),
                                  QStringLiteral("the KD718 at %1 runs its %2, this needs its %3")
                                      .arg(path_, device::ModeName(mode), device::ModeName(device::Mode::Application))),
             RefusalText(Refusal::WrongMode, ModeText(device::Mode::Application)));
        return false;
    }
    return true;
}

void BenchJob::program()
{
    BenchModel& model = bench_.model_;
    // Shows the first phase before anything has run. A device already in its bootloader begins
    // with the erase, since it needs no switch.
    model.SetBusy(key_,
                  PhaseText(session_->mode() == device::Mode::Bootloader ? firmware::FlashPhase::Erase
                                                                         : firmware::FlashPhase::ToBootloader));
    firmware::FlashRun::Options options;
    options.returnTimeoutMs = ReturnTimeoutMs;
    flash_ = new firmware::FlashRun(bench_.hub_, session_, bench_.image_, options, this);
    connect(flash_, &firmware::FlashRun::phaseChanged, this,
            [this, &model](firmware::FlashPhase phase) { model.SetPhase(key_, PhaseText(phase)); });
    // The run counts within its current phase; FlashOverall turns that into one figure for the
    // whole job.
    connect(flash_, &firmware::FlashRun::progress, this,
            [this, &model](firmware::FlashPhase phase, int done, int total) {
                model.SetProgress(key_, firmware::FlashOverall(phase, done, total));
            });
    // After a restart the device comes back as another session. Both the job and its row must move
    // to it: Bench::holds compares sessions, and end() reads the final version from the one held
    // here.
    connect(flash_, &firmware::FlashRun::followed, this, [this, &model](core::DeviceSession* back) {
        session_ = back;
        model.Bind(key_, back);
    });
    connect(flash_, &firmware::FlashRun::finished, this, [this](const device::Result& result) {
        if (!result)
            return fail(result);
        // The session may be missing even after success; the text then gets version 0.
        const core::DeviceSession* back = flash_->Session();
        succeed(SuccessText(Action::Program, back ? back->identity().version : 0, {}));
    });
    // Started after the connections are made, so that no signal is missed if the run ends at once.
    flash_->Start();
}

void BenchJob::switchTo(device::Mode target)
{
    // Being in the wanted mode already is a success, logged like one, without a restart.
    if (session_->mode() == target)
        return succeed(AlreadyText(target));
    bench_.model_.SetBusy(key_, SwitchPhaseText(target));
    follow_ = new core::DeviceFollow(bench_.hub_, session_, ReturnTimeoutMs, this);
    // The row is bound to the returned session on success only; after a failure the job keeps the
    // session it had.
    follow_->Switch(target, [this, target](const device::Result& result, core::DeviceSession* back) {
        if (!result)
            return fail(result);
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
    // Filled on the worker and read in the callback on this thread. Both functions share
    // ownership, so the value lives as long as either needs it.
    auto written = std::make_shared<QDateTime>();
    run([clock, written](device::Transport& link) { return device::SetClockToHostTime(link, *clock, written.get()); },
        [this, written](const device::Result& result) {
            if (!result)
                return fail(result);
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
    run(
        [clock, reading, host](device::Transport& link) {
            const device::Result read = device::ReadClock(link, *reading);
            *host = clock->Now();
            return read;
        },
        [this, reading, host](const device::Result& result) {
            if (!result)
                return fail(result);
            std::optional<qint64> offset;
            // The offset is the device's time minus the host's, in seconds: a device at 12:00:05
            // against a host at 12:00:00 gives 5, a slow one gives a negative number.
            if (const std::optional<QDateTime> time = device::ClockTextTime(reading->text))
                offset = host->secsTo(*time);
            // Set without a value too, so an offset from an earlier reading does not stay in the
            // row.
            bench_.model_.SetOffset(key_, offset);
            // The transfer worked but the registers hold no date, so the job fails while the row
            // still shows the text that was read.
            if (!offset)
                return fail(device::Result::Fail(QStringLiteral("checking the clock"),
                                                 QStringLiteral("%1 is not a valid date and time").arg(reading->text)),
                            ClockReadText(reading->text, offset));
            succeed(ClockReadText(reading->text, offset));
        });
}

void BenchJob::run(core::DeviceSession::Job job, core::DeviceSession::Done then)
{
    // The device was idle when the job was made but may have been taken since. A refused start has
    // to end the job here, or its row would stay busy and jobs_ would not run empty.
    if (!bench_.hub_.Run(session_, std::move(job), std::move(then), this))
        fail(device::Result::Fail(device::Step::StartOperation, device::Cause::Busy,
                                  QStringLiteral("starting the operation"), QStringLiteral("the device is busy")));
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
    // The worker writes from a copy, so a SetSchedule call in the meantime cannot change the table
    // halfway through.
    auto table = std::make_shared<schedule::ScheduleTable>(bench_.schedule_);
    run([table, p = progress()](device::Transport& link) { return schedule::WriteSchedule(link, *table, p); },
        [this](const device::Result& result) {
            if (!result)
                return fail(result);
            succeed(SuccessText(Action::WriteSchedule, 0, {}));
        });
}

// A read into the bench's folder as <identifier>.shd, or compared with the
// bench's file entry by entry.
void BenchJob::readSchedule()
{
    const std::optional<uint32_t> id = session_->identity().id;
    // Refused before the transfer, because the result could not be saved under a name. A
    // comparison needs no identifier.
    if (action_ == Action::ReadSchedule && !id)
        return fail(device::Result::Fail(QStringLiteral("saving the schedule"),
                                         QStringLiteral("its identifier could not be read, so its file has no name")),
                    RefusalText(Refusal::NoIdentifier, {}));
    bench_.model_.SetBusy(key_, SchedulePhaseText(true));
    auto table = std::make_shared<schedule::ScheduleTable>();
    run([table, p = progress()](device::Transport& link) { return schedule::ReadSchedule(link, *table, p); },
        [this, table, id](const device::Result& result) {
            if (!result)
                return fail(result);
            if (action_ == Action::CompareSchedule) {
                // The device's table is compared with the schedule the bench holds when the read
                // ends.
                const QList<schedule::EntryDifference> d
                    = schedule::CompareTables(table->data(), bench_.schedule_.data());
                if (d.isEmpty())
                    return succeed(ScheduleSameText(bench_.scheduleFile_));
                // A difference has its own result in the log, without a step or reason of failure,
                // yet the row and jobEnded treat it as not ok. Entries are shown counting from 1,
                // so index 0 appears as 1.
                return end(bench::LogResult::Differs,
                           ScheduleDiffersText(bench_.scheduleFile_, int(d.size()), d.first().entry + 1));
            }
            // The identifier is known to be present here: a read without one was refused above,
            // and a comparison has already returned. Identifier 300 gives 300.shd.
            const QString file = QDir(bench_.readFolder_).filePath(QStringLiteral("%1.shd").arg(*id));
            const schedule::ScheduleSave save
                = schedule::SaveSchedule(file, schedule::FormatScheduleTable(table->data()));
            if (!save.ok())
                return fail(device::Result::Fail(QStringLiteral("saving the schedule"),
                                                 QStringLiteral("%1: %2").arg(save.path, save.detail)),
                            RefusalText(Refusal::SaveFailed, SaveFailureText(save)));
            succeed(ScheduleSavedText(file));
        });
}

void BenchJob::Interrupt()
{
    // Programming and mode switches have their own way to stop. For the other actions this does
    // nothing; Bench::StopAll calls the hub's StopAll before it comes here.
    if (flash_)
        flash_->Interrupt();
    if (follow_)
        follow_->Interrupt();
}

void BenchJob::succeed(const QString& text)
{
    end(bench::LogResult::Ok, text);
}

// Derives the row's text from the result. The overload below takes a text of its own, used for
// refusals; the log gets the result's data in both cases.
void BenchJob::fail(const device::Result& why)
{
    fail(why, FailureText(why));
}

void BenchJob::fail(const device::Result& why, const QString& text)
{
    end(bench::LogResult::Failed, text, why);
}

// The row's outcome, and the device's line in the station log as kd718
// writes one (the English of the result's data).
void BenchJob::end(bench::LogResult result, const QString& text, const device::Result& why)
{
    // The first outcome stands. The job lives on until the event loop deletes it, so a late
    // callback can still arrive and must not log or count the device twice.
    if (done_)
        return;
    done_ = true;
    bench::StationRecord r;
    r.command = bench_.commandOf(action_);
    r.path = path_;
    r.port = port_;
    r.id = id_;
    r.versionBefore = versionBefore_;
    // The device it ends with (the same one, or the one it came back as).
    if (session_ && !session_->Removed())
        r.versionAfter = session_->identity().version;
    r.result = result;
    // The step, reason and error are filled for failures only; a schedule that differs has none.
    if (result == bench::LogResult::Failed) {
        r.step = why.failure().step;
        r.reason = why.failure().reason;
        r.error = why.Describe();
    }
    // The digest tells which file content went to the device, so it is given just for the two
    // actions that write a file to it.
    r.sha256 = action_ == Action::Program  ? bench_.imageSha256_
        : action_ == Action::WriteSchedule ? bench_.scheduleSha256_
                                           : QString();
    bench_.record(std::move(r));
    bench_.model_.Finish(key_, result == bench::LogResult::Ok, text);
    // Comes last, because it may send allIdle: by then the log line is written and the row shows
    // its outcome.
    bench_.ended(this, result == bench::LogResult::Ok);
}

} // namespace station
