// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CommandRun.h"
#include "os/Logging.h"
#include "schedule/ScheduleFile.h"
#include "schedule/ScheduleFileLoad.h"

#include <QCoreApplication>
#include <QTimer>

namespace cli {

// Carries one command from the start of the event loop to an exit status. It takes a schedule from
// standard input if the plan asks for one, waits for the device choice, then hands the command to
// a listing function or creates one task per chosen session. With a single device, TaskDone
// reports the result and quits; with several, tryFinish holds the table back until the last task
// is done. The endings go through quit(), whose finished_ flag makes late callbacks harmless.
CommandRun::CommandRun(core::DeviceHub& hub, const Options& options, const Command& command, Plan& plan, Report& report)
    : hub_(hub), o_(options), command_(command), plan_(plan), report_(report), choice_(hub, options, report)
{
    // Set by what was asked for, not by what is found: "all" that matches one device still gets
    // the table.
    several_ = o_.all || o_.devices.size() > 1;
}

CommandRun::~CommandRun() = default;

// The zero timer delays the work until exec() is running, because QCoreApplication::exit() has no
// effect before the loop starts and an early quit() would be lost.
int CommandRun::Exec(std::function<void()> startDevices)
{
    // Everything from here on runs on the event loop, which a signal can end.
    QTimer::singleShot(0, this, [this, startDevices] {
        if (plan_.scheduleFromStdin)
            readStdin(startDevices);
        else
            choose(startDevices);
    });
    return QCoreApplication::exec();
}

void CommandRun::readStdin(std::function<void()> startDevices)
{
    kdDebug(lcApp, "reading the schedule from standard input");
    stdin_ = std::make_unique<StdinReader>(
        schedule::MaxScheduleFileSize, [this, startDevices](const StdinReader::Outcome& in) {
            // An interrupt during the read has already quit; input that arrives afterwards must
            // not begin a device choice.
            if (finished_)
                return;
            // The bytes go through the same load as a file's: its size limit
            // (more than the limit was read, so a long input is too large),
            // encoding and lines.
            const QString name = QStringLiteral("standard input");
            if (!in.ok && !in.tooLong) {
                report_.Outcome(FileError, QStringLiteral("cannot read %1: %2").arg(name, in.error));
                return quit(FileError);
            }
            const int status = TakeSchedule(schedule::ScheduleLoad::FromBytes(in.bytes, name), plan_, report_);
            if (status != Done)
                return quit(status);
            choose(startDevices);
        });
    stdin_->Start();
}

void CommandRun::choose(const std::function<void()>& startDevices)
{
    const DeviceChoice::Rule rule = command_.listing ? DeviceChoice::Rule::EveryDevice : DeviceChoice::Rule::Named;
    choice_.Begin(rule, startDevices, [this](const Choice& choice) {
        if (choice.status != Done)
            return quit(choice.status);
        // A listing makes no tasks: its return value is the exit status.
        if (command_.listing)
            return quit(command_.listing(choice, hub_, report_));
        start(choice);
    });
}

// The first caller decides the status. After an interrupt quits with OperationFailed (1), a later
// call with Done (0) changes nothing.
void CommandRun::quit(int status)
{
    if (finished_)
        return;
    finished_ = true;
    // Nothing more is asked of the devices: their workers end meanwhile.
    hub_.ReleaseAll();
    QCoreApplication::exit(status);
}

void CommandRun::Interrupt()
{
    if (finished_ || interrupted_)
        return;
    interrupted_ = true;
    hub_.StopAll();
    // Until the choice is decided there are no tasks to report the interruption, so it is reported
    // here. Afterwards the exit status comes through TaskDone as usual.
    if (!choice_.Decided()) {
        choice_.Stop();
        report_.Outcome(OperationFailed, QStringLiteral("interrupted"));
        quit(OperationFailed);
        return;
    }
    for (auto& t : tasks_)
        t->Interrupt();
}

void CommandRun::start(const Choice& choice)
{
    // With no session there is no task to call TaskDone, and tryFinish ignores the single-device
    // case, so without this branch the loop would keep running.
    if (!several_ && choice.sessions.empty() && !choice.unidentified.empty()) {
        const UnidentifiedDevice& u = choice.unidentified.front();
        rows_.push_back(u.AsRow());
        report_.LogRow(rows_.back());
        report_.Outcome(
            OperationFailed,
            QStringLiteral("the KD718 at %1 was found but could not be identified: %2").arg(u.path, u.why.Describe()),
            {{QStringLiteral("command"), o_.words.join(QLatin1Char(' '))}, {QStringLiteral("path"), u.path}});
        quit(OperationFailed);
        return;
    }
    failedUnknown_ = choice.unidentified;
    for (const UnidentifiedDevice& u : failedUnknown_)
        report_.LogRow(u.AsRow());
    // All tasks must exist before the first starts. If the first of three ended at once and the
    // others were not yet in tasks_, tryFinish would print a table with one row and quit.
    for (auto* s : choice.sessions)
        tasks_.push_back(std::make_unique<Task>(*this, hub_, s, command_, plan_));
    // Each task may end at once (a refusal); the report waits for all.
    for (auto& t : tasks_)
        t->Start();
    // Needed when each device found is unidentified: no task then triggers the table. If the tasks
    // have already finished the run, finished_ makes this call do nothing.
    tryFinish();
}

void CommandRun::drawProgress()
{
    if (!several_) {
        const Task& t = *tasks_.front();
        if (t.phase() != QLatin1String("waiting") && !t.done())
            report_.DrawOne(t.phase(), t.progress());
        return;
    }
    std::vector<ProgressLine> lines;
    for (const auto& t : tasks_)
        lines.push_back(t->line());
    for (const UnidentifiedDevice& u : failedUnknown_)
        lines.push_back({u.path, std::nullopt, 0, QStringLiteral("FAILED")});
    report_.DrawMany(lines);
}

void CommandRun::Progress(Task*)
{
    drawProgress();
}

void CommandRun::TaskDone(Task* task)
{
    report_.LogRow(task->row());
    drawProgress();
    if (several_) {
        tryFinish();
        return;
    }
    rows_ = {task->row()};
    if (task->ok() && !report_.Json())
        for (const QString& line : task->cells.lines)
            report_.Line(line);
    QJsonObject json = task->json();
    json[QStringLiteral("command")] = o_.words.join(QLatin1Char(' '));
    json[QStringLiteral("path")] = task->path();
    if (!task->ok())
        json[QStringLiteral("error")] = task->message();
    report_.Outcome(task->status(), task->message(), json);
    quit(task->status());
}

void CommandRun::tryFinish()
{
    if (!several_ || finished_ || tasks_.size() + failedUnknown_.size() == 0)
        return;
    // With three tasks and one unidentified device, the first two TaskDone calls return here and
    // the third goes on to build four rows.
    for (const auto& t : tasks_)
        if (!t->done())
            return;
    std::vector<Row> rows;
    for (const auto& t : tasks_)
        rows.push_back(t->row());
    for (const UnidentifiedDevice& u : failedUnknown_)
        rows.push_back(u.AsRow());
    // The redo line names the folder of a read into one as a folder, also
    // when it names a single device.
    QStringList words = o_.words;
    // A last word "dump" becomes "dump/", while "dump/" stays as it is. The word list must not be
    // empty.
    if (plan_.intoFolder && !words.last().endsWith(QLatin1Char('/')))
        words.last() += QLatin1Char('/');
    // A negative offset adds nothing; 0 is still written out, as "--max-offset 0" ahead of the
    // other words.
    if (plan_.maxOffset >= 0)
        words = QStringList {QStringLiteral("--max-offset"), QString::number(plan_.maxOffset)} + words;
    const int status = report_.Table(rows, words, [&] {
        if (command_.tableNotes)
            command_.tableNotes(rows, plan_, report_);
    });
    if (command_.afterTable)
        command_.afterTable(rows, plan_, report_);
    // Moved only now, since both hooks above read the local rows.
    rows_ = std::move(rows);
    quit(status);
}

} // namespace cli
