// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Selection.h"
#include "BuildSettings.h"
#include "os/Logging.h"
#include "schedule/ScheduleFile.h"
#include "schedule/ScheduleFileLoad.h"
#include "device/Result.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>

#include <algorithm>

namespace cli {

namespace {

// A device named by --device: its path, its identifier (decimal), or its USB
// port ("usb:1-1.4", or the port alone where it is no identifier).
std::vector<core::DeviceSession*> devicesNamed(const std::vector<core::DeviceSession*>& all, const QString& name)
{
    // A name that is no number converts to 0, so `isNumber` must be asked before the identifiers
    // are compared. A device without an identifier equals no number.
    bool isNumber = false;
    const uint id = name.toUInt(&isNumber);
    // Empty when the name is no port. It has to be tested below, or such a name would match every
    // device whose own port is unknown.
    const QString port = PortNamed(name);
    std::vector<core::DeviceSession*> named;
    for (auto* s : all)
        if (s->Path() == name || (isNumber && s->identity().id == id)
            || (!port.isEmpty() && s->Usb().port == port))
            named.push_back(s);
    // There may be several: two devices can report one identifier. settle decides whether that is
    // allowed.
    return named;
}

} // namespace

Selection::Selection(core::DeviceHub& hub, const Options& options, const Command& command, Plan& plan,
                     Report& report)
    : hub_(hub), o_(options), command_(command), plan_(plan), report_(report)
{
    // --all counts as several even when one device is attached, so scripts get the same form of
    // report whatever the number.
    several_ = o_.all || o_.devices.size() > 1;
    // The hub's idle signal drives the choice: settle is tried each time and returns while
    // something is still open.
    connect(&hub_, &core::DeviceHub::idle, this, [this] { settle(); });
    // Once the command runs, a device that comes back unidentified is its
    // task's failure (it did not come back).
    connect(&hub_, &core::DeviceHub::deviceUnidentified, this, [this](const QString& path, const QString& port, const device::Result& why) {
        if (!started_)
            noteUnidentified({path, port, why, std::nullopt, false});
    });
    // A KD718 that was identified and left before the command started (while
    // others were still being identified) is no longer among the hub's
    // sessions: it is reported all the same.
    connect(&hub_, &core::DeviceHub::deviceRemoved, this, [this](core::DeviceSession* s) {
        if (started_)
            return;
        // The reason depends on how far the device got: with an identifier it was ready and
        // waiting, without one it left while it was being identified. The last field marks it as
        // gone, which settle and the handler below look at.
        const std::optional<uint32_t> id = s->identity().id;
        noteUnidentified({s->Path(), s->Usb().port,
                          id ? device::Result::Fail(QStringLiteral("waiting for the command"),
                                                  QStringLiteral("it left before the command started"))
                             : device::Result::Fail(QStringLiteral("identifying the device"), core::LeftWhileIdentified()),
                          id, true});
    });
    // The same device plugged in again is reported by its new session.
    connect(&hub_, &core::DeviceHub::deviceAccepted, this, [this](core::DeviceSession* s) {
        if (started_ || !s->identity().id)
            return;
        // Matched by identifier and not by path, as a device may come back under another path.
        // Entries of devices that are still attached but failed are kept.
        std::erase_if(unidentified_, [s](const Unidentified& u) { return u.left && u.id == s->identity().id; });
    });
    waitTimer_.setSingleShot(true);
    connect(&waitTimer_, &QTimer::timeout, this, [this] {
        // settle gives up at several places only once this is set, so it must be set before the
        // call.
        waitOver_ = true;
        settle();
    });
}

Selection::~Selection() = default;

// Returns the status that quit hands to the event loop. `startDevices` is called later, from
// within the loop.
int Selection::Exec(std::function<void()> startDevices)
{
    // Everything from here on runs on the event loop, which a signal can end.
    QTimer::singleShot(0, this, [this, startDevices] {
        // The schedule is read and checked before any device is opened, so a bad one ends the
        // command with no device touched.
        if (plan_.scheduleFromStdin)
            readStdin(startDevices);
        else
            beginDevices(startDevices);
    });
    return QCoreApplication::exec();
}

void Selection::readStdin(std::function<void()> startDevices)
{
    // Keeps settle from choosing devices until the schedule is in.
    readingStdin_ = true;
    qCDebug(lcApp, "reading the schedule from standard input");
    stdin_ = std::make_unique<StdinReader>(schedule::MaxScheduleFileSize, [this, startDevices](
                                                                               const StdinReader::Outcome& in) {
        readingStdin_ = false;
        // An interrupt may have ended the command during the read; its outcome has been reported
        // and must stay the last.
        if (finished_)
            return;
        // The bytes go through the same load as a file's: its size limit
        // (more than the limit was read, so a long input is too large),
        // encoding and lines.
        const QString name = QStringLiteral("standard input");
        // Input that is too long is let through on purpose, so that the load below refuses it in
        // the same words as a file.
        if (!in.ok && !in.tooLong) {
            report_.Outcome(FileError, QStringLiteral("cannot read %1: %2").arg(name, in.error));
            return quit(FileError);
        }
        const int status = TakeSchedule(schedule::ScheduleLoad::FromBytes(in.bytes, name), plan_, report_);
        if (status != Done)
            return quit(status);
        beginDevices(startDevices);
    });
    stdin_->Start();
}

void Selection::beginDevices(const std::function<void()>& startDevices)
{
    // The devices are started before the wait is timed. Without --wait the wait counts as over at
    // once, and the first settle that finds nothing says so.
    startDevices();
    if (o_.waitSeconds > 0)
        waitTimer_.start(o_.waitSeconds * 1000);
    else
        waitOver_ = true;
    // After the devices present at start have been reported.
    QTimer::singleShot(0, this, [this] { settle(); });
}

void Selection::quit(int status)
{
    // The first status stands. Later calls, such as from a task that ends after an interrupt,
    // change nothing.
    if (finished_)
        return;
    finished_ = true;
    QCoreApplication::exit(status);
}

void Selection::Interrupt()
{
    if (finished_ || interrupted_)
        return;
    interrupted_ = true;
    hub_.StopAll();
    // Before the start there is no task to report the end, so it is done here. Setting `started_`
    // also keeps a late idle signal from starting the command after all.
    if (!started_) {
        started_ = true;
        report_.Outcome(OperationFailed, QStringLiteral("interrupted"));
        quit(OperationFailed);
        return;
    }
    // The tasks end themselves and come back through TaskDone, which reports and quits. A second
    // interrupt is ignored.
    for (auto& t : tasks_)
        t->Interrupt();
}

void Selection::noteUnidentified(const Unidentified& u)
{
    // In the order of their paths, whichever answered (or failed) first.
    const auto at = std::lower_bound(unidentified_.begin(), unidentified_.end(), u.path,
                                     [](const Unidentified& v, const QString& p) { return v.path < p; });
    // One entry per path, and the first reason stays. The search needs the list sorted by path,
    // which inserting at `at` preserves.
    if (at != unidentified_.end() && at->path == u.path)
        return;
    unidentified_.insert(at, u);
}

Row Selection::unidentifiedRow(const Unidentified& u)
{
    return UnidentifiedRow(u.path, u.port, u.id, u.why);
}

QString Selection::unidentifiedLine(const Unidentified& u)
{
    return QStringLiteral("%1  not identified: %2%3")
        .arg(u.path, u.why.Describe(), u.port.isEmpty() ? QString() : QStringLiteral("  port ") + u.port);
}

bool Selection::noteAccessProblem()
{
    const QString node = hub_.AccessProblem();
    // The result tells list whether a node was named, so that it does not add that nothing is
    // attached.
    if (node.isEmpty())
        return false;
    report_.Error(QStringLiteral("no access to %1 - install the udev rule (see Troubleshooting in " KD718_DOCS_FOLDER "/window.md)").arg(node));
    return true;
}

// Devices that report one identifier and are not known to sit on different
// USB ports cannot be told apart after a restart: every command but info
// refuses them.
void Selection::noteTwins(const std::vector<core::DeviceSession*>& all)
{
    // Grouped by identifier; the map also puts the messages in the order of the identifiers.
    QMap<uint32_t, QStringList> paths;
    for (auto* s : all)
        if (s->identity().id && !hub_.Twin(s).isEmpty())
            paths[*s->identity().id] << s->Path();
    for (auto it = paths.cbegin(); it != paths.cend(); ++it)
        if (it.value().size() > 1)
            report_.Error(QStringLiteral("identifier %1 is reported by %2 devices (%3): they cannot be told apart, "
                                         "and commands other than info refuse them")
                              .arg(it.key())
                              .arg(it.value().size())
                              .arg(it.value().join(QStringLiteral(", "))));
}

// The devices under a message on stderr.
void Selection::listDevices(const std::vector<core::DeviceSession*>& all)
{
    for (auto* s : all)
        report_.Detail(DeviceLine(s));
    for (const Unidentified& u : unidentified_)
        report_.Detail(unidentifiedLine(u));
}

void Selection::list(const std::vector<core::DeviceSession*>& all)
{
    if (report_.Json()) {
        QJsonArray array;
        for (auto* s : all)
            array.append(DeviceJson(s));
        // Unidentified devices stand in the same array with the same keys, null where nothing is
        // known, and an "error" that gives the reason.
        for (const Unidentified& u : unidentified_)
            array.append(QJsonObject{{QStringLiteral("path"), u.path},
                                     {QStringLiteral("port"), u.port.isEmpty() ? QJsonValue() : QJsonValue(u.port)},
                                     {QStringLiteral("mode"), QJsonValue()},
                                     {QStringLiteral("version"), QJsonValue()},
                                     {QStringLiteral("id"), QJsonValue()},
                                     {QStringLiteral("error"), u.why.Describe()}});
        report_.Document(QJsonDocument(array));
    } else {
        for (auto* s : all)
            report_.Line(DeviceLine(s));
        for (const Unidentified& u : unidentified_)
            report_.Line(unidentifiedLine(u));
    }
    noteTwins(all);
    // The access problem is asked for first and in every case. "No KD718 is attached" would
    // mislead when one is there but may not be opened.
    if (!noteAccessProblem() && all.empty() && unidentified_.empty())
        report_.Error(QStringLiteral("no KD718 is attached"));
    // An empty list is still a list that worked, so the status is Done.
    quit(Done);
}

void Selection::settle()
{
    // Called from the idle signal, the wait timer and beginDevices, so it must bear being called
    // at any time. While the hub is busy it just returns; the next idle signal calls it again.
    if (finished_ || started_ || readingStdin_ || hub_.Busy())
        return;
    const std::vector<core::DeviceSession*> all = hub_.Sessions();
    // While --wait waits, a device that left may still come back.
    const bool found = !all.empty()
        || std::any_of(unidentified_.begin(), unidentified_.end(), [this](const Unidentified& u) {
               return !u.left || waitOver_;
           });
    // A command without a run function is the list. It waits for a first device if --wait asks for
    // that, then shows what is there.
    if (!command_.run) {
        if (!found && !waitOver_)
            return;
        started_ = true;
        list(all);
        return;
    }
    std::vector<core::DeviceSession*> chosen;
    std::vector<Unidentified> unknown;
    if (!o_.devices.isEmpty()) {
        QStringList missing;
        for (const QString& name : o_.devices) {
            const std::vector<core::DeviceSession*> named = devicesNamed(all, name);
            const QString port = PortNamed(name);
            const auto unknownNamed = std::find_if(unidentified_.begin(), unidentified_.end(), [&](const Unidentified& u) {
                // A named device that could not be identified is known by its path or port alone,
                // so it is looked up apart from the sessions.
                return u.path == name || (!port.isEmpty() && u.port == port);
            });
            if (named.empty() && unknownNamed == unidentified_.end())
                missing << name;
            // A device named twice, say by identifier and by port, is taken once; otherwise two
            // tasks would work on it.
            for (auto* s : named)
                if (std::find(chosen.begin(), chosen.end(), s) == chosen.end())
                    chosen.push_back(s);
            if (unknownNamed != unidentified_.end()
                && std::none_of(unknown.begin(), unknown.end(),
                                [&](const Unidentified& u) { return u.path == unknownNamed->path; }))
                unknown.push_back(*unknownNamed);
        }
        if (!missing.isEmpty()) {
            // The command starts for all the named devices or for none: while one is missing, the
            // others wait for it as long as --wait allows.
            if (!waitOver_)
                return;
            started_ = true;
            if (!unidentified_.empty()) {
                // The missing name may belong to one of these, for instance an identifier that
                // could not be read.
                report_.Error(QStringLiteral("found but not identified:"));
                for (const Unidentified& u : unidentified_)
                    report_.Detail(unidentifiedLine(u));
            }
            report_.Outcome(NoDevice, QStringLiteral("no KD718 at %1 (see 'kd718 list')")
                                          .arg(missing.join(QStringLiteral(", "))));
            quit(NoDevice);
            return;
        }
        if (!several_ && chosen.size() > 1) {
            // One identifier named, and two devices report it.
            started_ = true;
            report_.Outcome(UsageError, QStringLiteral("identifier %1 is reported by %2 devices; choose one by its port "
                                                       "or path:")
                                            .arg(o_.devices.first())
                                            .arg(chosen.size()));
            for (auto* s : chosen)
                report_.Detail(DeviceLine(s));
            quit(UsageError);
            return;
        }
    } else if (!found) {
        if (!waitOver_)
            return;
        started_ = true;
        // This text gives way below when a device is attached but may not be opened, since waiting
        // longer would not help then.
        QString message = o_.waitSeconds > 0 ? QStringLiteral("no KD718 found within %1 s").arg(o_.waitSeconds)
                                             : QStringLiteral("no KD718 found (--wait waits for one)");
        const QString node = hub_.AccessProblem();
        if (!node.isEmpty())
            message = QStringLiteral("no access to %1 - install the udev rule (see Troubleshooting in " KD718_DOCS_FOLDER "/window.md)").arg(node);
        report_.Outcome(NoDevice, message);
        quit(NoDevice);
        return;
    } else if (o_.all || all.size() + unidentified_.size() == 1) {
        // Either --all was given or there is one device, counting unidentified ones. A lone device
        // that failed goes on to start, which reports its reason.
        chosen = all;
        unknown = unidentified_;
        // A KD718 kd718 may not open is one of the devices too.
        if (const QString node = hub_.AccessProblem(); o_.all && !node.isEmpty())
            unknown.push_back({node, QString(),
                               device::Result::Fail(QStringLiteral("opening the device"),
                                                  QStringLiteral("no access - install the udev rule (see Troubleshooting in "
                                                                 KD718_DOCS_FOLDER "/window.md)")),
                               std::nullopt, false});
    } else {
        started_ = true;
        // Nothing is chosen for the user here: the command could change the wrong device.
        // Unidentified ones count too, so one good and one failed device also end here.
        report_.Outcome(UsageError,
                        QStringLiteral("%1 KD718 devices are attached; choose one with --device PATH, or use --all:")
                            .arg(all.size() + unidentified_.size()));
        listDevices(all);
        quit(UsageError);
        return;
    }
    start(chosen, unknown);
}

void Selection::start(const std::vector<core::DeviceSession*>& chosen, const std::vector<Unidentified>& unknown)
{
    // Set before any task starts, because a task may make the hub signal again, and settle must
    // not choose a second time.
    started_ = true;
    waitTimer_.stop();
    // With a single device asked for and that one unidentified, there is no task to run, and its
    // reason becomes the outcome of the command.
    if (!several_ && chosen.empty() && !unknown.empty()) {
        const Unidentified& u = unknown.front();
        report_.LogRow(unidentifiedRow(u));
        report_.Outcome(OperationFailed,
                        QStringLiteral("the KD718 at %1 was found but could not be identified: %2")
                            .arg(u.path, u.why.Describe()),
                        {{QStringLiteral("command"), o_.words.join(QLatin1Char(' '))}, {QStringLiteral("path"), u.path}});
        quit(OperationFailed);
        return;
    }
    // Kept for the progress lines and the final table, where these devices stand as failed next to
    // the tasks.
    failedUnknown_ = unknown;
    for (const Unidentified& u : failedUnknown_)
        report_.LogRow(unidentifiedRow(u));
    // All tasks exist before the first one starts. If each were started when made, one that ended
    // at once would let tryFinish see a complete list and print the table without the rest.
    for (auto* s : chosen)
        tasks_.push_back(std::make_unique<Task>(*this, hub_, s, command_, plan_));
    // Each task may end at once (a refusal); the report waits for all.
    for (auto& t : tasks_)
        t->Start();
    // With no task at all, just unidentified devices, no TaskDone would ever come, and this call
    // prints the table.
    tryFinish();
}

void Selection::drawProgress()
{
    if (!several_) {
        // Without several devices there is exactly one task here: settle refuses more, and start
        // has dealt with none.
        const Task& t = *tasks_.front();
        if (t.phase() != QLatin1String("waiting") && !t.done())
            report_.DrawOne(t.phase(), t.progress());
        return;
    }
    std::vector<ProgressLine> lines;
    for (const auto& t : tasks_)
        lines.push_back(t->line());
    // These lines never change, but the whole block is drawn anew each time and would lose them
    // otherwise.
    for (const Unidentified& u : failedUnknown_)
        lines.push_back({u.path, std::nullopt, 0, QStringLiteral("FAILED")});
    report_.DrawMany(lines);
}

void Selection::Progress(Task*)
{
    drawProgress();
}

void Selection::TaskDone(Task* task)
{
    report_.LogRow(task->row());
    drawProgress();
    // With several devices the single results wait for the common table; the rest of this method
    // serves one device.
    if (several_) {
        tryFinish();
        return;
    }
    // The detail lines, such as the differences of a diff, come before the outcome. With --json
    // they are left out to keep the output one document.
    if (task->ok() && !report_.Json())
        for (const QString& line : task->cells.lines)
            report_.Line(line);
    QJsonObject json = task->json();
    json[QStringLiteral("command")] = o_.words.join(QLatin1Char(' '));
    json[QStringLiteral("path")] = task->path();
    // Added to what the task has put together, so a failed task's JSON has the command, the path
    // and the reason at least.
    if (!task->ok())
        json[QStringLiteral("error")] = task->message();
    report_.Outcome(task->status(), task->message(), json);
    quit(task->status());
}

void Selection::tryFinish()
{
    // Called after each task and once from start, so it may run again after the last task ended;
    // `finished_` keeps the table from being printed twice.
    if (!several_ || finished_ || tasks_.size() + failedUnknown_.size() == 0)
        return;
    for (const auto& t : tasks_)
        if (!t->done())
            return;
    std::vector<Row> rows;
    for (const auto& t : tasks_)
        rows.push_back(t->row());
    // Unidentified devices come after the tasks and count as rows, so that they have their part in
    // the table and its status.
    for (const Unidentified& u : failedUnknown_)
        rows.push_back(unidentifiedRow(u));
    // The redo line names the folder of a read into one as a folder, also
    // when it names a single device.
    QStringList words = o_.words;
    // "schedule read site" becomes "schedule read site/". Without the slash, a redo for one failed
    // device would take the name as that of a file.
    if (plan_.intoFolder && !words.last().endsWith(QLatin1Char('/')))
        words.last() += QLatin1Char('/');
    // A negative value means no limit was given. A limit of 5 puts "--max-offset 5" before the
    // command's words, so a redo judges by the same limit.
    if (plan_.maxOffset >= 0)
        words = QStringList{QStringLiteral("--max-offset"), QString::number(plan_.maxOffset)} + words;
    const int status = report_.Table(rows, words, [&] {
        if (command_.tableNotes)
            command_.tableNotes(rows, plan_, report_);
    });
    // Runs once the table is out, as its lines refer to it: a diff adds the write command for the
    // devices that differ. It does not change the status.
    if (command_.afterTable)
        command_.afterTable(rows, plan_, report_);
    quit(status);
}

} // namespace cli
