// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The table of kd718's commands, one row each: how each is written, what it
// needs and what it does on one device. Each command's row is made in its
// own file (src/cli/commands/); this holds the table and what rows share.
#include "core/DeviceHub.h"
#include "core/DeviceSession.h"
#include "device/Result.h"
#include "device/Identification.h"
#include "device/ClockOperations.h"
#include "schedule/ScheduleTransfer.h"
#include "schedule/ScheduleTable.h"
#include "firmware/ImageFile.h"
#include "schedule/ScheduleFileLoad.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace cli {

class Report;
struct Choice;
class SaveFolder;
class Task;
struct Row;

// What a command's checks leave for its devices.
struct Plan {
    QStringList words;                            // the command and its arguments, as given
    QStringList arguments;                        // the words after the command's name
    std::optional<firmware::FirmwareImage> image; // flash (its 28 KiB only for flash)
    schedule::ScheduleTable table {};             // schedule write
    QDateTime when;                               // clock set: the host's local time; invalid: the time it is set
    bool scheduleFromStdin = false;     // schedule write -: the table comes from stdin, read before any device
    bool quiet = false;                 // --quiet: no note of skipped lines
    bool several = false;               // --all or several --device
    int maxOffset = -1;                 // clock: --max-offset (-1: none)
    bool intoFolder = false;            // schedule read: one file per device into the folder given
    QList<int> tableLines;              // schedule diff: the file's line of each entry of `table` (0: none)
    std::shared_ptr<SaveFolder> folder; // schedule read on several devices: where the files go
};

struct Command {
    QString name;      // one or two words: "clock set"
    QString arguments; // as --help shows them
    QString help;      // what it does, for --help
    int minArguments = 0;
    int maxArguments = 0;
    // Runs with --all and with several --device.
    bool onSeveral = false;
    // The personality a device must run (Mode::None: any).
    device::Mode needs = device::Mode::None;
    // The device restarts: it is found again only by its identifier, so one
    // whose identifier is unknown, or is shared with another, is not used.
    bool followsDevice = false;
    // Refuses a device whose identifier another attached device reports.
    bool refusesTwins = true;
    // Checks what the command needs before any device is touched: 0, or the
    // exit status (the message is reported).
    std::function<int(Plan&, Report&)> prepare;
    // The command on one device; null for a command about the attached
    // devices as a whole (list).
    std::function<void(Task&)> run;
    // A command about the attached devices as a whole: gets every device
    // seen (identified or not); returns the exit status.
    std::function<int(const Choice&, const core::DeviceHub&, Report&)> listing;
    // Needs no device (and no marker): `prepare` is the whole command.
    bool withoutDevice = false;
    // Runs after the table of a run on several devices.
    std::function<void(const std::vector<Row>&, const Plan&, Report&)> afterTable;
    // Runs between that table and its summary.
    std::function<void(const std::vector<Row>&, const Plan&, Report&)> tableNotes;
};

// The row of a command that runs on each device it is given, one or several
// (--all, several --device): its name, its arguments and help as --help
// shows them, how many arguments it takes, the personality it needs, its
// checks before any device and its work on each.
Command DeviceCommand(const QString& name, const QString& arguments, const QString& help, int minArguments,
                      int maxArguments, device::Mode needs, std::function<int(Plan&, Report&)> prepare,
                      std::function<void(Task&)> run);

const std::vector<Command>& Commands();
// How many words the command's name has.
qsizetype NameWords(const Command& command);
// The names of the commands that run on several devices, as a sentence.
QString SeveralCommands();
// The row whose name begins the words and takes the words after it as its
// arguments, or null.
const Command* FindCommand(const QStringList& words);
// The commands part of --help.
QString CommandsHelp();

// Takes a schedule read from a file or stdin into the plan's table: 0, or
// the exit status with the message reported.
int TakeSchedule(const schedule::ScheduleLoad& load, Plan& plan, Report& report);
// The warning of a write (and a check) of a file whose table is empty.
QString EmptiesTableWarning(const QString& source);
// The schedule file of check and diff (- for stdin, read to its end);
// nothing (the outcome reported) when it gives no lines at all.
std::optional<schedule::ScheduleLoad> LoadScheduleArgument(const QString& name, Report& report);
// "1 entry", "7 entries".
QString EntryCount(qsizetype n);

// A device as list and info show it: a line, and a JSON object.
QString DeviceLine(const core::DeviceSession* session);
QJsonObject DeviceJson(const core::DeviceSession* session);

} // namespace cli
