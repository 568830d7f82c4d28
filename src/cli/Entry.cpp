// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Entry.h"
#include "BuildSettings.h"
#include "cli/CommandRun.h"
#include "cli/Commands.h"
#include "cli/LineMode.h"
#include "cli/Options.h"
#include "cli/Report.h"
#include "cli/StationLog.h"
#include "core/DeviceHub.h"
#include "wiring/HidBackend.h"
#include "core/Instance.h"
#include "core/InstanceAcquisition.h"
#include "os/InstanceMarker.h"
#include "os/Signals.h"

#include <QCoreApplication>
#include <QJsonObject>
#include "os/Logging.h"
#include <QRegularExpression>

#include <cstdio>

namespace cli {

namespace {

// The text in lines of at most `width` characters, each after the first
// indented by `indent` blanks.
QString wrapped(const QString& text, int width, int indent)
{
    // The width counts only the text of a line, not its indent: with width 78 and indent 18, as
    // usage() calls it, a continuation line can reach column 96.
    QString out, line;
    for (const QString& word : text.split(QLatin1Char(' '))) {
        // A line is broken only when it already holds something, so a word longer than the width
        // stands alone on its line, whole, and no empty line comes before it. The 1 is the blank
        // that would join the word to the line.
        if (!line.isEmpty() && line.size() + 1 + word.size() > width) {
            out += line + QLatin1Char('\n') + QString(indent, QLatin1Char(' '));
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    // The loop writes a line out only when the next word does not fit, so the last one is still
    // waiting here.
    return out + line;
}

QString usage()
{
    // The arg() calls at the end belong to the last literal alone, since a member call binds
    // tighter than +, so a percent sign in CommandsHelp() is left as it is. Each call fills the
    // lowest-numbered marker still open: the calls must stay in the order of %1 to %4. The 18
    // blanks given to wrapped() match the column where the option descriptions start.
    return QStringLiteral(
               "Usage: kd718 [--device DEVICE ... | --all] [--wait[=SECONDS]] [--json] [--quiet] [--record FILE]\n"
               "             [--log FILE] [--max-offset SECONDS] COMMAND ...\n"
               "       kd718 --each [--count N] [--log FILE] [--json] COMMAND ...   (line mode)\n"
               "\n"
               "Commands:\n")
        + CommandsHelp()
        + QStringLiteral(
              "\n"
              "Options:\n"
              "  --device DEVICE the device to use when several are attached: its path, its identifier or its\n"
              "                  USB port as usb:PORT (all from 'kd718 list'); repeated, the devices named are\n"
              "                  run as --all runs\n"
              "  --all           %1\n"
              "  --wait[=S]      wait up to S seconds (default %2, at most %3) for a KD718 to be attached\n"
              "  --json          print one JSON document on stdout, whatever the outcome: an array for list,\n"
              "                  --all and several --device, else an object with result, status and message\n"
              "  --max-offset S  clock: a device whose clock is more than S seconds off the host's (or holds\n"
              "                  no valid time) fails, status 1\n"
              "  --each          line mode: waits for KD718s and runs %4 on each as it\n"
              "                  is plugged in, once per plug, several at a time, until Ctrl+C; a line per\n"
              "                  device as it finishes, and a running total on stderr\n"
              "  --count N       --each: ends once N devices are done\n"
              "  --log FILE      append one JSON line per device to FILE (the station log): time, host,\n"
              "                  command, port, identifier, versions before and after, result, step and\n"
              "                  reason, the image's or schedule file's SHA-256; status 4 when it cannot\n"
              "                  be written\n"
              "  --quiet         no progress bar\n"
              "  --record FILE   write a trace of the HID layer (what the devices were sent and answered) into\n"
              "                  FILE, compressed when FILE ends in .gz; see\n"
              "                  Reporting a problem in " KD718_DOCS_FOLDER "/traces.md\n"
              "  --verbose       (or -v) the program's log on stderr (devices, HID layer, virtual devices)\n"
              "  --              ends the options (options may also follow the command)\n"
              "  --help, --version\n"
              "\n"
              "Exit status: 0 done; 1 the device operation failed; 2 usage error; 3 no KD718 found;\n"
              "4 a file (or stdout) could not be read, parsed or written; 5 another KD718 program is running.\n"
              "\n"
              "Examples:\n"
              "  kd718 info\n"
              "  kd718 clock set now\n"
              "  kd718 schedule read backup.shd\n"
              "  kd718 --wait=60 flash KD718.cbin\n"
              "  kd718 --all flash KD718.cbin                 (every attached KD718)\n"
              "  kd718 --device 301 --device 304 flash KD718.cbin   (two of them, by identifier)\n"
              "  kd718 schedule check site.shd                (no device needed)\n"
              "  kd718 --all schedule diff site.shd           (which devices hold another schedule)\n"
              "  kd718 --all --max-offset 60 clock            (every clock within a minute of the host's)\n"
              "  kd718 --each flash KD718.cbin                (a production line: each KD718 plugged in)\n"
              "  KD718_SIMULATOR=~/demo.json kd718 list      (the virtual KD718)\n")
              .arg(wrapped(QStringLiteral("run %1 on every attached KD718 at once; a table (or --json array) of the "
                                          "results at the end, and the --device options that redo only the "
                                          "devices that failed")
                               .arg(SeveralCommands()),
                           78, 18))
              .arg(DefaultWaitSeconds)
              .arg(MaxWaitSeconds)
              .arg(LineModeCommands().join(QStringLiteral(", ")));
}

// A whole number of seconds from 0 to MaxWaitSeconds, digits only.
bool parseWait(const QString& text, int& seconds)
{
    // Six digits at most keep toInt() far from overflow: the largest text let through is 999999. A
    // sign, a blank, a unit or an empty text does not match, and `seconds` then keeps its old
    // value.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,6}$"));
    if (!digits.match(text).hasMatch())
        return false;
    // The value is stored before its upper limit is checked, so after a false return `seconds` may
    // hold a number above MaxWaitSeconds. Callers have to go by the return value.
    seconds = text.toInt();
    return seconds <= MaxWaitSeconds;
}

// Ends the run as a usage error, for Run to return directly. The hint goes to stderr, so that with
// --json stdout keeps to its one document.
int usageError(Report& report, const QString& message)
{
    report.Outcome(UsageError, message);
    fputs("Try 'kd718 --help'.\n", stderr);
    return report.Finish(UsageError);
}

// Takes the single-instance marker as the window does: a marker that another
// program holds gets a second look one second later (that program may be
// closing), on the event loop. Returns Done once it is held, else the exit
// status with the message reported. Ctrl+C during that second ends kd718 as
// an interrupted command: `onSignal` is what the run's termination signals
// call, and it is this wait's while the wait lasts.
int takeMarker(os::InstanceMarker& marker, Report& report, std::function<void()>& onSignal)
{
    // Set before the acquisition starts, so that a signal taken up by the loop below ends that
    // loop with a code other than Done.
    onSignal = [] { QCoreApplication::exit(OperationFailed); };
    core::InstanceAcquisition acquisition(marker);
    acquisition.Start();
    // Start() may settle the matter at once. The loop is entered only while the outcome is open,
    // because `finished` is what ends it with Done.
    if (!acquisition.Decided()) {
        QObject::connect(&acquisition, &core::InstanceAcquisition::finished, &acquisition,
                         [] { QCoreApplication::exit(Done); });
        // Done comes from `finished`, and says only that the acquisition was decided, not that the
        // marker was taken: the outcome is looked at below. Another code is the signal handler's.
        if (QCoreApplication::exec() != Done) {
            report.Outcome(OperationFailed, QStringLiteral("interrupted"));
            return OperationFailed;
        }
    }
    // Pending and Busy leave the switch and share the report after it, so an acquisition without a
    // decision counts as a marker that is not held.
    switch (acquisition.outcome()) {
    case core::InstanceAcquisition::Outcome::Taken: return Done;
    case core::InstanceAcquisition::Outcome::Pending:
    case core::InstanceAcquisition::Outcome::Busy: break;
    case core::InstanceAcquisition::Outcome::Failed:
        report.Outcome(FileError,
                       QStringLiteral("the single-instance marker could not be made: %1").arg(acquisition.Failure()));
        return FileError;
    }
    report.Outcome(AnotherProgram,
                   QStringLiteral("another KD718 program is running (the KD718 window or kd718); "
                                  "only one may talk to the devices at a time"));
    return AnotherProgram;
}

} // namespace

// Fills `o` and returns the first usage error, or an empty text. Parsing goes on after an error,
// so that a later --help, --version, --json or --verbose still counts: 'kd718 --bogus --help'
// prints the help, and 'kd718 --bogus --json' reports its error as JSON.
QString ParseOptions(const QStringList& args, Options& o)
{
    QString error;
    // Keeps the first message only; the branches below may therefore call it more than once for
    // one option.
    auto fail = [&error](const QString& message) {
        if (error.isEmpty())
            error = message;
    };
    bool optionsEnded = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // Options may also follow the command's words; "--" ends them.
        if (optionsEnded) {
            // After the first "--" each argument is a command word, a second "--" included.
            o.words << a;
        } else if (a == QLatin1String("--")) {
            optionsEnded = true;
        } else if (a == QLatin1String("--verbose") || a == QLatin1String("-v")) {
            o.verbose = true;
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            o.help = true;
        } else if (a == QLatin1String("--version")) {
            o.version = true;
        } else if (a == QLatin1String("--all")) {
            o.all = true;
        } else if (a == QLatin1String("--each")) {
            o.each = true;
        } else if (a == QLatin1String("--count") || a.startsWith(QLatin1String("--count="))) {
            // A value may be joined with '=' or be the next argument. `a` keeps naming the option
            // when ++i steps over the value.
            const bool joined = a.startsWith(QLatin1String("--count="));
            if (!joined && i + 1 >= args.size()) {
                fail(QStringLiteral("--count needs a number of devices"));
            } else {
                // 8 is the length of "--count=". The next argument is taken whatever it looks
                // like, so '--count --json' is refused for the value "--json" instead of turning
                // JSON on.
                const QString value = joined ? a.mid(8) : args[++i];
                // parseWait lends its digits-only check and its upper limit to the count. Zero is
                // refused here because Run takes a count above 0 as the sign that --count was
                // given.
                if (!parseWait(value, o.count) || o.count == 0)
                    fail(QStringLiteral("--count takes a whole number of devices from 1 to %1, not %2")
                             .arg(MaxWaitSeconds)
                             .arg(value));
            }
        } else if (a == QLatin1String("--json")) {
            o.json = true;
        } else if (a == QLatin1String("--quiet") || a == QLatin1String("-q")) {
            o.quiet = true;
        } else if (a == QLatin1String("--wait")) {
            // The bare option does not look at the next argument, since its value is optional: in
            // '--wait 60 info' the 60 becomes the first command word. A number has to be joined,
            // as in --wait=60.
            o.waitSeconds = DefaultWaitSeconds;
        } else if (a.startsWith(QLatin1String("--wait="))) {
            // 7 is the length of "--wait=". Nothing after the '=' is an error too, as parseWait
            // wants at least one digit.
            if (!parseWait(a.mid(7), o.waitSeconds))
                fail(QStringLiteral("--wait takes a whole number of seconds from 0 to %1, not %2")
                         .arg(MaxWaitSeconds)
                         .arg(a.mid(7)));
        } else if (a == QLatin1String("--device") || a.startsWith(QLatin1String("--device="))) {
            // "--device" has 8 characters, so a longer argument in this branch is the form with
            // '=', and its value starts at 9. '--device=' alone gives an empty value, which is
            // refused below; each accepted value is added to the list, so the option can be
            // repeated.
            const bool inWord = a.size() > 8;
            if (!inWord && i + 1 >= args.size())
                fail(QStringLiteral("--device needs a path or an identifier"));
            else if (const QString device = inWord ? a.mid(9) : args[++i]; device.isEmpty())
                fail(QStringLiteral("--device needs a path or an identifier, not an empty word"));
            else
                o.devices << device;
        } else if (a == QLatin1String("--record") || a.startsWith(QLatin1String("--record="))) {
            // Same lengths as for --device: 8 without the '=', value from 9. The file name is
            // assigned inside the condition that checks it for being empty, and a repeated
            // --record replaces the earlier one.
            const bool inWord = a.size() > 8;
            if (!inWord && i + 1 >= args.size())
                fail(QStringLiteral("--record needs a file"));
            else if (o.record = inWord ? a.mid(9) : args[++i]; o.record.isEmpty())
                fail(QStringLiteral("--record needs a file, not an empty word"));
        } else if (a == QLatin1String("--log") || a.startsWith(QLatin1String("--log="))) {
            const bool joined = a.startsWith(QLatin1String("--log="));
            if (!joined && i + 1 >= args.size())
                fail(QStringLiteral("--log needs a file"));
            else
                o.log = joined ? a.mid(6) : args[++i];
            // Catches '--log=' and an empty next argument. After a missing argument it may fail a
            // second time, which changes nothing, as the first message is kept.
            if (o.log.isEmpty())
                fail(QStringLiteral("--log needs a file"));
        } else if (a == QLatin1String("--max-offset") || a.startsWith(QLatin1String("--max-offset="))) {
            const bool joined = a.startsWith(QLatin1String("--max-offset="));
            if (!joined && i + 1 >= args.size()) {
                fail(QStringLiteral("--max-offset needs a number of seconds"));
            } else {
                // 13 is the length of "--max-offset=". Unlike --count, 0 is a valid value here:
                // Run takes 0 or more as the sign that the option was given.
                const QString value = joined ? a.mid(13) : args[++i];
                if (!parseWait(value, o.maxOffset))
                    fail(QStringLiteral("--max-offset takes a whole number of seconds from 0 to %1, not %2")
                             .arg(MaxWaitSeconds)
                             .arg(value));
            }
        } else if (a.startsWith(QLatin1Char('-')) && a != QLatin1String("-")) {
            fail(QStringLiteral("unknown option %1").arg(a));
        } else {
            // A lone "-" also arrives here: it is a command word, not an unknown option.
            o.words << a;
        }
    }
    return error;
}

// Goes from the cheap to the costly: help and version, then the checks that need only the words,
// then the marker, the station log, the HID backend and the command. A command line refused by the
// checks has touched neither the marker nor a device.
int Run(const QStringList& arguments, const QString& unreadable)
{
    Options options;
    QString error = ParseOptions(arguments, options);
    // An argument that could not be decoded outranks what ParseOptions found.
    if (!unreadable.isEmpty())
        error = unreadable;
    if (options.verbose)
        os::SetLogRules(QStringLiteral("kd718.*.debug=true\nkd718.*.info=true\nkd718.*.warning=true"));
    Report report(options.json, options.quiet);
    // Help and version are answered before the error is looked at, so they work on a command line
    // that is otherwise wrong. When both are given, help wins.
    if (options.help) {
        if (options.json)
            report.Outcome(Done, QString(), {{QStringLiteral("help"), usage()}});
        else
            report.Data(usage().toUtf8());
        return report.Finish(Done);
    }
    if (options.version) {
        report.Outcome(Done, QStringLiteral("kd718 " KD718_PACKAGE_VERSION),
                       {{QStringLiteral("version"), QStringLiteral(KD718_PACKAGE_VERSION)}});
        return report.Finish(Done);
    }
    // From here on each check returns at once, so the order of the checks decides which of several
    // mistakes is reported. The parse error has to come first: the checks below rely on options
    // that were read in full.
    if (!error.isEmpty())
        return usageError(report, error);
    if (options.words.isEmpty())
        return usageError(report, QStringLiteral("no command given"));
    const Command* command = FindCommand(options.words);
    if (!command)
        return usageError(report, QStringLiteral("not a command: %1").arg(options.words.join(QLatin1Char(' '))));
    if (options.all && !command->onSeveral)
        return usageError(report, QStringLiteral("--all works with %1").arg(SeveralCommands()));
    if (options.all && !options.devices.isEmpty())
        return usageError(report, QStringLiteral("--all and --device exclude each other"));
    if (options.each && (options.all || !options.devices.isEmpty()))
        return usageError(report,
                          QStringLiteral("--each takes every KD718 plugged in; --all and --device do not go "
                                         "with it"));
    if (options.each && !LineModeCommands().contains(command->name))
        return usageError(report,
                          QStringLiteral("--each works with %1").arg(LineModeCommands().join(QStringLiteral(", "))));
    // The log has a line per device, so a command that uses no device, or has no `run` step, is
    // refused.
    if (!options.log.isEmpty() && (command->withoutDevice || !command->run))
        return usageError(report, QStringLiteral("--log works with %1").arg(SeveralCommands()));
    if (options.count > 0 && !options.each)
        return usageError(report, QStringLiteral("--count works with --each"));
    if (options.maxOffset >= 0 && command->name != QLatin1String("clock"))
        return usageError(report, QStringLiteral("--max-offset works with clock"));
    // A single --device is not limited here; only two or more need a command that can run on
    // several devices.
    if (options.devices.size() > 1 && !command->onSeveral)
        return usageError(report, QStringLiteral("several --device work with %1").arg(SeveralCommands()));

    Plan plan;
    plan.words = options.words;
    // What follows the command's name: for 'schedule write site.shd' the name takes two words and
    // site.shd is left.
    plan.arguments = options.words.mid(NameWords(*command));
    plan.quiet = options.quiet;
    // --each counts as several even when one device is plugged in.
    plan.several = options.all || options.devices.size() > 1 || options.each;
    plan.maxOffset = options.maxOffset;
    // Such a command is done by its `prepare` step alone. It returns before the marker is taken,
    // so it also works while another KD718 program is running.
    if (command->withoutDevice) {
        if (!options.devices.isEmpty())
            return usageError(report,
                              QStringLiteral("%1 uses no device; --device does not go with it").arg(command->name));
        return report.Finish(command->prepare(plan, report));
    }

    const QString vendor = QStringLiteral(KD718_VENDOR_STRING_DEFAULT);
    os::InstanceMarker marker(core::MarkerName);
    // One handler from the first look at the marker to the command's end: a
    // signal that comes when no event loop runs waits in its pipe, and the
    // command's loop takes it up as an interruption of the command.
    std::function<void()> onSignal;
    // The handler refers to `onSignal`, which must therefore be declared first and outlive it. It
    // is reassigned as the run moves on and is empty in between; calling an empty std::function
    // would throw, hence the test.
    os::TerminationSignals termination([&onSignal] {
        if (onSignal)
            onSignal();
    });
    // The marker is not removed on this path, because this run does not hold it.
    if (const int held = takeMarker(marker, report, onSignal); held != Done)
        return report.Finish(held);
    // The wait for the marker is over, so its handler must not end a later event loop. Until the
    // run sets its own handler below, the callback does nothing.
    onSignal = nullptr;
    // The station log: opened before any device is touched.
    StationLog log;
    if (!options.log.isEmpty()) {
        const bool withFile = command->name == QLatin1String("flash")
            || (command->name == QLatin1String("schedule write") && plan.arguments.value(0) != QLatin1String("-"));
        const QString opened
            = log.Open(options.log, options.words, withFile ? FileSha256(plan.arguments[0]) : QString());
        // Open() returns the reason of a failure, empty when the log is open. The marker is held
        // by now, so this exit and the ones after it have to remove it.
        if (!opened.isEmpty()) {
            report.Outcome(FileError, opened);
            marker.Remove();
            return report.Finish(FileError);
        }
        // Reached only with an opened log; without --log the report has none.
        report.SetLog(&log);
    }
    int status = Done;
    {
        // The backend lives in this inner block, together with the hub and the run, so that all of
        // them are destroyed before the station log is finished and the marker given up.
        wiring::HidBackend backend
            = wiring::MakeHidBackend(qEnvironmentVariable("KD718_SIMULATOR"), vendor,
                                     {options.record, QStringLiteral("kd718"), KD718_PROGRAM_VERSION});
        if (!backend.controller) {
            report.Outcome(FileError, backend.error);
            marker.Remove();
            return report.Finish(FileError);
        }
        if (!backend.warning.isEmpty())
            report.Error(backend.warning);
        // The hub works on the backend's controller, so it is declared after the backend and is
        // destroyed before it.
        core::DeviceHub hub(*backend.controller, vendor, core::Acceptance::All);
        // Handed to Exec instead of being called here: when `prepare` fails, the controller is
        // never started. The hub is attached first, so that it is in place when the controller
        // starts.
        const auto startDevices = [&hub, &backend] {
            hub.Attach();
            backend.controller->Start();
        };
        // Both live until every worker has ended (below).
        std::unique_ptr<LineMode> line;
        // Exactly one of `line` and `run` is set, depending on --each; the handler and the call of
        // Exec below rely on it.
        std::unique_ptr<CommandRun> run;
        if (options.each)
            line = std::make_unique<LineMode>(hub, options, *command, plan, report);
        else
            run = std::make_unique<CommandRun>(hub, options, *command, plan, report);
        onSignal = [&line, &run] {
            if (line)
                line->Interrupt();
            else
                run->Interrupt();
        };
        // `prepare` runs before the devices are started, and a command without one counts as
        // prepared. A failure skips Exec but not the teardown below.
        status = command->prepare ? command->prepare(plan, report) : Done;
        if (status == Done)
            status = line ? line->Exec(startDevices) : run->Exec(startDevices);
        // The order matters: the hub is detached and the workers are told to stop before JoinAll
        // waits for them. `line` and `run` still exist at this point, as they must until that wait
        // is over.
        hub.Detach();
        hub.StopAll();
        backend.StopReplay();
        hub.JoinAll();
        // The handler holds references to `line` and `run`, which end with this block, while
        // `termination` lives on to the end of the function.
        onSignal = nullptr;
        backend.Flush();
        // A replay that stopped short, or a trace that could not be written,
        // turns a success into a failure.
        if (const QString e = backend.FinishReplay(); !e.isEmpty()) {
            report.Error(e);
            // Only a success is changed: a command that ended with status 3 keeps it, and the
            // replay's message is printed all the same.
            status = status == Done ? OperationFailed : status;
        }
        if (const QString e = backend.FinishRecording(); !e.isEmpty()) {
            report.Error(e);
            // When the replay has already turned the status into 1, a trace that could not be
            // written is reported too, but the status stays 1.
            status = status == Done ? FileError : status;
        }
    }
    // A station log that could not be written loses the record of the run.
    if (const QString e = log.Finish(); !e.isEmpty()) {
        report.Error(e);
        // Unlike the trace above, the log also overrides a failed operation: a run with a failed
        // device (1) and an unwritten log ends with 4. Other statuses, such as 3 for no device
        // found, stay.
        if (status == Done || status == OperationFailed)
            status = FileError;
    }
    // Given up only now, with the workers ended and the log finished, so that another KD718
    // program cannot start while this one still uses either.
    marker.Remove();
    return report.Finish(status);
}

} // namespace cli
