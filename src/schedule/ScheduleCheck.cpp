// SPDX-License-Identifier: GPL-3.0-or-later
#include "schedule/ScheduleCheck.h"
#include "schedule/ScheduleFile.h"

#include <QDate>
#include <QHash>

#include <algorithm>
#include <optional>

namespace schedule {

namespace {

// Where a field sits in the entry. Two-digit fields hold one decimal digit per nibble, the tens in
// the high one.
struct FieldPlace {
    int byte;
    bool twoDigits; // else the low nibble only (the channel: the high one)
};

FieldPlace placeOf(EntryField field)
{
    switch (field) {
    case EntryField::Day: return {0, true};
    case EntryField::Month: return {1, true};
    case EntryField::Year: return {2, true};
    case EntryField::Weekday: return {3, false};
    case EntryField::Hours: return {4, true};
    case EntryField::Minutes: return {5, true};
    case EntryField::Seconds: return {6, true};
    case EntryField::Channel:
    case EntryField::State: return {7, false};
    }
    return {0, true};
}

// The field's value when every one of its characters is a digit.
std::optional<int> plainValue(const ScheduleEntry& entry, EntryField field)
{
    const FieldPlace place = placeOf(field);
    const int high = entry[size_t(place.byte)] >> 4;
    const int low = entry[size_t(place.byte)] & 0x0F;
    // Channel and state share byte 7: 0x21 is channel 2 with state 1.
    if (field == EntryField::Channel)
        return high <= 9 ? std::optional<int>(high) : std::nullopt;
    if (!place.twoDigits)
        return low <= 9 ? std::optional<int>(low) : std::nullopt;
    // One nibble above 9 is enough to leave the field without a value: 0x45 gives 45, 0x4A gives
    // none, and the range checks then skip it.
    if (high > 9 || low > 9)
        return std::nullopt;
    return high * 10 + low;
}

// Both ends are allowed values.
struct Range {
    EntryField field;
    int first, last;
};
// Year (00..99 of 2000..2099) and channel have no range of their own.
constexpr Range Ranges[] = {
    {EntryField::Day, 1, 31},   {EntryField::Month, 1, 12},   {EntryField::Weekday, 1, 7},
    {EntryField::Hours, 0, 23}, {EntryField::Minutes, 0, 59}, {EntryField::Seconds, 0, 59},
};

// Copies the leading bytes, so the hash key does not depend on the entry's lifetime.
QByteArray key(const ScheduleEntry& entry, int bytes)
{
    return QByteArray(reinterpret_cast<const char*>(entry.data()), bytes);
}

} // namespace

QString FieldName(EntryField field)
{
    switch (field) {
    case EntryField::Day: return QStringLiteral("day");
    case EntryField::Month: return QStringLiteral("month");
    case EntryField::Year: return QStringLiteral("year");
    case EntryField::Weekday: return QStringLiteral("weekday");
    case EntryField::Hours: return QStringLiteral("hours");
    case EntryField::Minutes: return QStringLiteral("minutes");
    case EntryField::Seconds: return QStringLiteral("seconds");
    case EntryField::Channel: return QStringLiteral("channel");
    case EntryField::State: return QStringLiteral("state");
    }
    return {};
}

QString FieldText(const ScheduleEntry& entry, EntryField field)
{
    // Any nonzero state nibble reads as ON, so entries with different bytes can have the same
    // text.
    const FieldPlace place = placeOf(field);
    const uint8_t byte = entry[size_t(place.byte)];
    if (field == EntryField::State)
        return (byte & 0x0F) ? QStringLiteral("ON") : QStringLiteral("OFF");
    if (field == EntryField::Channel)
        return QString(NibbleToChar(byte >> 4));
    if (!place.twoDigits)
        return QString(NibbleToChar(byte));
    return QString(NibbleToChar(byte >> 4)) + NibbleToChar(byte);
}

QJsonObject EntryJson(const ScheduleEntry& entry)
{
    // QJsonObject sorts its keys by name, so the order of EntryFields is not kept.
    QJsonObject fields;
    for (EntryField field : EntryFields)
        fields[FieldName(field)] = FieldText(entry, field);
    return fields;
}

QString Finding::KindName() const
{
    switch (kind) {
    case NotAScheduleLine: return QStringLiteral("not-a-schedule-line");
    case TooManyLines: return QStringLiteral("too-many-lines");
    case OutOfRange: return QStringLiteral("out-of-range");
    case DayNotInMonth: return QStringLiteral("day-not-in-month");
    case EmptyEntry: return QStringLiteral("empty-entry");
    case SameAsLine: return QStringLiteral("same-as-line");
    case OnAndOff: return QStringLiteral("on-and-off");
    }
    return {};
}

bool ScheduleCheck::Writable() const
{
    // Warnings do not count here. A file without any schedule line is writable too, and its table
    // is all empty entries.
    return Count(true) == 0;
}

int ScheduleCheck::Count(bool errors) const
{
    int n = 0;
    for (const Finding& f : findings)
        n += f.IsError() == errors;
    return n;
}

ScheduleCheck CheckSchedule(const QStringList& fileLines)
{
    return CheckSchedule(DropEmptyAndComments(fileLines));
}

// Takes each line through parsing, the table, the range checks and the comparison with earlier
// lines. A line that does not parse or is an empty entry leaves early, so later lines are never
// compared with it.
ScheduleCheck CheckSchedule(const KeptLines& kept)
{
    ScheduleCheck check;
    // A 0xFF byte makes an entry empty, so slots that no line fills stay empty.
    check.table.fill(0xFF);
    check.dropped = kept.dropped;

    QHash<QByteArray, int> firstOfEntry;                // the whole entry
    QHash<QByteArray, std::array<int, 2>> firstOfState; // moment and channel: the first OFF and ON line
    for (int k = 0; k < kept.lines.size(); ++k) {
        CheckedLine line;
        line.line = kept.numbers[k];
        line.text = kept.lines[k];
        line.entry = k < MaxScheduleLines ? k : -1;
        // Returns the finding inside the list, so that the caller can add the detail its kind
        // needs. The reference is good only until the next finding is appended.
        auto note = [&](Finding::Kind kind) -> Finding& {
            Finding f;
            f.kind = kind;
            f.line = line.line;
            check.findings << f;
            return check.findings.last();
        };
        // Equality reports the surplus once: with room for 120 lines, a file of 125 gets one
        // finding, on the 121st. The lines behind it are still checked.
        if (k == MaxScheduleLines)
            note(Finding::TooManyLines);
        int failedAt = -1;
        line.parsed = ParseScheduleLine(line.text, line.value, &failedAt);
        if (!line.parsed) {
            line.value.fill(0xFF);
            note(Finding::NotAScheduleLine).position = failedAt;
            check.lines << line;
            continue;
        }
        // Copied before the warnings are worked out, since they do not keep an entry from being
        // written.
        if (line.entry >= 0)
            std::copy(line.value.begin(), line.value.end(),
                      check.table.begin() + line.entry * device::ScheduleEntrySize);
        // Stopping here keeps several empty entries from being reported as repeats of each other.
        if (IsEmptyEntry(line.value)) {
            note(Finding::EmptyEntry);
            check.lines << line;
            continue;
        }
        for (const Range& r : Ranges) {
            const std::optional<int> v = plainValue(line.value, r.field);
            if (v && (*v < r.first || *v > r.last))
                note(Finding::OutOfRange).field = r.field;
        }
        const std::optional<int> day = plainValue(line.value, EntryField::Day);
        const std::optional<int> month = plainValue(line.value, EntryField::Month);
        // Day 0 or month 13 already has its range finding. QDate would be invalid for month 13 and
        // report 0 days, which would add a false second finding; days above 31 are left out for
        // the same reason.
        if (day && month && *day >= 1 && *month >= 1 && *month <= 12) {
            // Without a year, February has its 29th in some years.
            const std::optional<int> year = plainValue(line.value, EntryField::Year);
            // A missing year counts as 2000, a leap year, so 29 February passes. With year 23 the
            // month has 28 days and the 29th is noted; the 30th is noted either way.
            if (*day > QDate(2000 + year.value_or(0), *month, 1).daysInMonth() && *day <= 31)
                note(Finding::DayNotInMonth).field = EntryField::Day;
        }
        const QByteArray whole = key(line.value, device::ScheduleEntrySize);
        // Only the first occurrence is stored, so a third copy also points to the first line.
        if (const auto same = firstOfEntry.constFind(whole); same != firstOfEntry.cend())
            note(Finding::SameAsLine).other = *same;
        else
            firstOfEntry.insert(whole, line.line);
        // Bytes 0..6 and the channel: the moment and what it switches.
        const QByteArray moment = key(line.value, 7) + char(line.value[7] >> 4);
        const int state = (line.value[7] & 0x0F) ? 1 : 0;
        // A new key starts as {0, 0}, and 0 can mean "no line yet" because file lines count from
        // 1.
        auto& first = firstOfState[moment];
        if (first[size_t(state)] == 0)
            first[size_t(state)] = line.line;
        if (first[size_t(1 - state)] != 0)
            note(Finding::OnAndOff).other = first[size_t(1 - state)];
        check.lines << line;
    }
    return check;
}

} // namespace schedule
