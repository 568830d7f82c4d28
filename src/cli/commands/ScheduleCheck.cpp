// SPDX-License-Identifier: GPL-3.0-or-later
// schedule check: a .shd file (or stdin) checked as a write would check it,
// without a device, with warnings of what is probably a mistake.
#include "cli/Options.h"
#include "cli/Report.h"
#include "cli/commands/Rows.h"
#include "schedule/ScheduleCheck.h"
#include "schedule/ScheduleFileLoad.h"
#include "schedule/ScheduleFormat.h"

#include <QJsonArray>

#include <optional>

namespace cli::commands {

namespace {

using schedule::EntryField;
using schedule::Finding;

// Only exactly 1 goes without the "s": 0 gives "0 errors", 1 "1 error", 2 "2 errors".
QString plural(qsizetype n, const char* word)
{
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
    // Fields without a range here give an empty text, which would leave the warning's sentence
    // without its end. A field newly checked for its range needs a case above.
    default: return {};
    }
}

// A finding in English, without the file and line.
QString findingText(const Finding& f, const schedule::CheckedLine& line)
{
    // The entry is used only by the kinds that speak of fields; for a line that is no schedule
    // line, the text is quoted instead, cut to 60 characters.
    const schedule::ScheduleEntry& e = line.value;
    switch (f.kind) {
    // The texts of warnings begin with "warning: " and those of errors do not. runCheck relies on
    // that exact prefix when it fills the JSON message, so a new warning must begin the same way.
    case Finding::NotAScheduleLine: return QStringLiteral("not a schedule line: %1").arg(line.text.left(60));
    case Finding::TooManyLines:
        return QStringLiteral("more schedule lines than the device's %1 entries hold; a write refuses the file")
            .arg(schedule::MaxScheduleLines);
    case Finding::OutOfRange:
        return QStringLiteral("warning: %1 %2 is outside %3")
            .arg(schedule::FieldName(f.field), schedule::FieldText(e, f.field), rangeText(f.field));
    // The year is named only when both of its characters are digits: "23" gives "of 2023", while a
    // year that is not given as digits leaves the month alone in the sentence. The test reads two
    // characters, so the field's text must have at least that many.
    case Finding::DayNotInMonth: {
        const QString year = schedule::FieldText(e, EntryField::Year);
        const bool yearGiven = year[0].isDigit() && year[1].isDigit();
        return QStringLiteral("warning: month %1%2 has no day %3")
            .arg(schedule::FieldText(e, EntryField::Month), yearGiven ? QStringLiteral(" of 20") + year : QString(),
                 schedule::FieldText(e, EntryField::Day));
    }
    case Finding::EmptyEntry:
        return QStringLiteral("warning: a field \"--\" makes the entry empty: the device skips it, and a read gives "
                              "no line for it");
    case Finding::SameAsLine: return QStringLiteral("warning: the same entry as line %1").arg(f.other);
    // Only this entry's state is looked at: the other line is known to hold the opposite one, so
    // ON here means OFF there.
    case Finding::OnAndOff:
        return QStringLiteral("warning: switches CH%1 %2 at the moment at which line %3 switches it %4")
            .arg(schedule::FieldText(e, EntryField::Channel), schedule::FieldText(e, EntryField::State))
            .arg(f.other)
            .arg(schedule::FieldText(e, EntryField::State) == QLatin1String("ON") ? QStringLiteral("OFF")
                                                                                  : QStringLiteral("ON"));
    }
    // The switch has no default; a kind without a case would come out as an empty message.
    return {};
}

// schedule check FILE|-: the write's rules and the warnings, with no device.
int runCheck(Plan& plan, Report& report)
{
    // The load is not tested with ok() as schedule diff does: a file that was read but has bad
    // lines goes on to the check, so that its findings can be listed.
    const std::optional<schedule::ScheduleLoad> load = LoadScheduleArgument(plan.arguments[0], report);
    if (!load)
        return FileError;
    // Texts and numbers are parallel lists: the same index must mean the same line in both. The
    // numbers are those of the source file, so findings point at the user's lines even where
    // comment lines were skipped.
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
        // Lines that did not parse have no fields to show, and empty entries are left out as well;
        // both still count in "lines", so "entries" can be shorter than that number.
        if (!line.parsed || schedule::IsEmptyEntry(line.value))
            continue;
        QJsonObject o = schedule::EntryJson(line.value);
        o[QStringLiteral("line")] = line.line;
        // The entry number is counted from 0 inside and from 1 outside: 0 becomes 1. A negative
        // number means that the line has no entry, and becomes null.
        o[QStringLiteral("entry")] = line.entry >= 0 ? QJsonValue(line.entry + 1) : QJsonValue();
        entries.append(o);
    }
    // Findings come in the order of their lines: one walk through the lines
    // finds each one's line (a file of a megabyte has some 40,000).
    QJsonArray findings;
    qsizetype at = 0;
    for (const Finding& f : check.findings) {
        // The bound keeps the position on the last line at the furthest, so the walk cannot run
        // off the end.
        while (at + 1 < check.lines.size() && check.lines[at].line < f.line)
            ++at;
        const schedule::CheckedLine& line = check.lines[at];
        Q_ASSERT(line.line == f.line);
        QString text = findingText(f, line);
        QJsonObject o {{QStringLiteral("line"), f.line},
                       {QStringLiteral("severity"), f.IsError() ? QStringLiteral("error") : QStringLiteral("warning")},
                       {QStringLiteral("kind"), f.KindName()}};
        // Line numbers start at 1, so 0 in "other" means that no second line is involved, and the
        // key is left out.
        if (f.other)
            o[QStringLiteral("other_line")] = f.other;
        if (f.kind == Finding::OutOfRange || f.kind == Finding::DayNotInMonth)
            o[QStringLiteral("field")] = schedule::FieldName(f.field);
        // The severity has its own key, so the nine characters of "warning: " are cut from the
        // message; the printed line keeps them.
        if (text.startsWith(QLatin1String("warning: ")))
            o[QStringLiteral("message")] = text.mid(9);
        else
            o[QStringLiteral("message")] = text;
        findings.append(o);
        if (!report.Json())
            report.Line(QStringLiteral("%1, line %2: %3").arg(name).arg(f.line).arg(text));
    }

    // Said besides the findings: it is in neither count below and does not change the status.
    if (load->EmptiesTable())
        report.Error(EmptiesTableWarning(name));
    const int errors = check.Count(true);
    const int warnings = check.Count(false);
    QString summary = QStringLiteral("%1: %2").arg(name, plural(check.lines.size(), "schedule line"));
    if (check.dropped > 0)
        summary += QStringLiteral(" (%1 empty or comment line(s) skipped)").arg(check.dropped);
    summary += QStringLiteral(", %1, %2; ").arg(plural(errors, "error"), plural(warnings, "warning"));
    summary += errors > 0 ? QStringLiteral("a write refuses it") : QStringLiteral("a write takes it");
    // Warnings alone leave the status at Done; one error is enough for FileError. The summary's
    // last words follow the same test, so text and status cannot disagree.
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

} // namespace

void AddScheduleCheck(std::vector<Command>& table)
{
    // The reference is good only until the table grows again, so all the fields are set before
    // anything else is added.
    Command& check = table.emplace_back();
    check.name = QStringLiteral("schedule check");
    check.arguments = QStringLiteral("FILE|-");
    check.help = QStringLiteral("checks a .shd file (- for stdin) as a write would, without a device,\n"
                                "and warns of what is probably a mistake");
    check.minArguments = check.maxArguments = 1;
    check.withoutDevice = true;
    // The whole check runs as the prepare step and its return value is the command's status; there
    // is no run function to follow it.
    check.prepare = runCheck;
}

} // namespace cli::commands
