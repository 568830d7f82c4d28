// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Commands.h"
#include "cli/FileReasons.h"
#include "cli/Input.h"
#include "cli/Options.h"
#include "cli/Report.h"
#include "cli/ScheduleCommands.h"
#include "cli/Task.h"
#include "firmware/ImageFile.h"
#include "schedule/ScheduleFile.h"
#include "schedule/ScheduleFileLoad.h"
#include "schedule/ScheduleFormat.h"
#include "os/HostClock.h"

#include <QJsonArray>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace cli {

namespace {

// clock set: the time to set, in the host's local time (the device keeps
// local time). A time with an offset or Z is converted.
int prepareClockSet(Plan& plan, Report& report)
{
    // Without an argument the command behaves as if "now" had been given. In both cases plan.when
    // stays invalid, and runClockSet takes that as the order to use the host's time at the moment
    // of writing.
    const QString given = plan.arguments.value(0, QStringLiteral("now"));
    if (given != QLatin1String("now")) {
        plan.when = QDateTime::fromString(given, Qt::ISODate);
        if (!plan.when.isValid()) {
            report.Outcome(UsageError,
                           QStringLiteral("not a date and time: %1 (use YYYY-MM-DDTHH:MM:SS, optionally with Z or "
                                          "an offset such as +05:00)")
                               .arg(given));
            return UsageError;
        }
        // A time given without Z or an offset parses as local time already and is kept as it is.
        // With one it is converted: 2024-12-31T23:30:00Z on a host one hour ahead of UTC becomes
        // 2025-01-01T00:30:00.
        if (plan.when.timeSpec() != Qt::LocalTime)
            plan.when = plan.when.toLocalTime();
    }
    // The year is checked after the conversion, because the conversion can carry a time into the
    // next or the previous year. For "now" the present time stands in for this check alone and is
    // not stored in the plan.
    const QDateTime t = plan.when.isValid() ? plan.when : QDateTime::currentDateTime();
    if (!device::ClockYearSupported(t.date().year())) {
        report.Outcome(UsageError, QStringLiteral("the device clock holds the years %1 to %2 only, not %3")
                                       .arg(device::FirstClockYear)
                                       .arg(device::LastClockYear)
                                       .arg(t.date().year()));
        return UsageError;
    }
    return Done;
}

// Settles where the schedule will go before any device is read, so that an unusable destination
// ends the command early. The argument is there: the command's row demands exactly one, and
// FindCommand matches no other number.
int prepareScheduleRead(Plan& plan, Report& report)
{
    const QString& file = plan.arguments[0];
    // A folder: with several devices, and for one device a name that ends
    // in a slash (as the redo line of a run on several names a single
    // failed device).
    plan.intoFolder = plan.several || file.endsWith(QLatin1Char('/'));
    // This comes before the test for "-", so with several devices even "-" goes to the folder
    // check and does not mean stdout.
    if (plan.intoFolder)
        return PrepareScheduleFolder(plan, report);
    if (file == QLatin1String("-"))
        return Done;
    // The destination is only examined here, and nothing is written. runScheduleRead calls
    // ScheduleOutput again just before it saves.
    const OutputFile output = ScheduleOutput(file);
    if (output.problem.isEmpty())
        return Done;
    report.Outcome(FileError, QStringLiteral("saving the schedule to %1: %2; kd718 writes only into a regular file "
                                             "or a new one")
                                  .arg(file, output.problem));
    return FileError;
}

// A file is loaded and checked at once, so a bad one is reported while no device has been touched.
// For "-" only the flag is set, and plan.table is not filled until stdin has been read.
int prepareScheduleWrite(Plan& plan, Report& report)
{
    const QString& file = plan.arguments[0];
    if (file == QLatin1String("-")) {
        plan.scheduleFromStdin = true; // read on the event loop, before any device
        return Done;
    }
    return TakeSchedule(schedule::ScheduleLoad::FromFile(file), plan, report);
}

int prepareFlash(Plan& plan, Report& report)
{
    // emplace() makes the image inside the plan and the loader fills it in place. runFlash
    // dereferences plan.image without testing it, so it depends on this check having run and
    // returned Done.
    const firmware::ImageLoad load = firmware::LoadFirmwareImage(plan.arguments[0], plan.image.emplace());
    if (load.Programmable())
        return Done;
    report.Outcome(FileError, English(load));
    return FileError;
}

// No transaction is started: mode, version and identifier are taken from what the session already
// holds.
void runInfo(Task& t)
{
    t.cells.detail = QStringLiteral("%1, version %2").arg(device::ModeName(t.session()->mode())).arg(t.session()->identity().version);
    t.Succeed(DeviceLine(t.session()), DeviceJson(t.session()));
}

void runClock(Task& t)
{
    // The two functions given to Run share these results and own them jointly. Locals captured by
    // reference would be gone if either function ran after runClock had returned.
    auto reading = std::make_shared<device::ClockReading>();
    auto host = std::make_shared<QDateTime>();
    t.Run([reading, host](device::Transport& link) {
              // The host's time is taken directly after the reading, in the same function. Taken
              // in the result function instead, any delay before that one runs would be counted as
              // an error of the device's clock.
              const device::Result read = device::ReadClock(link, *reading);
              *host = QDateTime::currentDateTime();
              return read;
          },
          [&t, reading, host](const device::Result& r) {
              if (!r)
                  return t.Fail(r);
              // How far the device's clock is from the host's when it was read.
              const std::optional<qint64> offset = ClockOffset(reading->text, *host);
              // ClockOffset gives no value when the text read is not a valid time. The row then
              // says so in words, and its JSON carries a null offset_seconds beside the text,
              // which clockNotes uses to count such clocks.
              const QString distance = offset ? OffsetText(*offset) : QStringLiteral("not a valid date and time");
              t.cells.detail = reading->text + QStringLiteral("  ") + distance;
              const QJsonObject json{{QStringLiteral("clock"), reading->text},
                                     {QStringLiteral("host"), host->toString(Qt::ISODate)},
                                     {QStringLiteral("offset_seconds"),
                                      offset ? QJsonValue(double(*offset)) : QJsonValue()}};
              // --max-offset: a clock further off fails its row.
              const int most = t.plan().maxOffset;
              // With a limit of 5, offsets from -5 to 5 pass, and 6 or -6 fails. A limit of 0
              // accepts no difference at all, and the default of -1 turns the check off. A clock
              // without a valid time fails as soon as there is a limit. The failed row gets the
              // same JSON as a good one, so the reading is not lost.
              if (most >= 0 && (!offset || std::abs(*offset) > most))
                  return t.Fail(device::Result::Fail(QStringLiteral("checking the clock"),
                                                   QStringLiteral("%1 is %2%3")
                                                       .arg(reading->text, distance,
                                                            offset ? QStringLiteral(", more than %1 s").arg(most)
                                                                   : QString())),
                                OperationFailed, json);
              t.Succeed(reading->text, json);
          });
}

// After the table of the clocks of several devices: the one furthest from
// the host's.
void clockNotes(const std::vector<Row>& rows, const Plan&, Report& report)
{
    const Row* furthest = nullptr;
    // Starting below zero lets a clock that is exactly right count as the furthest when no other
    // is worse. The comparison is strict, so among equal distances the first row stays: for
    // offsets of 3, -7 and 7 the row with -7 is named.
    qint64 most = -1;
    int invalid = 0;
    for (const Row& r : rows) {
        const QJsonValue offset = r.json.value(QStringLiteral("offset_seconds"));
        // A row without "clock" comes from a device whose clock was not read, and it is not
        // counted here. With "clock" but no numeric offset, the device answered with something
        // that is no valid time.
        if (r.json.contains(QStringLiteral("clock")) && !offset.isDouble())
            ++invalid;
        if (offset.isDouble() && std::abs(qint64(offset.toDouble())) > most) {
            most = std::abs(qint64(offset.toDouble()));
            furthest = &r;
        }
    }
    // The pointer stays null when no row has an offset, and then no clock is named. The offset is
    // read from the row again because `most` has lost its sign, which tells whether the clock is
    // ahead or behind.
    if (furthest)
        report.Error(QStringLiteral("the clock furthest from the host's is %1's: %2")
                         .arg(furthest->id ? QString::number(*furthest->id) : furthest->path,
                              OffsetText(qint64(furthest->json.value(QStringLiteral("offset_seconds")).toDouble()))));
    if (invalid > 0)
        report.Error(QStringLiteral("%1 clock(s) hold no valid date and time").arg(invalid));
}

void runClockSet(Task& t)
{
    // "now" is the host's time when the registers are written, read by the
    // core after the device's pause; a given time is written as given.
    static const os::SystemClock hostClock{};
    const QDateTime given = t.plan().when;
    // This starts as the given time, which is what gets written. For "now" it starts invalid, and
    // SetClockToHostTime is handed its address, so the success message can name the time used on
    // the device and not the time the command began.
    auto written = std::make_shared<QDateTime>(given);
    t.SetPhase(QStringLiteral("clock"));
    t.Run([given, written](device::Transport& link) {
              return given.isValid() ? device::SetClock(link, given)
                                     : device::SetClockToHostTime(link, hostClock, written.get());
          },
          [&t, written](const device::Result& r) {
              if (!r)
                  return t.Fail(r);
              const QString text = written->toString(Qt::ISODate);
              t.Succeed(QStringLiteral("clock set to %1").arg(text), {{QStringLiteral("clock"), text}});
          });
}

// Reads the whole table into memory first and deals with the destination only once the read has
// succeeded. A device that fails halfway therefore leaves no partial output, and an existing file
// is not touched.
void runScheduleRead(Task& t)
{
    Report& report = t.report();
    auto read = std::make_shared<schedule::ScheduleTable>();
    const device::Progress progress = t.ProgressAs(QStringLiteral("reading"));
    t.Run([read, progress](device::Transport& link) { return schedule::ReadSchedule(link, *read, progress); },
          [&t, &report, read](const device::Result& r) {
              if (!r)
                  return t.Fail(r);
              // The folder case must be decided first: the argument then names a folder, and the
              // code below would treat it as a file or as stdout.
              if (t.plan().intoFolder)
                  return SaveIntoFolder(t, *read);
              const QStringList lines = schedule::FormatScheduleTable(read->data());
              const QString& file = t.plan().arguments[0];
              if (file == QLatin1String("-")) {
                  // With --json the lines are part of the one document.
                  if (report.Json())
                      return t.Succeed(QStringLiteral("%1 schedule entries").arg(lines.size()),
                                       {{QStringLiteral("entries"), int(lines.size())},
                                        {QStringLiteral("lines"), QJsonArray::fromStringList(lines)},
                                        {QStringLiteral("table"), TableJson(*read)}});
                  // Without --json the table itself is the output. Each line ends in CR LF, the
                  // last one included, and the outcome text is left empty.
                  QByteArray text;
                  for (const QString& line : lines)
                      text += line.toLatin1() + "\r\n";
                  report.Data(text);
                  return t.Succeed(QString());
              }
              // Checked again: the name may have changed while the device was read.
              const OutputFile output = ScheduleOutput(file);
              // f.step doubles as the sign of failure: each failing branch fills it, and it stays
              // empty after a good save. SaveSchedule sits in the else branch, so it is not called
              // for a destination that ScheduleOutput has refused.
              device::Failure f;
              if (!output.problem.isEmpty()) {
                  f.step = QStringLiteral("saving the schedule to");
                  f.file = file;
                  f.reason = output.problem + QStringLiteral("; kd718 writes only into a regular file or a new one");
              } else if (schedule::ScheduleSave save = schedule::SaveSchedule(output.path, lines); !save.ok()) {
                  save.path = file; // named as the user gave it, not as the file a link names
                  f.step = English(save);
              }
              if (!f.step.isEmpty())
                  return t.Fail(device::Result::Fail(f), FileError);
              t.Succeed(QStringLiteral("%1 schedule entries saved to %2").arg(lines.size()).arg(file),
                        {{QStringLiteral("entries"), int(lines.size())},
                         {QStringLiteral("file"), file},
                         {QStringLiteral("table"), TableJson(*read)}});
          });
}

void runScheduleWrite(Task& t)
{
    // Each task takes its own copy of the plan's table. The function that writes it then needs
    // nothing from the plan, and the tasks of several devices do not share one table.
    auto written = std::make_shared<schedule::ScheduleTable>(t.plan().table);
    const device::Progress progress = t.ProgressAs(QStringLiteral("writing"));
    t.Run([written, progress](device::Transport& link) { return schedule::WriteSchedule(link, *written, progress); },
          [&t](const device::Result& r) {
              if (!r)
                  return t.Fail(r);
              t.Succeed(QStringLiteral("schedule written"));
          });
}

// Bootloader if needed, the image, the application, and the device found
// again by its identifier after each restart.
void runFlash(Task& t)
{
    // The row's `needs` can name a single personality, but flashing may start from two, so the row
    // says Mode::None and the test is made here. A device in its bootloader goes straight on; any
    // other must satisfy NeedMode for the application.
    if (t.session()->mode() != device::Mode::Bootloader && !t.NeedMode(device::Mode::Application))
        return;
    t.Flash(*t.plan().image, [&t](const firmware::FlashRun& run) {
        // The result is tested before Session() is used, since a failed run need not have a device
        // to show. Path and version come from the session the run ended with, not from the one it
        // began with, because the device has restarted in between.
        if (!run.result())
            return t.Fail(run.result());
        const core::DeviceSession* back = run.Session();
        t.Succeed(QStringLiteral("%1 bytes programmed; %2 runs version %3")
                      .arg(run.Image().length)
                      .arg(back->Path())
                      .arg(back->identity().version),
                  {{QStringLiteral("bytes"), run.Image().length}, {QStringLiteral("version"), back->identity().version}});
    });
}

void runSwitch(Task& t, device::Mode target)
{
    // A device already in the wanted mode is not restarted and counts as a success, so repeating
    // the command does no harm. Both ways out give the same JSON, and a script need not tell them
    // apart.
    if (t.session()->mode() == target)
        return t.Succeed(QStringLiteral("already in its %1").arg(device::ModeName(target)),
                         {{QStringLiteral("mode"), device::ModeName(target)}});
    t.Switch(target, [&t, target](core::DeviceSession* back) {
        t.Succeed(QStringLiteral("%1 now runs its %2").arg(back->Path(), device::ModeName(target)),
                  {{QStringLiteral("mode"), device::ModeName(target)}});
    });
}

// Builds the rows in the order in which --help and SeveralCommands() show them. FindCommand does
// not depend on that order, because it prefers the longer name: "clock" may stand before "clock
// set".
std::vector<Command> makeCommands()
{
    using device::Mode;
    std::vector<Command> rows;
    Command list;
    list.name = QStringLiteral("list");
    list.help = QStringLiteral("every attached KD718: path, mode, firmware version, identifier");
    rows.push_back(list);
    // The reference is good only until the next row is added, because a growing vector may move
    // its rows. Flags that DeviceCommand does not take must therefore be set right after the row
    // is made, as is done for info, clock and flash.
    Command& info = rows.emplace_back(DeviceCommand(QStringLiteral("info"), {},
                                                    QStringLiteral("the one device: mode, version, identifier"), 0, 0,
                                                    Mode::None, {}, runInfo));
    // info only shows what the session holds and changes nothing, so a device that shares its
    // identifier with another is accepted here.
    info.refusesTwins = false;
    Command& clock = rows.emplace_back(DeviceCommand(
        QStringLiteral("clock"), {},
        QStringLiteral("prints the device clock: HH:MM:SS DD/MM/20YY (W); with several\n"
                       "devices, how far each is from the host's clock and which is furthest"),
        0, 0, Mode::Application, {}, runClock));
    clock.tableNotes = clockNotes;
    rows.push_back(DeviceCommand(QStringLiteral("clock set"), QStringLiteral("[now|YYYY-MM-DDTHH:MM:SS[Z|+HH:MM]]"),
                                 QStringLiteral("sets the device clock (default: now, the host's local time); a time\n"
                                                "with Z or an offset is converted to the host's local time"),
                                 0, 1, Mode::Application, prepareClockSet, runClockSet));
    rows.push_back(DeviceCommand(QStringLiteral("schedule read"), QStringLiteral("FILE|-|FOLDER"),
                                 QStringLiteral("saves the schedule as .shd text (CR LF lines) into a regular file\n"
                                                "or a new one; - for stdout; with several devices (or FOLDER/ with\n"
                                                "a slash), into FOLDER as <identifier>.shd, one file per device"),
                                 1, 1, Mode::Application, prepareScheduleRead, runScheduleRead));
    rows.push_back(DeviceCommand(QStringLiteral("schedule write"), QStringLiteral("FILE|-"),
                                 QStringLiteral("checks a .shd file (- for stdin, read to its end) and writes it\n"
                                                "into the device"),
                                 1, 1, Mode::Application, prepareScheduleWrite, runScheduleWrite));
    AddScheduleRows(rows);
    Command& flash = rows.emplace_back(
        DeviceCommand(QStringLiteral("flash"), QStringLiteral("FILE.cbin"),
                      QStringLiteral("bootloader if needed, program the image, start the application"), 1, 1,
                      Mode::None, prepareFlash, runFlash));
    flash.followsDevice = true;
    // boot and run accept any personality because runSwitch itself deals with a device that is
    // already where it should be.
    rows.push_back(DeviceCommand(QStringLiteral("boot"), {}, QStringLiteral("switch to the bootloader and wait for it"),
                                 0, 0, Mode::None, {}, [](Task& t) { runSwitch(t, Mode::Bootloader); }));
    rows.push_back(DeviceCommand(QStringLiteral("run"), {}, QStringLiteral("switch to the application and wait for it"),
                                 0, 0, Mode::None, {}, [](Task& t) { runSwitch(t, Mode::Application); }));
    return rows;
}

} // namespace

QString PortNamed(const QString& name)
{
    if (name.startsWith(QLatin1String("usb:")))
        return name.mid(4);
    const bool digits = !name.isEmpty() && std::all_of(name.begin(), name.end(), [](QChar c) { return c.isDigit(); });
    return digits ? QString() : name;
}

// Path, mode, version and identifier are in the line even when the identifier is missing
// ("unread"). Port, serial number and USB ids are added, each with its label, only when they are
// known.
QString DeviceLine(const core::DeviceSession* s)
{
    const auto& id = s->identity().id;
    const hid::UsbPlace usb = s->Usb();
    QString line = QStringLiteral("%1  %2  version %3  id %4")
                       .arg(s->Path(), device::ModeName(s->mode()))
                       .arg(s->identity().version)
                       .arg(id ? QString::number(*id) : QStringLiteral("unread"));
    if (!usb.port.isEmpty())
        line += QStringLiteral("  port ") + usb.port;
    if (!usb.serial.isEmpty())
        line += QStringLiteral("  serial ") + usb.serial;
    if (!usb.Ids().isEmpty())
        line += QStringLiteral("  usb ") + usb.Ids();
    return line;
}

// Unlike the line, the object has the same keys for each device, and what is unknown is null. The
// identifier goes in as a double because it has 32 unsigned bits: a value above 2147483647 would
// not fit an int, while a double holds it exactly.
QJsonObject DeviceJson(const core::DeviceSession* s)
{
    auto text = [](const QString& t) { return t.isEmpty() ? QJsonValue() : QJsonValue(t); };
    const hid::UsbPlace usb = s->Usb();
    QJsonObject o;
    o[QStringLiteral("path")] = s->Path();
    o[QStringLiteral("mode")] = device::ModeName(s->mode());
    o[QStringLiteral("version")] = s->identity().version;
    o[QStringLiteral("id")] = s->identity().id ? QJsonValue(double(*s->identity().id)) : QJsonValue();
    o[QStringLiteral("port")] = text(usb.port);
    o[QStringLiteral("serial")] = text(usb.serial);
    o[QStringLiteral("usb_id")] = text(usb.Ids());
    return o;
}

// Sets onSeveral and leaves the other flags at their defaults, which the caller may change on the
// row returned. `prepare` may be an empty function, as for info or boot, so it must be tested
// before it is called.
Command DeviceCommand(const QString& name, const QString& arguments, const QString& help, int minArguments,
                      int maxArguments, device::Mode needs, std::function<int(Plan&, Report&)> prepare,
                      std::function<void(Task&)> run)
{
    Command c;
    c.name = name;
    c.arguments = arguments;
    c.help = help;
    c.minArguments = minArguments;
    c.maxArguments = maxArguments;
    c.onSeveral = true;
    c.needs = needs;
    c.prepare = std::move(prepare);
    c.run = std::move(run);
    return c;
}

// The table is built on the first call and kept until the program ends, so the pointers that
// FindCommand returns stay valid.
const std::vector<Command>& Commands()
{
    static const std::vector<Command> rows = makeCommands();
    return rows;
}

// Picks the longest name that begins the words. For "clock set now", "clock" matches with one
// word, then "clock set" replaces it with two, and one argument is left.
const Command* FindCommand(const QStringList& words)
{
    const Command* found = nullptr;
    qsizetype foundWords = 0;
    for (const Command& c : Commands()) {
        const QStringList name = c.name.split(QLatin1Char(' '));
        // When fewer words are given than the name has, mid() returns a shorter list, which is
        // unequal, so no bounds check is needed.
        if (name.size() <= foundWords || words.mid(0, name.size()) != name)
            continue;
        found = &c;
        foundWords = name.size();
    }
    if (!found)
        return nullptr;
    // Only the longest match is judged by its number of arguments, with no return to a shorter
    // name. "clock set a b" leaves two arguments where one is the most, and the result is null; it
    // is not tried as "clock" with three.
    const qsizetype arguments = words.size() - foundWords;
    return arguments >= found->minArguments && arguments <= found->maxArguments ? found : nullptr;
}

// Counts spaces, so it relies on names having exactly one between words, as the split in
// FindCommand does.
qsizetype NameWords(const Command& command)
{
    return command.name.count(QLatin1Char(' ')) + 1;
}

QString SeveralCommands()
{
    QStringList names;
    for (const Command& c : Commands())
        if (c.onSeveral)
            names << c.name;
    // takeLast() needs a list that is not empty, which holds as long as the table has a row made
    // by DeviceCommand. Names a, b and c give "a, b and c".
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

QString CommandsHelp()
{
    constexpr int Column = 29;
    // Help text starts after two leading blanks and the 29 of the column, at 31. "clock" has 5
    // characters and gets 24 blanks; a head of 29 or more, such as that of "clock set", has its
    // help on the next line, indented by 31.
    const QString indent(2 + Column, QLatin1Char(' '));
    QString text;
    for (const Command& c : Commands()) {
        const QString head = c.arguments.isEmpty() ? c.name : c.name + QLatin1Char(' ') + c.arguments;
        text += QStringLiteral("  ") + head;
        if (head.size() < Column)
            text += QString(Column - head.size(), QLatin1Char(' '));
        else
            text += QLatin1Char('\n') + indent;
        // replace() changes the string it is called on, so it works on a copy of the constant
        // row's text. It indents the further lines of a help text to stand under the first.
        text += QString(c.help).replace(QLatin1Char('\n'), QLatin1Char('\n') + indent) + QLatin1Char('\n');
    }
    return text;
}

// The common end of both ways to get a schedule, from a file or from stdin. Notes and warnings go
// out through Error and do not change the status; only a load that is not ok ends the command.
int TakeSchedule(const schedule::ScheduleLoad& load, Plan& plan, Report& report)
{
    // The note is left out when the file could not be read or has too many lines. For other
    // failures it still comes, ahead of the outcome.
    if (load.problem() != schedule::LoadProblem::TooManyLines && !load.FileProblem() && load.dropped() > 0
        && !plan.quiet)
        report.Error(QStringLiteral("%1 empty or comment line(s) skipped").arg(load.dropped()));
    if (!load.ok()) {
        report.Outcome(FileError, English(load));
        return FileError;
    }
    // An empty table is a schedule too, but one that is seldom meant.
    if (load.EmptiesTable())
        report.Error(EmptiesTableWarning(load.source()));
    // Reached only after a good load, so a failed one leaves the plan's table as it was.
    plan.table = load.table();
    return Done;
}

QString EmptiesTableWarning(const QString& source)
{
    return QStringLiteral("warning: %1 holds no schedule entry: a write empties the device's whole table (all %2 "
                          "entries)")
        .arg(source)
        .arg(device::ScheduleEntryCount);
}

} // namespace cli
