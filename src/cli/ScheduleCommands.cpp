// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/ScheduleCommands.h"
#include "cli/FileReasons.h"
#include "cli/Input.h"
#include "cli/Options.h"
#include "cli/Report.h"
#include "cli/SaveFolder.h"
#include "cli/Task.h"
#include "schedule/ScheduleCheck.h"
#include "schedule/ScheduleDiff.h"
#include "schedule/ScheduleFileLoad.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <cstdio>
#include <memory>

namespace cli {

namespace {

using schedule::EntryField;
using schedule::Finding;

QString entryCount(qsizetype n)
{
    return n == 1 ? QStringLiteral("1 entry") : QStringLiteral("%1 entries").arg(n);
}

QString plural(qsizetype n, const char* word)
{
    // The plural just adds an "s": "1 error", "0 errors", "3 warnings". For "entry" there is
    // entryCount.
    return QStringLiteral("%1 %2%3").arg(n).arg(QLatin1String(word)).arg(n == 1 ? "" : "s");
}

// The range a field's warning names.
QString rangeText(EntryField field)
{
    switch (field) {
    case EntryField::Day: return QStringLiteral("1-31");
    case EntryField::Month: return QStringLiteral("1-12");
    case EntryField::Weekday: return QStringLiteral("1-7 (1 = Sunday .. 7 = Saturday, as the device clock counts)");
    case EntryField::Hours: return QStringLiteral("00-23");
    case EntryField::Minutes:
    case EntryField::Seconds: return QStringLiteral("00-59");
    default: return {};
    }
}

// A finding in English, without the file and line.
QString findingText(const Finding& f, const schedule::CheckedLine& line)
{
    const schedule::ScheduleEntry& e = line.value;
    switch (f.kind) {
    case Finding::NotAScheduleLine:
        // A line that is no schedule line can be of any length, so the message quotes its first 60
        // characters.
        return QStringLiteral("not a schedule line: %1").arg(line.text.left(60));
    case Finding::TooManyLines:
        return QStringLiteral("more schedule lines than the device's %1 entries hold; a write refuses the file")
            .arg(schedule::MaxScheduleLines);
    case Finding::OutOfRange:
        return QStringLiteral("warning: %1 %2 is outside %3")
            .arg(schedule::FieldName(f.field), schedule::FieldText(e, f.field), rangeText(f.field));
    case Finding::DayNotInMonth: {
        const QString year = schedule::FieldText(e, EntryField::Year);
        // The year may be given without digits, and then the message leaves it out. With "23" it
        // reads "of 2023". Both characters are looked at, so the field's text must have at least
        // two.
        const bool yearGiven = year[0].isDigit() && year[1].isDigit();
        return QStringLiteral("warning: month %1%2 has no day %3")
            .arg(schedule::FieldText(e, EntryField::Month),
                 yearGiven ? QStringLiteral(" of 20") + year : QString(), schedule::FieldText(e, EntryField::Day));
    }
    case Finding::EmptyEntry:
        return QStringLiteral("warning: a field \"--\" makes the entry empty: the device skips it, and a read gives "
                              "no line for it");
    case Finding::SameAsLine:
        return QStringLiteral("warning: the same entry as line %1").arg(f.other);
    case Finding::OnAndOff:
        // The finding holds just the number of the other line. Its state follows from this
        // entry's: when this one says ON, the other must say OFF.
        return QStringLiteral("warning: switches CH%1 %2 at the moment at which line %3 switches it %4")
            .arg(schedule::FieldText(e, EntryField::Channel), schedule::FieldText(e, EntryField::State))
            .arg(f.other)
            .arg(schedule::FieldText(e, EntryField::State) == QLatin1String("ON") ? QStringLiteral("OFF")
                                                                                   : QStringLiteral("ON"));
    }
    return {};
}

// Standard input to its end, at most one byte more than a schedule file has
// (the load then says it is too long).
QByteArray readStdin(QString& error)
{
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly)) {
        error = in.errorString();
        return {};
    }
    QByteArray bytes;
    const qint64 limit = qint64(schedule::MaxScheduleFileSize) + 1;
    // A pipe may hand over less than was asked for, so reading goes on until the limit or an empty
    // chunk.
    while (bytes.size() < limit) {
        const QByteArray chunk = in.read(limit - bytes.size());
        // An empty chunk means either the end of the input or a failure; the file's error state
        // tells which. On failure `error` is set, and loadFile then drops the bytes read so far.
        if (chunk.isEmpty()) {
            if (in.error() != QFileDevice::NoError)
                error = in.errorString();
            break;
        }
        bytes += chunk;
    }
    return bytes;
}

// The file of check and diff; nothing (the outcome reported) when it gives
// no lines at all.
std::optional<schedule::ScheduleLoad> loadFile(const QString& name, Report& report)
{
    schedule::ScheduleLoad load;
    if (name == QLatin1String("-")) {
        QString error;
        const QByteArray bytes = readStdin(error);
        if (!error.isEmpty()) {
            report.Outcome(FileError, QStringLiteral("standard input cannot be read: %1").arg(error));
            return std::nullopt;
        }
        load = schedule::ScheduleLoad::FromBytes(bytes, QStringLiteral("standard input"));
    } else {
        load = schedule::ScheduleLoad::FromFile(name);
    }
    // FileProblem is asked here and not ok(): a file whose lines break the rules still loads, so
    // that runCheck can list what is wrong. prepareDiff asks for ok() itself.
    if (load.FileProblem()) {
        report.Outcome(FileError, English(load));
        return std::nullopt;
    }
    return load;
}

// schedule check FILE|-: the write's rules and the warnings, with no device.
int runCheck(Plan& plan, Report& report)
{
    // This is the command's prepare step and does the whole job: it needs no device, so its return
    // value is the outcome of the command.
    const std::optional<schedule::ScheduleLoad> load = loadFile(plan.arguments[0], report);
    if (!load)
        return FileError;
    // `lines` and `numbers` run in parallel: the text at an index belongs to the file line number
    // at the same index. They must be filled together.
    schedule::KeptLines kept;
    for (const schedule::ScheduleLine& line : load->lines()) {
        kept.lines << line.text;
        kept.numbers << line.fileLine;
    }
    kept.dropped = load->dropped();
    const schedule::ScheduleCheck check = schedule::CheckSchedule(kept);
    const QString name = load->source();

    QJsonArray entries;
    for (const schedule::CheckedLine& line : check.lines) {
        // The JSON entries hold what a device would act on. Lines that did not parse and empty
        // entries show up through the findings instead.
        if (!line.parsed || schedule::IsEmptyEntry(line.value))
            continue;
        QJsonObject o = schedule::EntryJson(line.value);
        o[QStringLiteral("line")] = line.line;
        // `entry` is the place in the device's table, from 0 in the code and from 1 in the output.
        // A negative value means the line has no place there and becomes null.
        o[QStringLiteral("entry")] = line.entry >= 0 ? QJsonValue(line.entry + 1) : QJsonValue();
        entries.append(o);
    }
    // Findings come in the order of their lines: one walk through the lines
    // finds each one's line (a file of a megabyte has some 40,000).
    QJsonArray findings;
    qsizetype at = 0;
    for (const Finding& f : check.findings) {
        while (at + 1 < check.lines.size() && check.lines[at].line < f.line)
            ++at;
        const schedule::CheckedLine& line = check.lines[at];
        Q_ASSERT(line.line == f.line);
        QString text = findingText(f, line);
        QJsonObject o{{QStringLiteral("line"), f.line},
                      {QStringLiteral("severity"), f.IsError() ? QStringLiteral("error") : QStringLiteral("warning")},
                      {QStringLiteral("kind"), f.KindName()}};
        // 0 means the finding refers to no second line, so the key is left out.
        if (f.other)
            o[QStringLiteral("other_line")] = f.other;
        if (f.kind == Finding::OutOfRange || f.kind == Finding::DayNotInMonth)
            o[QStringLiteral("field")] = schedule::FieldName(f.field);
        // The JSON object has the severity as a key of its own, so the 9 characters of "warning: "
        // are cut from the message. The text output below keeps them.
        if (text.startsWith(QLatin1String("warning: ")))
            o[QStringLiteral("message")] = text.mid(9);
        else
            o[QStringLiteral("message")] = text;
        findings.append(o);
        // As text, findings are printed while they are found. With --json they are collected and
        // go out with the outcome.
        if (!report.Json())
            report.Line(QStringLiteral("%1, line %2: %3").arg(name).arg(f.line).arg(text));
    }

    // This is said apart from the findings and changes neither the counts nor the status.
    if (load->EmptiesTable())
        report.Error(EmptiesTableWarning(name));
    const int errors = check.Count(true);
    const int warnings = check.Count(false);
    QString summary = QStringLiteral("%1: %2").arg(name, plural(check.lines.size(), "schedule line"));
    if (check.dropped > 0)
        summary += QStringLiteral(" (%1 empty or comment line(s) skipped)").arg(check.dropped);
    summary += QStringLiteral(", %1, %2; ").arg(plural(errors, "error"), plural(warnings, "warning"));
    summary += errors > 0 ? QStringLiteral("a write refuses it") : QStringLiteral("a write takes it");
    // Warnings alone leave the status at Done, because a write would still take the file.
    const int status = errors > 0 ? FileError : Done;
    report.Outcome(status, summary,
                   {{QStringLiteral("command"), plan.words.join(QLatin1Char(' '))},
                    {QStringLiteral("file"), name},
                    {QStringLiteral("lines"), int(check.lines.size())},
                    {QStringLiteral("dropped"), check.dropped},
                    {QStringLiteral("errors"), errors},
                    {QStringLiteral("warnings"), warnings},
                    {QStringLiteral("entries"), entries},
                    {QStringLiteral("findings"), findings}});
    return status;
}

// schedule diff FILE: the file as a write would send it.
int prepareDiff(Plan& plan, Report& report)
{
    // Standard input would be read before Ctrl+C can end the program.
    if (plan.arguments[0] == QLatin1String("-")) {
        report.Outcome(UsageError, QStringLiteral("schedule diff compares with a file; give its name, not -"));
        return UsageError;
    }
    const std::optional<schedule::ScheduleLoad> load = loadFile(plan.arguments[0], report);
    if (!load)
        return FileError;
    // A comparison needs the table a write would send, so a file that a write refuses ends here,
    // before any device is used.
    if (!load->ok()) {
        report.Outcome(FileError, English(*load));
        return FileError;
    }
    plan.table = load->table();
    plan.tableLines = QList<int>(device::ScheduleEntryCount, 0);
    for (size_t k = 0; k < load->lines().size(); ++k)
        plan.tableLines[qsizetype(k)] = load->lines()[k].fileLine;
    return Done;
}

QString entryText(const schedule::ScheduleEntry& entry)
{
    return schedule::IsEmptyEntry(entry) ? QStringLiteral("(empty)") : schedule::FormatScheduleLine(entry);
}

QJsonValue entryJson(const schedule::ScheduleEntry& entry)
{
    // An empty entry is null in JSON, where entryText writes "(empty)".
    if (schedule::IsEmptyEntry(entry))
        return QJsonValue();
    return schedule::EntryJson(entry);
}

void runDiff(Task& t)
{
    // Both functions given to Run share the table: the first fills it from the device, the second
    // compares it. runDiff may have returned by then, so a local variable would not do.
    auto read = std::make_shared<schedule::ScheduleTable>();
    const device::Progress progress = t.ProgressAs(QStringLiteral("reading"));
    t.Run([read, progress](device::Transport& link) { return schedule::ReadSchedule(link, *read, progress); },
          [&t, read](const device::Result& r) {
              if (!r)
                  return t.Fail(r);
              const Plan& plan = t.plan();
              const QString& name = plan.arguments[0];
              // The device's table goes first and the file's second; `d.device` and `d.file` below
              // depend on that order.
              const QList<schedule::EntryDifference> differences =
                  schedule::CompareTables(read->data(), plan.table.data());
              QJsonArray list;
              for (const schedule::EntryDifference& d : differences) {
                  // 0 means the file has no line for this entry, as when the device holds more
                  // entries than the file. The text then names no line and "file_line" is null.
                  const int line = plan.tableLines.value(d.entry);
                  t.cells.lines << (line ? QStringLiteral("entry %1 (%2, line %3):").arg(d.entry + 1).arg(name).arg(line)
                                         : QStringLiteral("entry %1:").arg(d.entry + 1));
                  QString device = entryText(d.device), file = entryText(d.file);
                  // The same line from other bytes: the bytes show where.
                  if (device == file) {
                      // Without the bytes, such a pair would show two equal lines under a heading
                      // that says they differ.
                      device += QStringLiteral("  [%1]").arg(schedule::EntryBytesText(d.device));
                      file += QStringLiteral("  [%1]").arg(schedule::EntryBytesText(d.file));
                  }
                  t.cells.lines << QStringLiteral("  device  ") + device << QStringLiteral("  file    ") + file;
                  QJsonObject o{{QStringLiteral("entry"), d.entry + 1},
                                {QStringLiteral("device"), entryJson(d.device)},
                                {QStringLiteral("file"), entryJson(d.file)},
                                {QStringLiteral("device_bytes"), schedule::EntryBytesText(d.device)},
                                {QStringLiteral("file_bytes"), schedule::EntryBytesText(d.file)}};
                  o[QStringLiteral("file_line")] = line ? QJsonValue(line) : QJsonValue();
                  list.append(o);
              }
              const bool same = differences.isEmpty();
              // The cells feed the table printed for several devices, while the JSON and the
              // message below serve a device's own outcome. `differs` is what afterDiffTable looks
              // at to pick the devices to write to.
              t.cells.result = same ? QStringLiteral("same") : QStringLiteral("differs");
              t.cells.differs = !same;
              if (!same)
                  t.cells.detail = QStringLiteral("%1 of %2 differ").arg(entryCount(differences.size())).arg(
                      device::ScheduleEntryCount);
              QJsonObject json{{QStringLiteral("file"), name},
                               {QStringLiteral("same"), same},
                               {QStringLiteral("differences"), list}};
              if (same)
                  return t.Succeed(QStringLiteral("the device holds the schedule of %1").arg(name), json);
              json[QStringLiteral("result")] = QStringLiteral("differs");
              // The comparison itself worked, so the task succeeds, but with a status other than
              // Done so that scripts can tell. Calling Fail instead would lose the listed
              // differences and take the device out of afterDiffTable's command.
              t.Succeed(QStringLiteral("%1 of %2 differ from %3")
                            .arg(entryCount(differences.size()))
                            .arg(device::ScheduleEntryCount)
                            .arg(name),
                        json, OperationFailed);
          });
}

// After the table of a diff on several devices: the command that writes the
// file into the devices that hold another schedule.
void afterDiffTable(const std::vector<Row>& rows, const Plan& plan, Report& report)
{
    // The command is built up word by word, one "--device NAME" for each device that differs, then
    // "schedule write FILE". The words are quoted for the shell just before they are joined.
    QStringList words{QStringLiteral("kd718")};
    int differing = 0;
    for (const Row& r : rows) {
        // A device whose read failed is left out, since nothing is known of the schedule it holds.
        if (!r.ok || !r.cells.differs)
            continue;
        ++differing;
        words << QStringLiteral("--device") << RedoName(r, rows);
    }
    if (differing == 0)
        return;
    words << QStringLiteral("schedule") << QStringLiteral("write") << plan.arguments[0];
    // Quoted one by one: a file name with a space stays one argument when the line is pasted into
    // a shell.
    for (QString& w : words)
        w = ShellWord(w);
    // The total includes devices that failed, so "2 of 5" does not say that the other three hold
    // the same schedule.
    report.Error(QStringLiteral("%1 of %2 devices hold another schedule than %3")
                     .arg(differing)
                     .arg(rows.size())
                     .arg(plan.arguments[0]));
    report.Error(QStringLiteral("write it into those: ") + words.join(QLatin1Char(' ')));
}

} // namespace

void AddScheduleRows(std::vector<Command>& rows)
{
    Command check;
    check.name = QStringLiteral("schedule check");
    check.arguments = QStringLiteral("FILE|-");
    check.help = QStringLiteral("checks a .shd file (- for stdin) as a write would, without a device,\n"
                                "and warns of what is probably a mistake");
    check.minArguments = check.maxArguments = 1;
    check.withoutDevice = true;
    // No run function is set: with `withoutDevice`, the prepare step is the whole command.
    check.prepare = runCheck;
    rows.push_back(check);
    // This is a reference into `rows`, which another row added to the vector could leave dangling.
    // It is used up below before that can happen.
    Command& diff = rows.emplace_back(
        DeviceCommand(QStringLiteral("schedule diff"), QStringLiteral("FILE"),
                      QStringLiteral("compares the device's schedule with a .shd file entry by entry;\n"
                                     "status 0 when they are the same, 1 when they differ or the device\n"
                                     "failed: --json's \"result\" is \"differs\" or \"failed\""),
                      1, 1, device::Mode::Application, prepareDiff, runDiff));
    diff.afterTable = afterDiffTable;
}

int PrepareScheduleFolder(Plan& plan, Report& report)
{
    const QString& folder = plan.arguments[0];
    // "-" would mean standard output, which cannot take one file per device.
    if (folder == QLatin1String("-")) {
        report.Outcome(UsageError, QStringLiteral("with several devices, schedule read saves one file per device: "
                                                  "give a folder, not -"));
        return UsageError;
    }
    QString error;
    // Opened while preparing, so a folder that is missing its rights or in use is reported before
    // any schedule is read. The plan keeps it, and its lock, for the tasks to save into.
    plan.folder = SaveFolder::Open(folder, error);
    if (!plan.folder) {
        report.Outcome(FileError, error);
        return FileError;
    }
    return Done;
}

void SaveIntoFolder(Task& t, const schedule::ScheduleTable& table)
{
    // The identifier is the file's name, and without one two devices could not be kept apart in
    // the folder.
    if (!t.id())
        return t.Fail(device::Result::Fail(QStringLiteral("saving the schedule"),
                                         QStringLiteral("its identifier could not be read, so its file has no name; "
                                                        "read it alone with --device PATH")));
    // Identifier 301 gives "301.shd". The names have to stay digits and ".shd", because the
    // folder's clean-up of leftover temporary files looks for that form.
    const QString name = QStringLiteral("%1.shd").arg(*t.id());
    // The full path is for messages and JSON. Save gets the bare name, since it works relative to
    // the folder already opened.
    const QString file = QDir(t.plan().arguments[0]).filePath(name);
    const QStringList lines = schedule::FormatScheduleTable(table.data());
    // Every line ends in CR LF, the last one too. A table that formats to no lines is saved as an
    // empty file.
    QByteArray bytes;
    for (const QString& line : lines)
        bytes += line.toLatin1() + "\r\n";
    const SaveFolder::Saved saved = t.plan().folder->Save(name, bytes);
    if (!saved.error.isEmpty()) {
        device::Failure f;
        f.step = QStringLiteral("saving the schedule to");
        f.file = file;
        f.reason = saved.error;
        // The device answered and it was the file that failed, so the status is FileError.
        return t.Fail(device::Result::Fail(f), FileError);
    }
    const QString done = QStringLiteral("%1 saved to %2%3")
                             .arg(entryCount(lines.size()), file,
                                  saved.replaced ? QStringLiteral(", replacing the file of that name") : QString());
    // The same sentence goes into the device's row of the table and into its outcome.
    t.cells.detail = done;
    t.Succeed(done, {{QStringLiteral("entries"), int(lines.size())},
                     {QStringLiteral("file"), file},
                     {QStringLiteral("replaced"), saved.replaced},
                     {QStringLiteral("table"), TableJson(table)}});
}

QJsonArray TableJson(const schedule::ScheduleTable& table)
{
    QJsonArray entries;
    for (int i = 0; i < device::ScheduleEntryCount; ++i) {
        schedule::ScheduleEntry e;
        // Entry i takes ScheduleEntrySize bytes from i times that size. The table must therefore
        // hold all ScheduleEntryCount entries.
        std::copy_n(table.begin() + i * device::ScheduleEntrySize, device::ScheduleEntrySize, e.begin());
        if (schedule::IsEmptyEntry(e))
            continue;
        QJsonObject o = schedule::EntryJson(e);
        // The number is the place in the device's table, not in this list: if entry 2 is empty,
        // the list goes from 1 to 3.
        o[QStringLiteral("entry")] = i + 1;
        entries.append(o);
    }
    return entries;
}

std::optional<qint64> ClockOffset(const QString& clockText, const QDateTime& host)
{
    // A clock text that is no time, or an invalid host time, gives nothing rather than an offset
    // of 0, which would read as being in step.
    const std::optional<QDateTime> device = device::ClockTextTime(clockText);
    if (!device || !host.isValid())
        return std::nullopt;
    // The device counts whole seconds: the host's time is cut to them too.
    QDateTime hostSeconds = host;
    // Without the cut, a fraction of a second would enter the difference. Host 12:00:10.7 and
    // device 12:00:08 give -2: the device is 2 s behind.
    hostSeconds.setTime(QTime(host.time().hour(), host.time().minute(), host.time().second()));
    // Both are local wall-clock time: the device keeps the host's.
    return hostSeconds.secsTo(*device);
}

QString OffsetText(qint64 seconds)
{
    if (seconds == 0)
        return QStringLiteral("in step with the host");
    // The amount is worked out without its sign; the words at the end give the direction.
    const qint64 s = seconds < 0 ? -seconds : seconds;
    QString amount;
    // % and / have equal rank and go from left to right: 90061 s gives 1 d, then 90061 % 86400 =
    // 3661 and 3661 / 3600 = 1 h. 3725 s falls to the next case and gives "1 h 02 min".
    if (s >= 86400)
        amount = QStringLiteral("%1 d %2 h ").arg(s / 86400).arg(s % 86400 / 3600);
    else if (s >= 3600)
        amount = QStringLiteral("%1 h %2 min ").arg(s / 3600).arg(s % 3600 / 60, 2, 10, QLatin1Char('0'));
    else if (s >= 60)
        amount = QStringLiteral("%1 min ").arg(s / 60);
    // From a day on, minutes and seconds are left out: 90061 s is "1 d 1 h". Below that the
    // seconds always follow, so 3725 s ends in "5 s" and 60 s reads "1 min 0 s".
    if (s < 86400)
        amount += QStringLiteral("%1 s ").arg(s % 60);
    return amount + (seconds < 0 ? QStringLiteral("behind the host") : QStringLiteral("ahead of the host"));
}

} // namespace cli
