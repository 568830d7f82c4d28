// SPDX-License-Identifier: GPL-3.0-or-later
// schedule diff: the device's table against a .shd file, entry by entry; on
// several devices, the command that writes the file into those that differ.
#include "cli/FileReasons.h"
#include "cli/Options.h"
#include "cli/Report.h"
#include "cli/Task.h"
#include "cli/commands/Rows.h"
#include "schedule/ScheduleCheck.h"
#include "schedule/ScheduleDiff.h"
#include "schedule/ScheduleFileLoad.h"
#include "schedule/ScheduleFormat.h"

#include <QJsonArray>

#include <memory>
#include <optional>

namespace cli::commands {

namespace {

// schedule diff FILE: the file as a write would send it.
int prepareDiff(Plan& plan, Report& report)
{
    // Standard input would be read before Ctrl+C can end the program.
    if (plan.arguments[0] == QLatin1String("-")) {
        // Refused before the load below, which would otherwise take the input.
        report.Outcome(UsageError, QStringLiteral("schedule diff compares with a file; give its name, not -"));
        return UsageError;
    }
    const std::optional<schedule::ScheduleLoad> load = LoadScheduleArgument(plan.arguments[0], report);
    if (!load)
        return FileError;
    // A file that was read can still be unfit to write. The diff stops here, since the comparison
    // needs the full table that a write would send.
    if (!load->ok()) {
        report.Outcome(FileError, English(*load));
        return FileError;
    }
    plan.table = load->table();
    // One number for each entry of the device, 0 where the file has no line for it. runDiff reads
    // 0 as "no line", which works because file lines count from 1.
    plan.tableLines = QList<int>(device::ScheduleEntryCount, 0);
    for (size_t k = 0; k < load->lines().size(); ++k)
        plan.tableLines[qsizetype(k)] = load->lines()[k].fileLine;
    return Done;
}

// For people to read. Two entries with different bytes can give the same text here, which runDiff
// has to handle.
QString entryText(const schedule::ScheduleEntry& entry)
{
    return schedule::IsEmptyEntry(entry) ? QStringLiteral("(empty)") : schedule::FormatScheduleLine(entry);
}

// An empty entry becomes null, so that it cannot be taken for an entry with fields.
QJsonValue entryJson(const schedule::ScheduleEntry& entry)
{
    if (schedule::IsEmptyEntry(entry))
        return QJsonValue();
    return schedule::EntryJson(entry);
}

// Reads the whole table first and compares it afterwards with the one prepareDiff put into the
// plan. A failed read ends in Fail before any cell is filled, so a partly read table is never
// compared.
void runDiff(Task& t)
{
    // Held by both lambdas: the first fills the table and the second reads it, and it lives as
    // long as either does.
    auto read = std::make_shared<schedule::ScheduleTable>();
    const device::Progress progress = t.ProgressAs(QStringLiteral("reading"));
    t.Run([read, progress](device::Transport& link) { return schedule::ReadSchedule(link, *read, progress); },
          [&t, read](const device::Result& r) {
              if (!r)
                  return t.Fail(r);
              const Plan& plan = t.plan();
              const QString& name = plan.arguments[0];
              const QList<schedule::EntryDifference> differences
                  = schedule::CompareTables(read->data(), plan.table.data());
              QJsonArray list;
              for (const schedule::EntryDifference& d : differences) {
                  // Entries are counted from 0 here and from 1 in what the user sees. A difference
                  // at entry 4 with no line in the file reads "entry 5:", without the file's name.
                  const int line = plan.tableLines.value(d.entry);
                  t.cells.lines << (line
                                        ? QStringLiteral("entry %1 (%2, line %3):").arg(d.entry + 1).arg(name).arg(line)
                                        : QStringLiteral("entry %1:").arg(d.entry + 1));
                  QString device = entryText(d.device), file = entryText(d.file);
                  // The same line from other bytes: the bytes show where.
                  if (device == file) {
                      // Both sides get their bytes, since the two texts alone would look the same.
                      // The JSON below carries the bytes for every difference, so there it needs
                      // no such case.
                      device += QStringLiteral("  [%1]").arg(schedule::EntryBytesText(d.device));
                      file += QStringLiteral("  [%1]").arg(schedule::EntryBytesText(d.file));
                  }
                  t.cells.lines << QStringLiteral("  device  ") + device << QStringLiteral("  file    ") + file;
                  QJsonObject o {{QStringLiteral("entry"), d.entry + 1},
                                 {QStringLiteral("device"), entryJson(d.device)},
                                 {QStringLiteral("file"), entryJson(d.file)},
                                 {QStringLiteral("device_bytes"), schedule::EntryBytesText(d.device)},
                                 {QStringLiteral("file_bytes"), schedule::EntryBytesText(d.file)}};
                  // Null rather than 0 when the file has no line for this entry, so that 0 is not
                  // taken for a line number.
                  o[QStringLiteral("file_line")] = line ? QJsonValue(line) : QJsonValue();
                  list.append(o);
              }
              const bool same = differences.isEmpty();
              t.cells.result = same ? QStringLiteral("same") : QStringLiteral("differs");
              // afterDiffTable picks its devices by this flag.
              t.cells.differs = !same;
              if (!same)
                  t.cells.detail = QStringLiteral("%1 of %2 differ")
                                       .arg(EntryCount(differences.size()))
                                       .arg(device::ScheduleEntryCount);
              QJsonObject json {{QStringLiteral("file"), name},
                                {QStringLiteral("same"), same},
                                {QStringLiteral("differences"), list}};
              if (same)
                  return t.Succeed(QStringLiteral("the device holds the schedule of %1").arg(name), json);
              json[QStringLiteral("result")] = QStringLiteral("differs");
              // The comparison itself worked, so this goes through Succeed with the differences,
              // and OperationFailed only sets the exit status that tells scripts the two differ.
              // The name is filled in last, so a % in it is not taken for a place marker.
              t.Succeed(QStringLiteral("%1 of %2 differ from %3")
                            .arg(EntryCount(differences.size()))
                            .arg(device::ScheduleEntryCount)
                            .arg(name),
                        json, OperationFailed);
          });
}

// After the table of a diff on several devices: the command that writes the
// file into the devices that hold another schedule.
void afterDiffTable(const std::vector<Row>& rows, const Plan& plan, Report& report)
{
    // Built as separate words and joined only at the end, so that each can be quoted by itself.
    QStringList words {QStringLiteral("kd718")};
    int differing = 0;
    for (const Row& r : rows) {
        // A device that failed is left out: whether its schedule differs is not known.
        if (!r.ok || !r.cells.differs)
            continue;
        ++differing;
        // RedoName gets all the rows besides this one, so the name can depend on the other
        // devices.
        words << QStringLiteral("--device") << RedoName(r, rows);
    }
    if (differing == 0)
        return;
    // The options come first and the command after them: with devices A and B differing, the words
    // after the program's name are --device A --device B schedule write FILE.
    words << QStringLiteral("schedule") << QStringLiteral("write") << plan.arguments[0];
    // Done before the join: the spaces between the words must stay outside the quoting.
    for (QString& w : words)
        w = ShellWord(w);
    // The total counts every row, failed ones too, so the devices not counted as differing are not
    // all known to be the same.
    report.Error(QStringLiteral("%1 of %2 devices hold another schedule than %3")
                     .arg(differing)
                     .arg(rows.size())
                     .arg(plan.arguments[0]));
    report.Error(QStringLiteral("write it into those: ") + words.join(QLatin1Char(' ')));
}

} // namespace

void AddScheduleDiff(std::vector<Command>& table)
{
    // prepareDiff must have succeeded before runDiff, which takes the table and the line numbers
    // from the plan.
    Command& diff = table.emplace_back(
        DeviceCommand(QStringLiteral("schedule diff"), QStringLiteral("FILE"),
                      QStringLiteral("compares the device's schedule with a .shd file entry by entry;\n"
                                     "status 0 when they are the same, 1 when they differ or the device\n"
                                     "failed: --json's \"result\" is \"differs\" or \"failed\""),
                      1, 1, device::Mode::Application, prepareDiff, runDiff));
    diff.afterTable = afterDiffTable;
}

} // namespace cli::commands
