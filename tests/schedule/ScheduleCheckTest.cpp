// SPDX-License-Identifier: GPL-3.0-or-later
// A schedule file checked without a device, and two tables compared entry
// by entry.
#include "device/Protocol.h"
#include "schedule/ScheduleCheck.h"
#include "schedule/ScheduleDiff.h"
#include "schedule/ScheduleFile.h"

#include <gtest/gtest.h>

#include <vector>

using schedule::EntryField;
using schedule::Finding;
using schedule::ScheduleEntry;

namespace {

// "kind line [other] [field]" of every finding, one per line.
std::string Findings(const schedule::ScheduleCheck& check)
{
    std::string out;
    for (const Finding& f : check.findings) {
        out += f.KindName().toStdString() + " " + std::to_string(f.line);
        // Line numbers start at 1, so 0 is free to mean that no other line is involved.
        if (f.other)
            out += " of " + std::to_string(f.other);
        if (f.kind == Finding::OutOfRange || f.kind == Finding::DayNotInMonth)
            out += " " + schedule::FieldName(f.field).toStdString();
        // Printed by kind and not by value, because position 0 is a real answer: a line that
        // starts with a space fails at 0.
        if (f.kind == Finding::NotAScheduleLine)
            out += " at " + std::to_string(f.position);
        out += "\n";
    }
    return out;
}

schedule::ScheduleCheck Check(const QByteArray& text)
{
    // The text is split without dropping anything first, so the index of a line still gives its
    // number in the file.
    return schedule::CheckSchedule(schedule::SplitLines(text));
}

TEST(ScheduleFields, EachFieldAsItsLineShowsIt)
{
    ScheduleEntry entry {};
    // The line mixes digits, * and - within single fields, so the texts below show each half of a
    // field kept on its own. Without a parsed entry they would mean nothing, hence the ASSERT.
    ASSERT_TRUE(schedule::ParseScheduleLine(QStringLiteral("3*/1-/24 7 09:**:45 CH- OFF"), entry));
    const QJsonObject json = schedule::EntryJson(entry);
    const std::pair<const char*, const char*> expected[] = {
        {"day", "3*"},     {"month", "1-"},   {"year", "24"},   {"weekday", "7"}, {"hours", "09"},
        {"minutes", "**"}, {"seconds", "45"}, {"channel", "-"}, {"state", "OFF"},
    };
    // The loop looks up expected names only; the size check is what notices an additional key.
    EXPECT_EQ(json.size(), int(std::size(expected)));
    for (const auto& [name, text] : expected)
        EXPECT_EQ(json[QLatin1String(name)].toString().toStdString(), text) << name;
    // A switch state other than 0 reads as ON.
    entry[7] = 0x2F;
    // The last byte holds the channel in its upper four bits and the state in its lower four: 0x2F
    // is channel 2 with state F. Changing the state must leave the channel text alone.
    EXPECT_EQ(schedule::FieldText(entry, EntryField::State), QStringLiteral("ON"));
    EXPECT_EQ(schedule::FieldText(entry, EntryField::Channel), QStringLiteral("2"));
}

// Which lines give which findings; the numbers are the file's own line
// numbers, comments and empty lines counted.
TEST(ScheduleCheck, FindingsAndTheirLines)
{
    struct Row {
        const char* name;
        QByteArray text;
        std::string findings;
    } rows[] = {
        {"clean, with comments and empty lines",
         "# site A\r\n\r\n01/01/24 1 00:00:00 CH1 ON\r\n31/12/99 7 23:59:59 CH2 OFF\r\n**/**/** * **:**:** CH3 ON\r\n",
         ""},
        {"each field past its range",
         "00/01/24 1 00:00:00 CH1 ON\n32/01/24 1 00:00:00 CH1 ON\n01/00/24 1 00:00:00 CH1 ON\n"
         "01/13/24 1 00:00:00 CH1 ON\n01/01/24 0 00:00:00 CH1 ON\n01/01/24 8 00:00:00 CH1 ON\n"
         "01/01/24 9 24:00:00 CH1 ON\n01/01/24 1 00:60:00 CH1 ON\n01/01/24 1 00:00:60 CH1 ON\n"
         "99/99/24 1 99:99:99 CH1 ON\n",
         "out-of-range 1 day\nout-of-range 2 day\nout-of-range 3 month\nout-of-range 4 month\n"
         "out-of-range 5 weekday\nout-of-range 6 weekday\nout-of-range 7 weekday\nout-of-range 7 hours\n"
         "out-of-range 8 minutes\nout-of-range 9 seconds\nout-of-range 10 day\nout-of-range 10 month\n"
         "out-of-range 10 hours\nout-of-range 10 minutes\nout-of-range 10 seconds\n"},
        {"a field with * or - is not checked", "9*/1*/** * 2*:6-:-9 CH1 ON\n*0/-1/24 - **:**:** CH1 OFF\n", ""},
        {"days the month does not have",
         "31/04/24 3 00:00:00 CH1 ON\n30/02/** 3 00:00:00 CH1 ON\n29/02/23 3 00:00:00 CH1 ON\n"
         "29/02/24 3 00:00:00 CH1 ON\n29/02/** 3 00:00:00 CH1 ON\n31/0*/24 3 00:00:00 CH1 ON\n"
         "31/12/24 3 00:00:00 CH1 ON\n",
         "day-not-in-month 1 day\nday-not-in-month 2 day\nday-not-in-month 3 day\n"},
        {"a -- field makes the entry empty",
         "01/01/-- 1 00:00:00 CH1 ON\n--/--/-- - --:--:-- CH- ON\n01/01/-5 1 00:00:00 CH1 ON\n",
         "empty-entry 1\nempty-entry 2\n"},
        {"the same entry twice, and ON and OFF at one moment",
         "05/03/24 3 09:07:45 CH2 ON\n05/03/24 3 09:07:45 CH2 ON and a note\n05/03/24 3 09:07:45 CH2 OFF\n"
         "05/03/24 3 09:07:45 CH3 OFF\n05/03/24 3 09:07:46 CH2 OFF\n# later\n05/03/24 3 09:07:45 CH2 ON\n",
         "same-as-line 2 of 1\non-and-off 3 of 1\nsame-as-line 7 of 1\non-and-off 7 of 3\n"},
        {"every malformed line, and the warnings around them",
         "01/01/24 1 00:00:00 CH1 ON\n# x\n1/01/24 1 00:00:00 CH1 ON\n32/01/24 1 00:00:00 CH1 ON\n"
         " 01/01/24 1 00:00:00 CH1 ON\n01/01/24 1 00:00:00 ch1 on\n",
         "not-a-schedule-line 3 at 1\nout-of-range 4 day\nnot-a-schedule-line 5 at 0\nnot-a-schedule-line 6 at 20\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const schedule::ScheduleCheck check = Check(row.text);
        EXPECT_EQ(Findings(check), row.findings);
        // Of the kinds in these rows only not-a-schedule-line stops a write; the others are
        // warnings. The search text "not-a-" does not occur in "day-not-in-month".
        EXPECT_EQ(check.Writable(), row.findings.find("not-a-") == std::string::npos);
    }
}

// The table a write would send, and the 120-line limit at its edge.
TEST(ScheduleCheck, TableAndLineLimit)
{
    schedule::ScheduleCheck check = Check("# two\n\n05/03/24 3 09:07:45 CH2 ON\n31/12/99 7 23:59:59 CH- OFF\n");
    ASSERT_EQ(check.lines.size(), 2);
    EXPECT_EQ(check.dropped, 2);
    EXPECT_EQ(check.lines[1].line, 4);
    EXPECT_EQ(check.lines[1].entry, 1);
    // Two-digit fields are stored one digit per four bits, so seconds 45 are 0x45 and not 45. A -
    // is stored as F, which makes CH- OFF the byte 0xF0.
    const ScheduleEntry first {0x05, 0x03, 0x24, 0x03, 0x09, 0x07, 0x45, 0x21};
    const ScheduleEntry second {0x31, 0x12, 0x99, 0x07, 0x23, 0x59, 0x59, 0xF0};
    EXPECT_TRUE(std::equal(first.begin(), first.end(), check.table.begin()));
    EXPECT_TRUE(std::equal(second.begin(), second.end(), check.table.begin() + 8));
    // Two entries of 8 bytes end at byte 16; everything behind them has to be 0xFF, the filling of
    // unused entries.
    EXPECT_TRUE(std::all_of(check.table.begin() + 16, check.table.end(), [](uint8_t b) { return b == 0xFF; }));

    // 120 distinct lines pass; a 121st (after a comment) is one error on its
    // own line, and the lines behind it fill no entry.
    QByteArray text;
    // The minute runs from 00:00 to 01:59, so no two lines are equal and no same-as-line finding
    // can hide the result of the limit.
    for (int i = 0; i < 120; ++i)
        text += QStringLiteral("01/01/24 1 %1:%2:00 CH1 ON\n")
                    .arg(i / 60, 2, 10, QChar('0'))
                    .arg(i % 60, 2, 10, QChar('0'))
                    .toLatin1();
    check = Check(text);
    EXPECT_EQ(Findings(check), "");
    EXPECT_EQ(check.lines.last().entry, 119);
    check = Check(text + "# more\n02/01/24 1 00:00:00 CH1 ON\n02/01/24 1 00:00:01 CH1 ON\n");
    EXPECT_EQ(Findings(check), "too-many-lines 122\n");
    EXPECT_FALSE(check.Writable());
    // Comments are not in the list, so index 120 is the 121st kept line. An entry of -1 says that
    // the line has no place in the table.
    EXPECT_EQ(check.lines[120].entry, -1);
    EXPECT_EQ(check.lines[121].entry, -1);
}

using Table = std::array<uint8_t, device::ScheduleTableSize>;

Table TableOf(const std::vector<std::pair<int, ScheduleEntry>>& entries)
{
    Table t;
    // A std::array starts with undefined bytes, so the filling must come before the copies; places
    // not named by the caller then stay empty.
    t.fill(0xFF);
    for (const auto& [i, e] : entries)
        std::copy(e.begin(), e.end(), t.begin() + i * 8);
    return t;
}

// Entry by entry: the place counts, an empty entry is empty whatever its
// bytes, and bytes a write would change count even where the lines match.
TEST(ScheduleDiff, EntryByEntry)
{
    const ScheduleEntry a {0x05, 0x03, 0x24, 0x03, 0x09, 0x07, 0x45, 0x21};
    const ScheduleEntry b {0x31, 0x12, 0x99, 0x07, 0x23, 0x59, 0x59, 0xF0};
    const ScheduleEntry aOnAsF {0x05, 0x03, 0x24, 0x03, 0x09, 0x07, 0x45, 0x2F}; // same line as a
    const ScheduleEntry emptyOther {0x01, 0xFF, 0x24, 0x01, 0x00, 0x00, 0x00, 0x10};
    // The last member lists the entry numbers, from 0, that must be reported. In the row with a
    // gap, b is entry 2 on the device and entry 1 in the file, so both places differ. The other
    // empty entry counts as empty because its month byte is 0xFF.
    struct Row {
        const char* name;
        Table device, file;
        std::vector<int> differing;
    } rows[] = {
        {"the same", TableOf({{0, a}, {1, b}}), TableOf({{0, a}, {1, b}}), {}},
        {"both empty", TableOf({}), TableOf({}), {}},
        {"empty with other bytes", TableOf({{0, a}, {5, emptyOther}}), TableOf({{0, a}}), {}},
        {"one entry different", TableOf({{0, a}, {1, b}}), TableOf({{0, a}, {1, a}}), {1}},
        {"empty on the device", TableOf({{0, a}}), TableOf({{0, a}, {1, b}}), {1}},
        {"empty in the file", TableOf({{0, a}, {119, b}}), TableOf({{0, a}}), {119}},
        {"a gap the file closes", TableOf({{0, a}, {2, b}}), TableOf({{0, a}, {1, b}}), {1, 2}},
        {"order", TableOf({{0, a}, {1, b}}), TableOf({{0, b}, {1, a}}), {0, 1}},
        {"same line, other bytes", TableOf({{3, aOnAsF}}), TableOf({{3, a}}), {3}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QList<schedule::EntryDifference> d = schedule::CompareTables(row.device.data(), row.file.data());
        std::vector<int> differing;
        for (const auto& e : d) {
            differing.push_back(e.entry);
            // Each difference carries the 8 bytes of both sides; this catches the two tables being
            // swapped or an entry being taken from the wrong offset.
            EXPECT_TRUE(std::equal(e.device.begin(), e.device.end(), row.device.begin() + e.entry * 8));
            EXPECT_TRUE(std::equal(e.file.begin(), e.file.end(), row.file.begin() + e.entry * 8));
        }
        // The comparison includes the order, so differences must come in ascending entry number.
        EXPECT_EQ(differing, row.differing);
    }
    EXPECT_EQ(schedule::EntryBytesText(aOnAsF), QStringLiteral("05 03 24 03 09 07 45 2F"));
}

} // namespace
