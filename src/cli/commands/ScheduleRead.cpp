// SPDX-License-Identifier: GPL-3.0-or-later
// schedule read: the device's table as .shd text into a file, to stdout, or
// on several devices into a folder, one file per device named by its
// identifier.
#include "cli/FileReasons.h"
#include "cli/Input.h"
#include "cli/Options.h"
#include "cli/Report.h"
#include "cli/SaveFolder.h"
#include "cli/Task.h"
#include "cli/commands/Rows.h"
#include "schedule/ScheduleCheck.h"
#include "schedule/ScheduleFile.h"
#include "schedule/ScheduleFormat.h"

#include <QDir>
#include <QJsonArray>

#include <memory>

namespace cli::commands {

namespace {

// The non-empty entries of a table, each as its fields ("entry" from 1).
QJsonArray tableJson(const schedule::ScheduleTable& table)
{
    // Skipped entries leave gaps in the numbers: with only the first and third entries in use, the
    // array has two objects, with "entry" 1 and 3.
    QJsonArray entries;
    for (int i = 0; i < device::ScheduleEntryCount; ++i) {
        schedule::ScheduleEntry e;
        // The table is one run of bytes, with entry i starting at i times the entry size; entry 3
        // for the user is i = 2 and starts two entry sizes in. The copy fills the whole of e,
        // which has no values before it.
        std::copy_n(table.begin() + i * device::ScheduleEntrySize, device::ScheduleEntrySize, e.begin());
        if (schedule::IsEmptyEntry(e))
            continue;
        QJsonObject o = schedule::EntryJson(e);
        o[QStringLiteral("entry")] = i + 1;
        entries.append(o);
    }
    return entries;
}

// On several devices: FOLDER (made when missing) gets one file per device,
// named by its identifier.
int prepareFolder(Plan& plan, Report& report)
{
    const QString& folder = plan.arguments[0];
    // Reached only with several devices: for a single one, prepareScheduleRead comes here only for
    // a name that ends in a slash.
    if (folder == QLatin1String("-")) {
        report.Outcome(UsageError,
                       QStringLiteral("with several devices, schedule read saves one file per device: "
                                      "give a folder, not -"));
        return UsageError;
    }
    QString error;
    // Opened while preparing, so a folder that cannot be used ends the command before a schedule
    // is read. The plan keeps it for saveIntoFolder, which saves each device's file through it.
    plan.folder = SaveFolder::Open(folder, error);
    if (!plan.folder) {
        report.Outcome(FileError, error);
        return FileError;
    }
    return Done;
}

// Called from runScheduleRead once the table is read. It ends the task on every path, by Fail or
// by Succeed, so the caller returns straight after it.
void saveIntoFolder(Task& t, const schedule::ScheduleTable& table)
{
    // Checked before the identifier is dereferenced for the file name.
    if (!t.id())
        return t.Fail(device::Result::Fail(QStringLiteral("saving the schedule"),
                                           QStringLiteral("its identifier could not be read, so its file has no name; "
                                                          "read it alone with --device PATH")));
    const QString name = QStringLiteral("%1.shd").arg(*t.id());
    // This path is for messages and JSON only; the save itself goes through the open folder and
    // takes the bare name.
    const QString file = QDir(t.plan().arguments[0]).filePath(name);
    const QStringList lines = schedule::FormatScheduleTable(table.data());
    QByteArray bytes;
    // Each line ends in CR LF, the last one too, just as in the text sent to stdout.
    for (const QString& line : lines)
        bytes += line.toLatin1() + "\r\n";
    const SaveFolder::Saved saved = t.plan().folder->Save(name, bytes);
    // An empty error text is the sign of success. Otherwise the failure gets the full path, and
    // the status is FileError because the device did its part and the file did not.
    if (!saved.error.isEmpty()) {
        device::Failure f;
        f.step = QStringLiteral("saving the schedule to");
        f.file = file;
        f.reason = saved.error;
        return t.Fail(device::Result::Fail(f), FileError);
    }
    // The three texts are put in by one call of arg, so a % in the path is not taken for a place
    // marker.
    const QString done = QStringLiteral("%1 saved to %2%3")
                             .arg(EntryCount(lines.size()), file,
                                  saved.replaced ? QStringLiteral(", replacing the file of that name") : QString());
    t.cells.detail = done;
    t.Succeed(done,
              {{QStringLiteral("entries"), int(lines.size())},
               {QStringLiteral("file"), file},
               {QStringLiteral("replaced"), saved.replaced},
               {QStringLiteral("table"), tableJson(table)}});
}

// Settles where the schedule will go before the device is read, so a bad destination costs no
// transfer.
int prepareScheduleRead(Plan& plan, Report& report)
{
    const QString& file = plan.arguments[0];
    // A folder: with several devices, and for one device a name that ends
    // in a slash (as the redo line of a run on several names a single
    // failed device).
    plan.intoFolder = plan.several || file.endsWith(QLatin1Char('/'));
    if (plan.intoFolder)
        return prepareFolder(plan, report);
    // Standard output has no file to check, and ScheduleOutput would take "-" as a file name.
    if (file == QLatin1String("-"))
        return Done;
    // An empty problem means the name can be written to. Nothing is written yet, and the result is
    // not kept: runScheduleRead asks again when it has the data.
    const OutputFile output = ScheduleOutput(file);
    if (output.problem.isEmpty())
        return Done;
    report.Outcome(FileError,
                   QStringLiteral("saving the schedule to %1: %2; kd718 writes only into a regular file "
                                  "or a new one")
                       .arg(file, output.problem));
    return FileError;
}

// Reads the whole table, then hands it to one of three destinations: the folder, stdout or a
// single file. Each one ends the task exactly once, and a failed read reaches none of them, so no
// file is written from a partly read table.
void runScheduleRead(Task& t)
{
    Report& report = t.report();
    // Shared by the reading lambda and the one that handles the result, so the table lasts until
    // the second is done with it.
    auto read = std::make_shared<schedule::ScheduleTable>();
    const device::Progress progress = t.ProgressAs(QStringLiteral("reading"));
    t.Run([read, progress](device::Transport& link) { return schedule::ReadSchedule(link, *read, progress); },
          [&t, &report, read](const device::Result& r) {
              if (!r)
                  return t.Fail(r);
              if (t.plan().intoFolder)
                  return saveIntoFolder(t, *read);
              const QStringList lines = schedule::FormatScheduleTable(read->data());
              const QString& file = t.plan().arguments[0];
              if (file == QLatin1String("-")) {
                  // With --json the lines are part of the one document.
                  if (report.Json())
                      return t.Succeed(QStringLiteral("%1 schedule entries").arg(lines.size()),
                                       {{QStringLiteral("entries"), int(lines.size())},
                                        {QStringLiteral("lines"), QJsonArray::fromStringList(lines)},
                                        {QStringLiteral("table"), tableJson(*read)}});
                  // The lines are gathered into one block, and the output is handed over only when
                  // it is complete.
                  QByteArray text;
                  for (const QString& line : lines)
                      text += line.toLatin1() + "\r\n";
                  report.Data(text);
                  // The text is empty because the schedule is itself the output here; a sentence
                  // would not be part of it.
                  return t.Succeed(QString());
              }
              // Checked again: the name may have changed while the device was read.
              const OutputFile output = ScheduleOutput(file);
              // Filled by whichever of the two branches below fails. An empty step after them
              // means that the file was saved.
              device::Failure f;
              if (!output.problem.isEmpty()) {
                  f.step = QStringLiteral("saving the schedule to");
                  f.file = file;
                  f.reason = output.problem + QStringLiteral("; kd718 writes only into a regular file or a new one");
              } else if (schedule::ScheduleSave save = schedule::SaveSchedule(output.path, lines); !save.ok()) {
                  save.path = file; // named as the user gave it, not as the file a link names
                  // The sentence from English goes into the step alone, with file and reason left
                  // empty. It must not be empty, since the test below would then take the failed
                  // save for a success.
                  f.step = English(save);
              }
              // FileError rather than the plain failure of a read: the device answered, and only
              // the saving went wrong.
              if (!f.step.isEmpty())
                  return t.Fail(device::Result::Fail(f), FileError);
              t.Succeed(QStringLiteral("%1 schedule entries saved to %2").arg(lines.size()).arg(file),
                        {{QStringLiteral("entries"), int(lines.size())},
                         {QStringLiteral("file"), file},
                         {QStringLiteral("table"), tableJson(*read)}});
          });
}

} // namespace

void AddScheduleRead(std::vector<Command>& table)
{
    // One argument is required, and prepareScheduleRead must run first, since it sets the folder
    // and the choice that runScheduleRead depends on. The row needs no further fields, so it is
    // added without keeping a reference.
    table.push_back(DeviceCommand(QStringLiteral("schedule read"), QStringLiteral("FILE|-|FOLDER"),
                                  QStringLiteral("saves the schedule as .shd text (CR LF lines) into a regular file\n"
                                                 "or a new one; - for stdout; with several devices (or FOLDER/ with\n"
                                                 "a slash), into FOLDER as <identifier>.shd, one file per device"),
                                  1, 1, device::Mode::Application, prepareScheduleRead, runScheduleRead));
}

} // namespace cli::commands
