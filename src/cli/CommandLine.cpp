/*
 * Carries one kd718 command line from its arguments to an exit status. Run() parses the words,
 * takes the single-instance marker, builds the HID backend and the device hub, and lets a Runner
 * check the command's input before the hub is attached. Once the hub is idle, Runner::settle()
 * picks the devices and starts a Task for each one chosen; "list" is answered there without a
 * Task. A Task gives jobs to its device's worker, goes on in their completion callbacks, and finds
 * a restarted device again by its identifier. When the last Task has ended, the Runner reports and
 * leaves the event loop, and Run() stops the workers before it closes the backend.
 */
#include "cli/CommandLine.h"
#include "BuildSettings.h"
#include "core/DeviceHub.h"
#include "core/FirmwareFile.h"
#include "core/HidBackend.h"
#include "core/Instance.h"
#include "platform/Os.h"
#include "platform/Signals.h"
#include "schedule/ScheduleFile.h"
#include "schedule/ScheduleFormat.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace cli {

namespace {

// The number --version prints; it also goes to the backend together with the name of the trace
// file.
constexpr int ProgramVersion = 3;
// How long a device may take to come back after a personality switch.
constexpr int ReturnTimeoutMs = 15000;

// This text repeats facts that the code holds elsewhere, such as the 30 seconds of a bare --wait
// in parse() and the commands that worksOnAll() admits, so a change there has to be made here as
// well.
const char* const Usage =
    "Usage: kd718 [--device DEVICE ... | --all] [--wait[=SECONDS]] [--json] [--quiet] [--record FILE] COMMAND ...\n"
    "\n"
    "Commands:\n"
    "  list                         every attached KD718: path, mode, firmware version, identifier\n"
    "  info                         the one device: mode, version, identifier\n"
    "  clock                        prints the device clock: HH:MM:SS DD/MM/20YY (W)\n"
    "  clock set [now|YYYY-MM-DDTHH:MM:SS]\n"
    "                               sets the device clock (default: now, the host's local time)\n"
    "  schedule read FILE|-         saves the schedule as .shd text (CR LF lines); - for stdout\n"
    "  schedule write FILE|-        checks a .shd file (- for stdin) and writes it into the device\n"
    "  flash FILE.cbin              bootloader if needed, program the image, start the application\n"
    "  boot | run                   switch to the bootloader / the application and wait for it\n"
    "\n"
    "Options:\n"
    "  --device DEVICE the device to use when several are attached: its path or its identifier\n"
    "                  (both from 'kd718 list'); repeated, the devices named are run as --all runs\n"
    "  --all           run flash, clock set, schedule write, boot or run on every attached KD718\n"
    "                  at once; a table (or --json array) of the results at the end, and the\n"
    "                  --device options that redo only the devices that failed\n"
    "  --wait[=S]      wait up to S seconds (default 30) for a KD718 to be attached\n"
    "  --json          print one JSON document on stdout\n"
    "  --quiet         no progress bar\n"
    "  --record FILE   write a trace of the HID layer (what the devices were sent and answered) into\n"
    "                  FILE, compressed when FILE ends in .gz; see README, Reporting a problem\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 done; 1 the device operation failed; 2 usage error; 3 no KD718 found;\n"
    "4 a file could not be read, parsed or written; 5 another KD718 program is running.\n"
    "\n"
    "Examples:\n"
    "  kd718 info\n"
    "  kd718 clock set now\n"
    "  kd718 schedule read backup.shd\n"
    "  kd718 --wait=60 flash KD718.cbin\n"
    "  kd718 --all flash KD718.cbin                 (every attached KD718)\n"
    "  kd718 --device 301 --device 304 flash KD718.cbin   (two of them, by identifier)\n"
    "  KD718_SIMULATOR=~/demo.json kd718 list      (the virtual KD718)\n";

// Filled by parse() and then kept by the Runner. A waitSeconds of 0 means that the devices
// attached at the start decide, and command holds everything from the first word that is not an
// option.
struct Options {
    QStringList devices; // --device: paths or identifiers
    bool all = false;
    int waitSeconds = 0;
    bool json = false;
    bool quiet = false;
    QString record; // --record: the trace file
    QStringList command;
};

// Messages go to stderr, so that stdout carries only results and a script can read it as it is.
void printErr(const QString& text)
{
    fprintf(stderr, "kd718: %s\n", qPrintable(text));
}

// Written by length and not as a format, so a percent sign in a path is printed unchanged. The
// flush keeps the output in order with stderr when both go to the same place and stdout is
// buffered.
void printOut(const QByteArray& bytes)
{
    fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    fflush(stdout);
}

QString idText(const core::DeviceSession* s)
{
    const auto& id = s->identity().id;
    return id ? QString::number(*id) : QStringLiteral("unread");
}

// The identifier key is present even when the identifier could not be read; it is null then. As a
// double, a 32-bit identifier keeps its exact value.
QJsonObject deviceJson(const core::DeviceSession* s)
{
    QJsonObject o;
    o[QStringLiteral("path")] = s->Path();
    o[QStringLiteral("mode")] = core::ModeName(s->mode());
    o[QStringLiteral("version")] = s->identity().version;
    if (s->identity().id)
        o[QStringLiteral("id")] = double(*s->identity().id);
    else
        o[QStringLiteral("id")] = QJsonValue();
    return o;
}

QString deviceLine(const core::DeviceSession* s)
{
    return QStringLiteral("%1  %2  version %3  id %4")
        .arg(s->Path(), core::ModeName(s->mode()))
        .arg(s->identity().version)
        .arg(idText(s));
}

// Parses the options and the command words; an error message when they do
// not make a command.
QString parse(const QStringList& args, Options& o, bool& help, bool& version)
{
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // After the first command word the rest belongs to the command, so options have to come
        // before it: "info --json" becomes a command of two words and is refused as "not a
        // command: info --json".
        if (!o.command.isEmpty()) {
            o.command << a;
            continue;
        }
        // The loop goes on after --help or --version, and a wrong option behind it still returns
        // an error. Run() looks at these two flags before the error, so "--help --bogus" prints
        // the help, while "--bogus --help" stops at the first word.
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            help = true;
        } else if (a == QLatin1String("--version")) {
            version = true;
        } else if (a == QLatin1String("--all")) {
            o.all = true;
        } else if (a == QLatin1String("--json")) {
            o.json = true;
        } else if (a == QLatin1String("--quiet") || a == QLatin1String("-q")) {
            o.quiet = true;
        } else if (a == QLatin1String("--wait")) {
            // The number can only be joined with an equals sign. In "--wait 60 info" the 60 is
            // already the first command word, and the line is refused.
            o.waitSeconds = 30;
        } else if (a.startsWith(QLatin1String("--wait="))) {
            bool ok = false;
            // mid(7) skips the seven characters of "--wait=". An empty or non-numeric rest leaves
            // ok false; 0 is accepted and means no waiting.
            o.waitSeconds = a.mid(7).toInt(&ok);
            if (!ok || o.waitSeconds < 0)
                return QStringLiteral("--wait needs a number of seconds");
        } else if (a == QLatin1String("--device")) {
            // The following argument is taken whatever it begins with, and ++i keeps the loop from
            // reading it a second time as an option or a command.
            if (i + 1 >= args.size())
                return QStringLiteral("--device needs a path");
            o.devices << args[++i];
        } else if (a == QLatin1String("--record")) {
            if (i + 1 >= args.size())
                return QStringLiteral("--record needs a file");
            o.record = args[++i];
        } else if (a.startsWith(QLatin1String("--record="))) {
            o.record = a.mid(9);
            if (o.record.isEmpty())
                return QStringLiteral("--record needs a file");
        } else if (a.startsWith(QLatin1String("--device="))) {
            o.devices << a.mid(9);
        } else if (a.startsWith(QLatin1Char('-')) && a != QLatin1String("-")) {
            return QStringLiteral("unknown option %1").arg(a);
        } else {
            o.command << a;
        }
    }
    // Neither of these needs a command, so the checks below would refuse them wrongly.
    if (help || version)
        return {};
    const QStringList& c = o.command;
    if (c.isEmpty())
        return QStringLiteral("no command given");
    const QString& w = c[0];
    // The limits count the command word itself: "flash FILE" has 2 words and "schedule read FILE"
    // has 3.
    auto count = [&](int min, int max) { return c.size() >= min && c.size() <= max; };
    if ((w == QLatin1String("list") || w == QLatin1String("info") || w == QLatin1String("boot")
         || w == QLatin1String("run")) && count(1, 1))
        return {};
    // Admits "clock", "clock set" and "clock set TIME". The time itself is checked later, in
    // Runner::Prepare().
    if (w == QLatin1String("clock") && count(1, 3) && (c.size() == 1 || c[1] == QLatin1String("set")))
        return {};
    if (w == QLatin1String("schedule") && count(3, 3)
        && (c[1] == QLatin1String("read") || c[1] == QLatin1String("write")))
        return {};
    if (w == QLatin1String("flash") && count(2, 2))
        return {};
    return QStringLiteral("not a command: %1").arg(c.join(QLatin1Char(' ')));
}

// Commands that --all runs on every device.
bool worksOnAll(const QStringList& c)
{
    // A clock command of two or more words is "clock set", because parse() lets no other second
    // word through. The caller must have ruled out an empty command, as c[0] is read without a
    // check.
    const QString& w = c[0];
    return w == QLatin1String("flash") || w == QLatin1String("boot") || w == QLatin1String("run")
        || (w == QLatin1String("clock") && c.size() >= 2)
        || (w == QLatin1String("schedule") && c.value(1) == QLatin1String("write"));
}

// Task and Runner call each other, so the Task methods that use the Runner are defined after both
// classes.
class Runner;

// One device's part of a command: the operation on its worker, and the
// device followed by its identifier across a personality switch.
class Task : public QObject {
public:
    // The path and the identifier are copied here, since messages and the final report need them
    // whatever becomes of the session. The clock starts now too, so the reported seconds include
    // the restarts of the device.
    Task(Runner& runner, core::DeviceHub& hub, core::DeviceSession* session)
        : runner_(runner), hub_(hub), session_(session), path_(session->Path()), id_(session->identity().id)
    {
        clock_.start();
        followTimer_.setSingleShot(true);
        // follow_ is emptied before the task fails, so a device that comes back after the time
        // limit is no longer taken by Offer().
        connect(&followTimer_, &QTimer::timeout, this, [this] {
            follow_ = nullptr;
            fail(core::Result::Fail(QStringLiteral("waiting for the device"),
                                    QStringLiteral("it did not come back within %1 s").arg(ReturnTimeoutMs / 1000)));
        });
    }

    // Called once, when the Runner has all its tasks in the list: a task can end inside this call,
    // and TaskDone() then looks at all the others.
    void Start(const QStringList& command);
    // An identified arrival: true when it is this task's device coming back.
    bool Offer(core::DeviceSession* session);

    QString path() const { return path_; }
    std::optional<uint32_t> id() const { return id_; }
    bool done() const { return done_; }
    bool ok() const { return ok_; }
    int status() const { return status_; }
    QString message() const { return message_; }
    QJsonObject json() const { return json_; }
    double seconds() const { return seconds_; }
    int progress() const { return progress_; }
    QString phase() const { return phase_; }
    bool following() const { return bool(follow_); }
    // Ctrl+C: a task waiting for its device ends now; one whose operation
    // runs ends when the operation stops.
    void Interrupt();

    // The Runner sets these between the construction and Start(). They are copies, so no task
    // depends on what another does with its own.
    core::FirmwareImage image;
    core::ScheduleTable table{};
    QDateTime when;

    void fail(const core::Result& result, int status = OperationFailed);

private:
    void succeed(const QString& text, QJsonObject json = {});
    void finish();
    bool needMode(core::Mode mode);
    // A device restarts with a new path: only its identifier finds it again.
    bool canFollow();
    void run(core::DeviceSession::Job job, core::DeviceSession::Done done);
    core::Progress progressTo(const QString& phase);
    void switchAndFollow(core::Mode target, std::function<void(core::DeviceSession*)> then);
    void program();

    Runner& runner_;
    core::DeviceHub& hub_;
    // Replaced by the new session when the device comes back from a switch; path_ changes with it.
    core::DeviceSession* session_;
    QString path_;
    std::optional<uint32_t> id_;
    QStringList command_;
    QElapsedTimer clock_;
    QTimer followTimer_;
    // What to do when the device is back. It is set only while the task waits for a return;
    // Offer(), the time limit and Interrupt() each empty it before they go on.
    std::function<void(core::DeviceSession*)> follow_;
    core::Mode followMode_ = core::Mode::None;
    bool done_ = false;
    bool ok_ = false;
    int status_ = Done;
    QString message_;
    QJsonObject json_;
    double seconds_ = 0;
    int progress_ = 0;
    // "waiting" is more than a caption: drawProgress() draws no bar for a single device while it
    // stands, so commands that set no phase, such as "info" or reading the clock, show none.
    QString phase_ = QStringLiteral("waiting");
};

// One command line on the core: waits for the devices, picks one (or takes
// all of them with --all), runs the command on each device's worker and
// reports. The main thread only runs the event loop; no wait spins it.
class Runner : public QObject {
public:
    Runner(core::DeviceHub& hub, Options options) : hub_(hub), o_(std::move(options))
    {
        // The bar is drawn on stderr, so that stream has to be a terminal; stdout may be
        // redirected meanwhile.
        terminal_ = !o_.quiet && !o_.json && isatty(fileno(stderr));
        // Decided by the options and not by the number of devices found: --all with one device
        // attached still ends in the table.
        several_ = o_.all || o_.devices.size() > 1;
        connect(&hub_, &core::DeviceHub::idle, this, [this] { settle(); });
        connect(&hub_, &core::DeviceHub::deviceAccepted, this, [this](core::DeviceSession* s) {
            // An arrival is offered to the tasks in turn until one recognises its own device.
            // Before the tasks exist the loop does nothing, and settle() picks up the devices once
            // the hub is idle.
            for (auto& t : tasks_)
                if (t->Offer(s))
                    return;
        });
        waitTimer_.setSingleShot(true);
        connect(&waitTimer_, &QTimer::timeout, this, [this] {
            // No signal of the hub need follow the end of the wait, so settle() is called here to
            // decide with what is attached by now.
            waitOver_ = true;
            settle();
        });
    }

    // Checks what the command needs before any device is touched.
    int Prepare()
    {
        const QStringList& c = o_.command;
        if (c[0] == QLatin1String("flash")) {
            // Loading and checking form one result, so an unreadable file and an unsuitable one
            // both end here with FileError while no device has been contacted.
            const core::Result usable = core::CheckImageForProgramming(c[1], core::LoadFirmwareImage(c[1], image_));
            if (!usable)
                return fileError(usable.Describe());
        } else if (c[0] == QLatin1String("clock") && c.size() == 3 && c[2] != QLatin1String("now")) {
            // For "clock set" and "clock set now" when_ stays invalid. Task::Start() reads an
            // invalid time as the order to take the host's time at the moment of setting.
            when_ = QDateTime::fromString(c[2], Qt::ISODate);
            if (!when_.isValid()) {
                printErr(QStringLiteral("not a date and time: %1 (use YYYY-MM-DDTHH:MM:SS)").arg(c[2]));
                return UsageError;
            }
        } else if (c[0] == QLatin1String("schedule") && c[1] == QLatin1String("write")) {
            const int status = readScheduleFile(c[2]);
            if (status != Done)
                return status;
        }
        // The year is checked for "now" as well, because a host whose own clock is wrong could
        // otherwise send a year that the device cannot hold.
        if (c[0] == QLatin1String("clock") && c.size() >= 2) {
            const QDateTime t = when_.isValid() ? when_ : QDateTime::currentDateTime();
            if (!schedule::ClockYearSupported(t.date().year())) {
                printErr(QStringLiteral("the device clock holds the years %1 to %2 only, not %3")
                             .arg(schedule::FirstClockYear).arg(schedule::LastClockYear).arg(t.date().year()));
                return UsageError;
            }
        }
        return Done;
    }

    int Exec()
    {
        // Without --wait the wait counts as over from the start, so the first settle() with an
        // idle hub gives a final answer.
        if (o_.waitSeconds > 0)
            waitTimer_.start(o_.waitSeconds * 1000);
        else
            waitOver_ = true;
        // After the devices present at start have been reported.
        QTimer::singleShot(0, this, [this] { settle(); });
        // Returns the status that quit() hands to the event loop.
        return QCoreApplication::exec();
    }

    // Progress and ends of the tasks.
    void Progress(Task*) { drawProgress(); }
    // Reached once per task, since fail() and succeed() do nothing after the first end. A single
    // device prints its result here and its status becomes the program's; with several devices the
    // last one to end starts the report.
    void TaskDone(Task* task)
    {
        drawProgress();
        if (!several_) {
            endProgressBlock();
            if (task->ok()) {
                if (o_.json) {
                    // The common keys are set after the task's own, so they win where a name
                    // occurs twice, as "path" does for "info".
                    QJsonObject json = task->json();
                    json[QStringLiteral("command")] = o_.command.join(QLatin1Char(' '));
                    json[QStringLiteral("result")] = QStringLiteral("ok");
                    json[QStringLiteral("path")] = task->path();
                    printOut(QJsonDocument(json).toJson(QJsonDocument::Compact) + '\n');
                } else if (!task->message().isEmpty()) {
                    printOut(task->message().toUtf8() + '\n');
                }
            } else {
                // With --json a failure is told twice: as a document on stdout, so that a script
                // gets one in this case too, and as text on stderr.
                if (o_.json)
                    printOut(QJsonDocument(QJsonObject{{QStringLiteral("command"), o_.command.join(QLatin1Char(' '))},
                                                       {QStringLiteral("path"), task->path()},
                                                       {QStringLiteral("result"), QStringLiteral("failed")},
                                                       {QStringLiteral("error"), task->message()}})
                                 .toJson(QJsonDocument::Compact) + '\n');
                printErr(task->message());
            }
            quit(task->status());
            return;
        }
        // Until the last task has ended, those that ended earlier only show in the progress lines.
        for (const auto& t : tasks_)
            if (!t->done())
                return;
        endProgressBlock();
        report();
    }

    // Ctrl+C or SIGTERM: no further transaction starts on any device (a
    // completed programming run still sends its device back to its
    // application), every task ends and is reported, and the marker goes.
    void Interrupt()
    {
        if (finished_ || interrupted_)
            return;
        // Set before the workers are stopped, so that a switch or a programming run that still
        // ends well finds it in its callback and does not begin to wait for the device.
        interrupted_ = true;
        hub_.StopAll();
        // No task exists yet that could report the interruption. Setting started_ also keeps a
        // later settle() from choosing devices.
        if (!started_) {
            started_ = true;
            printErr(QStringLiteral("interrupted"));
            quit(OperationFailed);
            return;
        }
        for (auto& t : tasks_)
            t->Interrupt();
    }
    bool interrupted() const { return interrupted_; }

    const Options& options() const { return o_; }
    bool terminal() const { return terminal_; }
    // Another attached device with the same identifier (following by
    // identifier could not tell them apart).
    QString Twin(const core::DeviceSession* session) const
    {
        // Identifiers that could not be read are no match. Without this check two unset optionals
        // would compare equal, and all devices with an unread identifier would pass for twins.
        if (!session->identity().id)
            return {};
        for (auto* other : hub_.Sessions())
            if (other != session && other->identity().id == session->identity().id)
                return other->Path();
        return {};
    }

private:
    int fileError(const QString& text)
    {
        printErr(text);
        return FileError;
    }

    void quit(int status)
    {
        // The first status stands; a later call cannot turn a failure into a success or the
        // reverse.
        if (finished_)
            return;
        finished_ = true;
        QCoreApplication::exit(status);
    }

    int readScheduleFile(const QString& name)
    {
        QByteArray bytes;
        if (name == QLatin1String("-")) {
            QFile in;
            if (!in.open(stdin, QIODevice::ReadOnly))
                return fileError(QStringLiteral("standard input cannot be read"));
            // Takes at most 1048576 bytes (1 << 20), so an input that never ends cannot fill the
            // memory.
            bytes = in.read(1 << 20);
        } else {
            QString error;
            const std::optional<QByteArray> read = schedule::ReadScheduleFile(name, error);
            if (!read)
                return fileError(QStringLiteral("%1: %2").arg(name, error));
            bytes = *read;
        }
        // The kept lines and their numbers run in parallel: an index into one is valid in the
        // other, which lets an error name the line as the user sees it in the file.
        const schedule::KeptLines kept_ = schedule::DropEmptyAndComments(schedule::SplitLines(bytes));
        const QStringList& kept = kept_.lines;
        const QList<int>& numbers = kept_.numbers; // the file's own line numbers, for the messages
        const int dropped = kept_.dropped;
        // Only lines that survived the filter count, so a file with many comments may be longer
        // than the device's limit.
        if (kept.size() > schedule::MaxScheduleLines)
            return fileError(QStringLiteral("%1 has %2 schedule lines; the device holds %3")
                                 .arg(name).arg(kept.size()).arg(schedule::MaxScheduleLines));
        if (dropped > 0 && !o_.quiet)
            printErr(QStringLiteral("%1 empty or comment line(s) skipped").arg(dropped));
        // Parsing starts from an empty table, so a file with fewer lines than the device holds
        // still gives a whole table to write.
        table_ = core::EmptyScheduleTable();
        const int bad = schedule::ParseScheduleLines(kept, table_.data());
        // The result is the index of a line that did not parse, so 0 is a failure as well and a
        // negative value means success. The quoted line is cut to 60 characters.
        if (bad >= 0)
            return fileError(QStringLiteral("%1, line %2: not a schedule line: %3")
                                 .arg(name).arg(numbers[bad]).arg(kept[bad].left(60)));
        return Done;
    }

    // Tells whether a message was printed, so that settle() can leave out its general "no KD718
    // found" when this more exact reason is known.
    bool noteAccessProblem()
    {
        const QString node = hub_.AccessProblem();
        if (node.isEmpty())
            return false;
        printErr(QStringLiteral("no access to %1 - install the udev rule (see README, Troubleshooting)").arg(node));
        return true;
    }

    // A device named by --device: its path, or its identifier (decimal).
    static std::vector<core::DeviceSession*> devicesNamed(const std::vector<core::DeviceSession*>& all,
                                                          const QString& name)
    {
        // toUInt() gives 0 for a text that is no number. The flag keeps a path from matching a
        // device whose identifier is 0.
        bool isNumber = false;
        const uint id = name.toUInt(&isNumber);
        std::vector<core::DeviceSession*> named;
        for (auto* s : all)
            if (s->Path() == name || (isNumber && s->identity().id == id))
                named.push_back(s);
        return named;
    }

    // Devices that report one identifier cannot be told apart after a
    // restart: every command but info refuses them.
    static void noteTwins(const std::vector<core::DeviceSession*>& all)
    {
        // Devices with an unread identifier are left out, and the map's order gives the messages
        // by rising identifier.
        QMap<uint32_t, QStringList> paths;
        for (auto* s : all)
            if (s->identity().id)
                paths[*s->identity().id] << s->Path();
        for (auto it = paths.cbegin(); it != paths.cend(); ++it)
            if (it.value().size() > 1)
                printErr(QStringLiteral("identifier %1 is reported by %2 devices (%3): they cannot be told apart, "
                                        "and commands other than info refuse them")
                             .arg(it.key()).arg(it.value().size()).arg(it.value().join(QStringLiteral(", "))));
    }

    // The one place where devices are chosen. It is called when the hub becomes idle, when the
    // wait ends and once from Exec(), and returns without effect while the hub is busy or
    // something is still awaited. After started_ is set, further calls do nothing, so the command
    // cannot start twice.
    void settle()
    {
        if (finished_ || started_ || hub_.Busy())
            return;
        const std::vector<core::DeviceSession*> all = hub_.Sessions();
        const QString& word = o_.command[0];
        if (word == QLatin1String("list")) {
            // An empty list is a valid answer once the wait is over: with --json it is an empty
            // array, else no line at all, and the status is Done in both cases.
            if (all.empty() && !waitOver_)
                return;
            started_ = true;
            if (o_.json) {
                QJsonArray array;
                for (auto* s : all)
                    array.append(deviceJson(s));
                printOut(QJsonDocument(array).toJson(QJsonDocument::Compact) + '\n');
            } else {
                for (auto* s : all)
                    printOut(deviceLine(s).toUtf8() + '\n');
            }
            // These notes go to stderr and leave the list on stdout as it is.
            noteTwins(all);
            noteAccessProblem();
            quit(Done);
            return;
        }
        std::vector<core::DeviceSession*> chosen;
        if (!o_.devices.isEmpty()) {
            QStringList missing;
            for (const QString& name : o_.devices) {
                const std::vector<core::DeviceSession*> named = devicesNamed(all, name);
                if (named.empty())
                    missing << name;
                // A device named both by its path and by its identifier is taken once; otherwise
                // two tasks would compete for the same session.
                for (auto* s : named)
                    if (std::find(chosen.begin(), chosen.end(), s) == chosen.end())
                        chosen.push_back(s);
            }
            // All the names have to be found before anything starts. When one is still missing at
            // the end of the wait, the devices that were found are left alone too.
            if (!missing.isEmpty()) {
                if (!waitOver_)
                    return;
                started_ = true;
                printErr(QStringLiteral("no KD718 at %1 (see 'kd718 list')").arg(missing.join(QStringLiteral(", "))));
                quit(NoDevice);
                return;
            }
            // With several names this check is passed over, and devices sharing an identifier are
            // refused one by one in Task::Start().
            if (!several_ && chosen.size() > 1) {
                // One identifier named, and two devices report it.
                started_ = true;
                printErr(QStringLiteral("identifier %1 is reported by %2 devices; choose one by its path:")
                             .arg(o_.devices.first()).arg(chosen.size()));
                for (auto* s : chosen)
                    fprintf(stderr, "  %s\n", qPrintable(deviceLine(s)));
                quit(UsageError);
                return;
            }
        } else if (all.empty()) {
            if (!waitOver_)
                return;
            started_ = true;
            if (!noteAccessProblem())
                printErr(o_.waitSeconds > 0 ? QStringLiteral("no KD718 found within %1 s").arg(o_.waitSeconds)
                                            : QStringLiteral("no KD718 found (--wait waits for one)"));
            quit(NoDevice);
            return;
        } else if (o_.all) {
            // Takes the devices present now. With --wait this is the first idle moment with at
            // least one device attached; it does not wait for more to come.
            chosen = all;
        } else if (all.size() == 1) {
            chosen = all;
        } else {
            // Choosing one of several unasked could change the wrong device, so the command stops
            // and lists them.
            started_ = true;
            printErr(QStringLiteral("%1 KD718 devices are attached; choose one with --device PATH, or use --all:")
                         .arg(all.size()));
            for (auto* s : all)
                fprintf(stderr, "  %s\n", qPrintable(deviceLine(s)));
            quit(UsageError);
            return;
        }
        started_ = true;
        waitTimer_.stop();
        // All tasks are created before the first is started. A task may end inside Start(), and
        // with a list still growing TaskDone() would take it for the last one and report too
        // early.
        for (auto* s : chosen) {
            auto task = std::make_unique<Task>(*this, hub_, s);
            task->image = image_;
            task->table = table_;
            task->when = when_;
            tasks_.push_back(std::move(task));
        }
        for (auto& t : tasks_)
            t->Start(o_.command);
    }

    void drawProgress()
    {
        if (!terminal_)
            return;
        if (!several_) {
            // Only tasks cause a drawing, so the list has a first element here.
            const Task& t = *tasks_.front();
            if (t.phase() == QLatin1String("waiting") || t.done())
                return;
            // The bar is 40 characters wide and the division drops the rest: 55 percent gives 55 *
            // 40 / 100 = 22 marks and 18 dashes.
            const int filled = t.progress() * 40 / 100;
            fprintf(stderr, "\r%-10s [%s%s] %3d%%", qPrintable(t.phase()), QByteArray(filled, '#').constData(),
                    QByteArray(40 - filled, '-').constData(), t.progress());
            fflush(stderr);
            drawn_ = 1;
            return;
        }
        // One line per device, redrawn in place.
        if (drawn_ > 0)
            fprintf(stderr, "\033[%dA", drawn_);
        // The cursor has gone back up by the number of lines drawn before. Each line is cleared
        // with \033[K, so that a shorter state leaves nothing of a longer one behind, and ends
        // with a newline, which puts the cursor below the block again.
        for (const auto& t : tasks_) {
            const int filled = t->progress() * 30 / 100;
            const QString state = t->done() ? (t->ok() ? QStringLiteral("done") : QStringLiteral("FAILED"))
                                            : t->phase();
            fprintf(stderr, "\r\033[K%-20s %-10s [%s%s] %3d%% %s\n", qPrintable(t->path()),
                    t->id() ? qPrintable(QString::number(*t->id())) : "?", QByteArray(filled, '#').constData(),
                    QByteArray(30 - filled, '-').constData(), t->progress(), qPrintable(state));
        }
        fflush(stderr);
        // The next drawing goes up by this number, so it has to equal the lines just printed.
        drawn_ = int(tasks_.size());
    }

    void endProgressBlock()
    {
        // The single bar stays on its line without a newline and needs one before other text; the
        // block for several devices already ends with one.
        if (drawn_ > 0 && !several_)
            fputc('\n', stderr);
        drawn_ = 0;
    }

    void report()
    {
        int failed = 0;
        for (const auto& t : tasks_)
            failed += !t->ok();
        if (o_.json) {
            QJsonArray array;
            for (const auto& t : tasks_) {
                // The seconds are rounded to one decimal: 12.34 becomes qRound(123.4) / 10.0,
                // which is 12.3.
                QJsonObject o{{QStringLiteral("path"), t->path()},
                              {QStringLiteral("result"), t->ok() ? QStringLiteral("ok") : QStringLiteral("failed")},
                              {QStringLiteral("seconds"), qRound(t->seconds() * 10) / 10.0}};
                o[QStringLiteral("id")] = t->id() ? QJsonValue(double(*t->id())) : QJsonValue();
                if (!t->ok())
                    o[QStringLiteral("error")] = t->message();
                array.append(o);
            }
            printOut(QJsonDocument(array).toJson(QJsonDocument::Compact) + '\n');
        } else {
            // Tested on stdout, where the table goes, so a table redirected into a file holds no
            // escape codes.
            const bool colour = isatty(fileno(stdout));
            printOut(QStringLiteral("%1  %2  %3  %4\n")
                         .arg(QStringLiteral("PATH"), -24)
                         .arg(QStringLiteral("IDENTIFIER"), -11)
                         .arg(QStringLiteral("RESULT"), -7)
                         .arg(QStringLiteral("SECONDS"))
                         .toUtf8());
            for (const auto& t : tasks_) {
                const QString result = t->ok() ? QStringLiteral("ok") : QStringLiteral("FAILED");
                // A negative width pads on the right, a positive one on the left. A longer path is
                // not cut and moves the rest of its row.
                QString line = QStringLiteral("%1  %2  %3  %4")
                                   .arg(t->path(), -24)
                                   .arg(t->id() ? QString::number(*t->id()) : QStringLiteral("unread"), -11)
                                   .arg(result, -7)
                                   .arg(t->seconds(), 7, 'f', 1);
                if (!t->ok())
                    line += QStringLiteral("  ") + t->message();
                // The colour is put around the finished row; inside the fields its codes would
                // count as characters and spoil the columns.
                if (colour)
                    line = (t->ok() ? QStringLiteral("\033[32m") : QStringLiteral("\033[31m")) + line
                        + QStringLiteral("\033[0m");
                printOut(line.toUtf8() + '\n');
            }
        }
        if (failed > 0) {
            printErr(QStringLiteral("%1 of %2 devices failed").arg(failed).arg(tasks_.size()));
            printErr(QStringLiteral("redo only those: ") + redoCommand());
        }
        // With several devices the status says only whether all succeeded; the reasons stand in
        // the rows.
        quit(failed == 0 ? Done : OperationFailed);
    }

    // The command line that runs the command again on the failed devices:
    // each named by its identifier (it survives a replug), or by its path
    // when the identifier is unknown.
    QString redoCommand() const
    {
        QStringList words{QStringLiteral("kd718")};
        for (const auto& t : tasks_) {
            if (t->ok())
                continue;
            const QString name = t->id() ? QString::number(*t->id()) : t->path();
            // An identifier shared by two failed devices is named only once.
            if (!words.contains(name))
                words << QStringLiteral("--device") << name;
        }
        words << o_.command;
        // A word with characters outside the plain set is put in single quotes for the shell, and
        // a quote inside it is closed, escaped and opened again: it's.cbin becomes 'it'\''s.cbin'.
        // An empty word does not match the pattern either and becomes ''.
        for (QString& w : words) {
            static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./:=,+@%-]+$"));
            if (!plain.match(w).hasMatch())
                w = QLatin1Char('\'') + w.replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
        }
        return words.join(QLatin1Char(' '));
    }

    core::DeviceHub& hub_;
    Options o_;
    // Prepare() fills the image, the table and the time once; settle() copies them into each task.
    core::FirmwareImage image_;
    core::ScheduleTable table_{};
    QDateTime when_;
    QTimer waitTimer_;
    // True when settle() may no longer put off its answer: the wait has run out, or none was asked
    // for.
    bool waitOver_ = false;
    // Set as soon as settle() has come to a decision, even if that is an error, or when an
    // interruption comes first.
    bool started_ = false;
    bool finished_ = false;
    bool terminal_ = false;
    bool several_ = false; // --all, or more than one --device
    bool interrupted_ = false;
    // The number of progress lines now on the terminal, 0 when there is nothing to redraw or to
    // end.
    int drawn_ = 0;
    // Held through pointers, because callbacks keep the address of their task and it must not move
    // when the vector grows.
    std::vector<std::unique_ptr<Task>> tasks_;
};

void Task::Start(const QStringList& c)
{
    command_ = c;
    const QString& word = c[0];
    // A twin cannot be told apart after a switch.
    const QString twin = runner_.Twin(session_);
    // "info" is let through since it only shows what is already known and needs no restart. A twin
    // is found only for a session with an identifier, so *id_ has a value here.
    if (!twin.isEmpty() && word != QLatin1String("info")) {
        fail(core::Result::Fail(QStringLiteral("checking the device"),
                                QStringLiteral("identifier %1 is also reported by %2; not used").arg(*id_).arg(twin)));
        return;
    }
    if (word == QLatin1String("info")) {
        succeed(deviceLine(session_), deviceJson(session_));
    } else if (word == QLatin1String("clock") && c.size() == 1) {
        if (!needMode(core::Mode::Application))
            return;
        // The worker fills the reading and the callback uses it later. Both share ownership, so it
        // outlives this call and lasts as long as either needs it.
        auto reading = std::make_shared<schedule::ClockReading>();
        run([reading](device::Transport& link) { return core::ReadClock(link, *reading); },
            [this, reading](const core::Result& r) {
                if (!r)
                    return fail(r);
                succeed(reading->text, {{QStringLiteral("clock"), reading->text}});
            });
    } else if (word == QLatin1String("clock")) {
        if (!needMode(core::Mode::Application))
            return;
        // The time is fixed once, so the message names exactly the value that was given to the
        // job.
        const QDateTime t = when.isValid() ? when : QDateTime::currentDateTime();
        phase_ = QStringLiteral("clock");
        run([t](device::Transport& link) { return core::SetClock(link, t); }, [this, t](const core::Result& r) {
            if (!r)
                return fail(r);
            const QString text = t.toString(Qt::ISODate);
            succeed(QStringLiteral("clock set to %1").arg(text), {{QStringLiteral("clock"), text}});
        });
    } else if (word == QLatin1String("schedule") && c[1] == QLatin1String("read")) {
        if (!needMode(core::Mode::Application))
            return;
        auto read = std::make_shared<core::ScheduleTable>();
        // Called before run(), so the phase and a progress of 0 are in place when the job begins
        // to report.
        const core::Progress progress = progressTo(QStringLiteral("reading"));
        run([read, progress](device::Transport& link) { return core::ReadSchedule(link, *read, progress); },
            [this, read, file = c[2]](const core::Result& r) {
                if (!r)
                    return fail(r);
                const QStringList lines = schedule::FormatScheduleTable(read->data());
                // For "-" the schedule itself is the output. The empty message keeps TaskDone()
                // from adding a line of text behind it.
                if (file == QLatin1String("-")) {
                    QByteArray text;
                    for (const QString& line : lines)
                        text += line.toLatin1() + "\r\n";
                    printOut(text);
                    return succeed(QString());
                }
                QString error;
                // The file is written only after the whole schedule has been read, so a failed
                // read does not touch an existing file. A failed save ends with FileError, since
                // the device did its part.
                if (!schedule::SaveScheduleFile(file, lines, error)) {
                    core::Failure f;
                    f.step = QStringLiteral("saving the schedule to");
                    f.file = file;
                    f.reason = error;
                    return fail(core::Result::Fail(f), FileError);
                }
                succeed(QStringLiteral("%1 schedule entries saved to %2").arg(lines.size()).arg(file),
                        {{QStringLiteral("entries"), int(lines.size())}, {QStringLiteral("file"), file}});
            });
    } else if (word == QLatin1String("schedule")) {
        if (!needMode(core::Mode::Application))
            return;
        // The job gets a table of its own, so the worker does not read a member of the task.
        auto written = std::make_shared<core::ScheduleTable>(table);
        const core::Progress progress = progressTo(QStringLiteral("writing"));
        run([written, progress](device::Transport& link) { return core::WriteSchedule(link, *written, progress); },
            [this](const core::Result& r) {
                if (!r)
                    return fail(r);
                succeed(QStringLiteral("schedule written"));
            });
    } else if (word == QLatin1String("boot") || word == QLatin1String("run")) {
        const core::Mode target = word == QLatin1String("boot") ? core::Mode::Bootloader : core::Mode::Application;
        // Nothing to do counts as success. This comes before the check of the identifier, so a
        // device whose identifier is unread passes too if it is already in the right mode.
        if (session_->mode() == target)
            return succeed(QStringLiteral("already in its %1").arg(core::ModeName(target)),
                           {{QStringLiteral("mode"), core::ModeName(target)}});
        switchAndFollow(target, [this, target](core::DeviceSession* back) {
            succeed(QStringLiteral("%1 now runs its %2").arg(back->Path(), core::ModeName(target)),
                    {{QStringLiteral("mode"), core::ModeName(target)}});
        });
    } else if (word == QLatin1String("flash")) {
        // Checked first even for a device already in its bootloader, because programming ends with
        // a restart after which the device must be recognised again.
        if (!canFollow())
            return;
        if (session_->mode() == core::Mode::Bootloader)
            return program();
        // A device in neither of the two modes ends here with a message.
        if (!needMode(core::Mode::Application))
            return;
        // Offer() has set session_ to the returned device before this is called, so program()
        // works on the bootloader's session.
        switchAndFollow(core::Mode::Bootloader, [this](core::DeviceSession*) { program(); });
    }
}

bool Task::Offer(core::DeviceSession* session)
{
    // Only by its identifier, read again after it arrived: never "the next
    // KD718 that appears".
    if (!follow_ || done_ || session->mode() != followMode_ || !id_ || session->identity().id != id_)
        return false;
    followTimer_.stop();
    // Asked again although Start() did so, because a second device with the same identifier may
    // have been plugged in during the wait. The arrival counts as handled in that case too, so the
    // answer is true.
    const QString twin = runner_.Twin(session);
    if (!twin.isEmpty()) {
        follow_ = nullptr;
        fail(core::Result::Fail(QStringLiteral("waiting for the device"),
                                QStringLiteral("identifier %1 came back at both %2 and %3; not used")
                                    .arg(*id_).arg(session->Path(), twin)));
        return true;
    }
    session_ = session;
    path_ = session->Path();
    // The callback is taken out and the member emptied before the call, so the task no longer
    // counts as waiting while it runs. A moved-from std::function has no defined content, hence
    // the explicit nullptr.
    auto then = std::move(follow_);
    follow_ = nullptr;
    then(session);
    return true;
}

void Task::Interrupt()
{
    // Without a pending follow the task has ended or has a job with the worker, and that job's
    // callback will end it.
    if (!follow_)
        return;
    followTimer_.stop();
    follow_ = nullptr;
    fail(core::Result::Fail(QStringLiteral("waiting for the device"), QStringLiteral("interrupted")));
}

void Task::finish()
{
    // Set before the Runner is told, because TaskDone() asks every task, this one included,
    // whether it is done.
    done_ = true;
    seconds_ = double(clock_.elapsed()) / 1000.0;
    runner_.TaskDone(this);
}

void Task::fail(const core::Result& result, int status)
{
    // The first end counts. A callback that comes after a time limit or an interruption changes
    // nothing.
    if (done_)
        return;
    ok_ = false;
    status_ = status;
    message_ = result.Describe();
    finish();
}

void Task::succeed(const QString& text, QJsonObject json)
{
    if (done_)
        return;
    ok_ = true;
    status_ = Done;
    message_ = text;
    json_ = std::move(json);
    // Commands that report no progress would otherwise show an empty bar next to "done".
    progress_ = 100;
    finish();
}

// On a wrong mode this has already ended the task, so a caller that gets false has to return at
// once.
bool Task::needMode(core::Mode mode)
{
    if (session_->mode() == mode)
        return true;
    fail(core::Result::Fail(QStringLiteral("checking the device"),
                            QStringLiteral("the KD718 at %1 runs its %2, this needs its %3%4")
                                .arg(session_->Path(), core::ModeName(session_->mode()), core::ModeName(mode),
                                     mode == core::Mode::Application ? QStringLiteral(" ('kd718 run' starts it)")
                                                                     : QString())));
    return false;
}

// The job runs on the device's worker and must keep to what it captured; the task's members are
// changed in the done callback or in calls sent through Post(). When the hub does not accept the
// job, the task fails here and does not wait for a callback.
void Task::run(core::DeviceSession::Job job, core::DeviceSession::Done done)
{
    if (!hub_.Run(session_, std::move(job), std::move(done)))
        fail(core::Result::Fail(QStringLiteral("starting the operation"), QStringLiteral("the device is busy")));
}

core::Progress Task::progressTo(const QString& phase)
{
    phase_ = phase;
    progress_ = 0;
    // The session is captured now, because session_ may point to another one after a restart. The
    // returned function runs on the worker and posts the position; an unchanged one is dropped to
    // save a redraw.
    core::DeviceSession* s = session_;
    return [this, s](int position) {
        s->Post([this, position] {
            if (position == progress_)
                return;
            progress_ = position;
            runner_.Progress(this);
        });
    };
}

bool Task::canFollow()
{
    if (id_)
        return true;
    fail(core::Result::Fail(QStringLiteral("checking the device"),
                            QStringLiteral("its identifier could not be read, so it could not be told from another "
                                           "KD718 when it restarts; replug it")));
    return false;
}

// Sends the switch and waits until the same device (by identifier) is back
// in the other personality.
void Task::switchAndFollow(core::Mode target, std::function<void(core::DeviceSession*)> then)
{
    if (!canFollow())
        return;
    phase_ = target == core::Mode::Bootloader ? QStringLiteral("to boot") : QStringLiteral("to app");
    run([target](device::Transport& link) {
        return target == core::Mode::Bootloader ? core::SwitchToBootloader(link) : core::SwitchToApplication(link);
    }, [this, target, then](const core::Result& r) {
        if (!r)
            return fail(r);
        // The switch may have gone out before the interruption and still report success. Without
        // this check the task would then wait up to 15 seconds for the device.
        if (runner_.interrupted())
            return fail(core::Result::Fail(QStringLiteral("waiting for the device"), QStringLiteral("interrupted")));
        // The mode is kept along with the callback, because Offer() accepts the identifier only
        // together with the expected mode.
        followMode_ = target;
        follow_ = then;
        followTimer_.start(ReturnTimeoutMs);
    });
}

void Task::program()
{
    auto run_image = std::make_shared<core::FirmwareImage>(image);
    // Keeps the outcome of the programming apart from that of the start that follows it in the
    // same job.
    auto programmed = std::make_shared<core::Result>();
    const core::Progress progress = progressTo(QStringLiteral("flashing"));
    core::DeviceSession* s = session_;
    run([this, s, run_image, programmed, progress](device::Transport& link) {
        *programmed = core::ProgramImage(link, *run_image, progress);
        // The device's pause before its application starts.
        s->Post([this] {
            phase_ = QStringLiteral("pause");
            runner_.Progress(this);
        });
        // The start is called after a failed programming too and is told how the run ended. A
        // programming failure then takes precedence over the result of the start, as it is the
        // cause the user has to know.
        const core::Result started = core::StartApplicationAfterRun(link, programmed->ok());
        return programmed->ok() ? started : *programmed;
    }, [this](const core::Result& r) {
        if (!r)
            return fail(r);
        // The image is in the device by now, but the return of the application has not been seen,
        // so an interrupted run is not reported as a success.
        if (runner_.interrupted())
            return fail(core::Result::Fail(QStringLiteral("waiting for the device"), QStringLiteral("interrupted")));
        // The device restarts as its application: wait for it.
        phase_ = QStringLiteral("to app");
        followMode_ = core::Mode::Application;
        // Success is told only when the device is back as its application, and the version comes
        // from the session that has just arrived.
        follow_ = [this](core::DeviceSession* back) {
            succeed(QStringLiteral("%1 bytes programmed; %2 runs version %3")
                        .arg(image.length).arg(back->Path()).arg(back->identity().version),
                    {{QStringLiteral("bytes"), image.length}, {QStringLiteral("version"), back->identity().version}});
        };
        followTimer_.start(ReturnTimeoutMs);
    });
}

} // namespace

// The checks of the words come before the marker is asked for, so a mistyped command gets its
// usage error even while another KD718 program is running.
int Run(const QStringList& arguments)
{
    Options options;
    bool help = false, version = false;
    const QString error = parse(arguments, options, help, version);
    if (help) {
        fputs(Usage, stdout);
        return Done;
    }
    if (version) {
        printf("kd718 %d\n", ProgramVersion);
        return Done;
    }
    if (!error.isEmpty()) {
        printErr(error);
        fputs("Try 'kd718 --help'.\n", stderr);
        return UsageError;
    }
    // An empty command has already been turned away with parse()'s error, which worksOnAll()
    // relies on.
    if (options.all && !worksOnAll(options.command)) {
        printErr(QStringLiteral("--all works with flash, clock set, schedule write, boot and run"));
        return UsageError;
    }
    if (options.all && !options.devices.isEmpty()) {
        printErr(QStringLiteral("--all and --device exclude each other"));
        return UsageError;
    }
    if (options.devices.size() > 1 && !worksOnAll(options.command)) {
        printErr(QStringLiteral("several --device work with flash, clock set, schedule write, boot and run"));
        return UsageError;
    }

    const QString vendor = QStringLiteral(KD718_VENDOR_STRING_DEFAULT);
    platform::InstanceMarker marker(core::MarkerName);
    // Only a marker that was taken leads on to the devices.
    switch (marker.TryAdd()) {
    case platform::InstanceMarker::Result::Taken:
        break;
    case platform::InstanceMarker::Result::Busy:
        printErr(QStringLiteral("another KD718 program is running (the KD718 window or kd718); "
                                "only one may talk to the devices at a time"));
        return AnotherProgram;
    case platform::InstanceMarker::Result::Failed:
        printErr(QStringLiteral("the single-instance marker could not be made: %1").arg(marker.Failure()));
        return FileError;
    }
    int status = Done;
    {
        // The block ends before the marker is removed. The signal handler, the Runner, the hub and
        // the backend are destroyed in that order, each before what it refers to, while other
        // programs are still kept out.
        core::HidBackend backend = core::MakeHidBackend(qEnvironmentVariable("KD718_SIMULATOR"), vendor,
                                                        {options.record, QStringLiteral("kd718"), ProgramVersion});
        if (!backend.controller) {
            printErr(backend.error);
            marker.Remove();
            return FileError;
        }
        core::DeviceHub hub(*backend.controller, vendor, core::Acceptance::All);
        Runner runner(hub, options);
        platform::TerminationSignals termination([&runner] { runner.Interrupt(); });
        // Files and times are checked before the hub is attached, so a bad one costs no contact
        // with a device. The closing steps below run in that case as well.
        status = runner.Prepare();
        if (status == Done) {
            // The hub is attached before the controller starts, so it is in place for the first
            // arrival.
            hub.Attach();
            backend.controller->Start();
            status = runner.Exec();
        }
        // The order matters: no new arrivals, then no new transactions, then the end of the
        // workers. Only after that are the replay and the recording finished, so no job can still
        // add to them.
        hub.Detach();
        hub.StopAll();
        hub.JoinAll();
        backend.Flush();
        if (const QString e = backend.FinishReplay(); !e.isEmpty()) {
            printErr(e);
            // A fault in the closing steps changes the status only when all went well before; an
            // earlier failure keeps its own.
            status = status == Done ? OperationFailed : status;
        }
        if (const QString e = backend.FinishRecording(); !e.isEmpty()) {
            printErr(e);
            status = status == Done ? FileError : status;
        }
    }
    marker.Remove();
    return status;
}

} // namespace cli
