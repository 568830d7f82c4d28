// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A schedule file checked line by line without a device: what a write would
// refuse (errors) and what the device takes but is probably a mistake
// (warnings, which never stop a write).
//
// The day of week of an entry counts as the device clock counts it:
// 1 = Sunday, 2 = Monday .. 7 = Saturday.
#include "device/Protocol.h"
#include "schedule/ScheduleFile.h"
#include "schedule/ScheduleFormat.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>

namespace schedule {

// The fields of an entry, in the order of its line.
enum class EntryField { Day, Month, Year, Weekday, Hours, Minutes, Seconds, Channel, State };
inline constexpr EntryField EntryFields[]
    = {EntryField::Day,     EntryField::Month,   EntryField::Year,    EntryField::Weekday, EntryField::Hours,
       EntryField::Minutes, EntryField::Seconds, EntryField::Channel, EntryField::State};

// "day", "month", "year", "weekday", "hours", "minutes", "seconds",
// "channel", "state".
QString FieldName(EntryField field);
// The field as its line shows it: "05", "*5", "3", "ON". Fields are text,
// since "*" and "-" are no numbers.
QString FieldText(const ScheduleEntry& entry, EntryField field);
// Every field by its name.
QJsonObject EntryJson(const ScheduleEntry& entry);

struct Finding {
    enum Kind {
        // Errors: a write refuses the file.
        NotAScheduleLine, // `position`: the first character (from 0) that does not fit
        TooManyLines,     // on the first line past the 120th
        // Warnings.
        OutOfRange,    // `field` is outside its calendar or clock range
        DayNotInMonth, // a day the month (in that year) does not have
        EmptyEntry,    // a field of "--" holds 0xFF, which makes the entry empty
        SameAsLine,    // the same entry as line `other`
        OnAndOff,      // line `other` switches the same channel the other way at the same moment
    };
    Kind kind = NotAScheduleLine;
    int line = 0;  // the file's line number, from 1
    int other = 0; // an earlier line it repeats or contradicts
    EntryField field = EntryField::Day;
    int position = -1;

    bool IsError() const { return kind == NotAScheduleLine || kind == TooManyLines; }
    // "not-a-schedule-line", "too-many-lines", "out-of-range", ...
    QString KindName() const;
};

// A line that is neither empty nor a comment.
struct CheckedLine {
    int line = 0;   // the file's line number, from 1
    int entry = -1; // the entry of the table it fills (0..119); -1 past the 120th
    QString text;
    bool parsed = false;
    ScheduleEntry value {}; // when parsed
};

struct ScheduleCheck {
    QList<CheckedLine> lines;
    int dropped = 0;         // empty and comment lines
    QList<Finding> findings; // by line, errors and warnings mixed
    // The table a write sends: entry k from the k-th schedule line, 0xFF
    // behind the last one. Meaningful only when Writable().
    std::array<uint8_t, device::ScheduleTableSize> table {};

    bool Writable() const;
    int Count(bool errors) const;
};

// Checks the lines of a file (as SplitLines gives them) by the write's rules
// and for the warnings above. Every line is checked: an error does not hide
// the findings behind it.
ScheduleCheck CheckSchedule(const QStringList& fileLines);
// The same on the lines left once empty lines and comments are dropped.
ScheduleCheck CheckSchedule(const KeptLines& kept);

} // namespace schedule
