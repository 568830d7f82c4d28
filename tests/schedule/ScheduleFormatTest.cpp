// SPDX-License-Identifier: GPL-3.0-or-later
// Schedule entries and their text lines.
#include "schedule/ScheduleFormat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using schedule::ScheduleEntry;

namespace {

std::string Hex(const ScheduleEntry& e)
{
    std::string out;
    char buf[4];
    for (uint8_t b : e) {
        std::snprintf(buf, sizeof buf, "%02X ", b);
        out += buf;
    }
    return out;
}

TEST(Nibble, EveryValueAndEveryCharacter)
{
    // Only the low four bits count.
    for (int v = 0; v < 256; ++v) {
        const int n = v & 0x0F;
        const QChar expected = n <= 9 ? QChar(u'0' + n) : n == 10 ? QChar(u'*') : QChar(u'-');
        EXPECT_EQ(schedule::NibbleToChar(uint8_t(v)), expected) << v;
    }
    // Digits, "*" and "-" are the only nibble characters.
    for (int c = 0; c < 0x10000; ++c) {
        uint8_t value = 0x77;
        const bool ok = schedule::CharToNibble(QChar(char16_t(c)), value);
        if (c >= '0' && c <= '9') {
            EXPECT_TRUE(ok);
            EXPECT_EQ(value, c - '0');
        } else if (c == '*' || c == '-') {
            EXPECT_TRUE(ok);
            EXPECT_EQ(value, c == '*' ? 10 : 15);
        } else {
            ASSERT_FALSE(ok) << c;
        }
    }
}

// An entry, its line, and the entry that line parses back to (the losses of
// the text form show where the two entries differ).
struct RoundTrip {
    ScheduleEntry entry;
    const char* line;
    ScheduleEntry back;
};

const RoundTrip roundTrips[] = {
    {{0x05, 0x03, 0x24, 0x03, 0x09, 0x07, 0x45, 0x21},
     "05/03/24 3 09:07:45 CH2 ON",
     {0x05, 0x03, 0x24, 0x03, 0x09, 0x07, 0x45, 0x21}},
    {{0x05, 0x03, 0x24, 0x03, 0x09, 0x07, 0x45, 0x20},
     "05/03/24 3 09:07:45 CH2 OFF",
     {0x05, 0x03, 0x24, 0x03, 0x09, 0x07, 0x45, 0x20}},
    {{0x31, 0x12, 0x99, 0x07, 0x23, 0x59, 0x59, 0xF1},
     "31/12/99 7 23:59:59 CH- ON",
     {0x31, 0x12, 0x99, 0x07, 0x23, 0x59, 0x59, 0xF1}},
    {{0x01, 0x01, 0x24, 0x01, 0x00, 0x00, 0x00, 0x11},
     "01/01/24 1 00:00:00 CH1 ON",
     {0x01, 0x01, 0x24, 0x01, 0x00, 0x00, 0x00, 0x11}},
    {{0xAA, 0xAA, 0xAA, 0x0A, 0x18, 0x30, 0x00, 0x11},
     "**/**/** * 18:30:00 CH1 ON",
     {0xAA, 0xAA, 0xAA, 0x0A, 0x18, 0x30, 0x00, 0x11}},
    // The high nibble of byte 3 is never shown.
    {{0x05, 0x03, 0x24, 0x25, 0x09, 0x07, 0x45, 0x21},
     "05/03/24 5 09:07:45 CH2 ON",
     {0x05, 0x03, 0x24, 0x05, 0x09, 0x07, 0x45, 0x21}},
    // Any non-zero switch state is ON.
    {{0x05, 0x03, 0x24, 0x03, 0x09, 0x07, 0x45, 0x1F},
     "05/03/24 3 09:07:45 CH1 ON",
     {0x05, 0x03, 0x24, 0x03, 0x09, 0x07, 0x45, 0x11}},
    // Nibbles 11 to 14 are written as "-" and come back as 15.
    {{0x05, 0x03, 0x24, 0x03, 0x3C, 0xB7, 0x4E, 0xD0},
     "05/03/24 3 3-:-7:4- CH- OFF",
     {0x05, 0x03, 0x24, 0x03, 0x3F, 0xF7, 0x4F, 0xF0}},
    {{0x99, 0x99, 0x99, 0x09, 0x99, 0x99, 0x99, 0x99},
     "99/99/99 9 99:99:99 CH9 ON",
     {0x99, 0x99, 0x99, 0x09, 0x99, 0x99, 0x99, 0x91}},
    // A "--" field parses to 0xFF, which makes the entry empty.
    {{0x05, 0x03, 0xFE, 0x03, 0x09, 0x07, 0x45, 0x21},
     "05/03/-- 3 09:07:45 CH2 ON",
     {0x05, 0x03, 0xFF, 0x03, 0x09, 0x07, 0x45, 0x21}},
};

TEST(ScheduleLine, FormatsAndParsesBack)
{
    for (const RoundTrip& c : roundTrips) {
        SCOPED_TRACE(c.line);
        const QString line = schedule::FormatScheduleLine(c.entry);
        EXPECT_EQ(line, QLatin1String(c.line));
        EXPECT_EQ(line.size(), line.endsWith(QLatin1String("OFF")) ? 27 : 26);
        ScheduleEntry back;
        back.fill(0x55);
        ASSERT_TRUE(schedule::ParseScheduleLine(line, back));
        EXPECT_EQ(Hex(back), Hex(c.back));
    }
}

TEST(ScheduleLine, AnyFFByteMakesTheEntryEmpty)
{
    for (int pos = 0; pos < 8; ++pos) {
        ScheduleEntry entry {0x05, 0x03, 0x24, 0x03, 0x09, 0x07, 0x45, 0x21};
        entry[pos] = 0xFF;
        EXPECT_TRUE(schedule::FormatScheduleLine(entry).isEmpty()) << pos;
    }
    EXPECT_TRUE(schedule::FormatScheduleLine({0x01, 0xFF, 0x24, 0x01, 0x00, 0x00, 0x00, 0x10}).isEmpty());
}

struct ParseCase {
    QString line;
    int failedAt; // -1: parses
    ScheduleEntry entry;
};

TEST(ScheduleLine, ParsesOnlyTheExactLayout)
{
    const QString good = QStringLiteral("05/03/24 3 09:07:45 CH2 ON");
    const std::vector<ParseCase> cases = {
        // Only positions 0 to 25 count.
        {QStringLiteral("05/03/24 3 09:07:45 CH2 OF"), -1, {0x05, 0x03, 0x24, 0x03, 0x09, 0x07, 0x45, 0x20}},
        {QStringLiteral("05/03/24 3 09:07:45 CH2 ON and more"), -1, {0x05, 0x03, 0x24, 0x03, 0x09, 0x07, 0x45, 0x21}},
        {QStringLiteral("05/03/24 3 09:07:45 CH2 ONX"), -1, {0x05, 0x03, 0x24, 0x03, 0x09, 0x07, 0x45, 0x21}},
        {QStringLiteral("05/03/24 3 09:07:45 CH2 OFX"), -1, {0x05, 0x03, 0x24, 0x03, 0x09, 0x07, 0x45, 0x20}},
        {QStringLiteral("--/--/-- - --:--:-- CH- OFF"), -1, {0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0xF0}},
        // Letters in lower or mixed case.
        {QStringLiteral("05/03/24 3 09:07:45 ch2 ON"), 20, {}},
        {QStringLiteral("05/03/24 3 09:07:45 Ch2 ON"), 21, {}},
        {QStringLiteral("05/03/24 3 09:07:45 CH2 on"), 24, {}},
        {QStringLiteral("05/03/24 3 09:07:45 CH2 On"), 25, {}},
        {QStringLiteral("05/03/24 3 09:07:45 CH2 oFF"), 24, {}},
        {QStringLiteral("05/03/24 3 09:07:45 CH2 OfF"), 25, {}},
        {QStringLiteral("05/03/24 3 09:07:45 CH2 OX"), 25, {}},
        // Hex digits and blanks are not nibble characters.
        {QStringLiteral("0A/03/24 3 09:07:45 CH2 ON"), 1, {}},
        {QStringLiteral("05/03/24 3 09:07:45 CHa ON"), 22, {}},
        {QStringLiteral("05/03/24   09:07:45 CH2 ON"), 9, {}},
        {QStringLiteral("05/03/24 3 09:07: 5 CH2 ON"), 17, {}},
        // Short, shifted or differently separated lines.
        {QStringLiteral("05/03/24 3 09:07:45 CH2 O"), 25, {}},
        {QString(), 0, {}},
        {QStringLiteral(" 05/03/24 3 09:07:45 CH2 ON"), 0, {}},
        {QStringLiteral("1/1/24 1 00:00:00 CH1 ON"), 1, {}},
        {QStringLiteral("05.03.24 3 09:07:45 CH2 ON"), 2, {}},
        {QStringLiteral("05/03/24  3 09:07:45 CH2 ON"), 9, {}},
        {QStringLiteral("05/03/24 3 09-07-45 CH2 ON"), 13, {}},
        {QStringLiteral("05/03/24 3 09:07:45\tCH2 ON"), 19, {}},
        {QStringLiteral("05/03/24 3 09:07:45 CH2\tON"), 23, {}},
        // A byte above 0x7F read from a file.
        {QString::fromLatin1("05/03/24 3 09:07:45 CH2 \xD8N"), 24, {}},
        {QString::fromLatin1("\xB3"
                             "5/03/24 3 09:07:45 CH2 ON"),
         0,
         {}},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        ScheduleEntry entry {};
        int failedAt = -1;
        const bool ok = schedule::ParseScheduleLine(c.line, entry, &failedAt);
        EXPECT_EQ(ok, c.failedAt < 0);
        if (ok)
            EXPECT_EQ(Hex(entry), Hex(c.entry));
        else
            EXPECT_EQ(failedAt, c.failedAt);
    }
    // Every position of a good line is checked: a wrong character anywhere
    // fails exactly there.
    for (int pos = 0; pos < 26; ++pos) {
        QString bad = good;
        bad[pos] = u'x';
        ScheduleEntry entry;
        int failedAt = -1;
        EXPECT_FALSE(schedule::ParseScheduleLine(bad, entry, &failedAt));
        EXPECT_EQ(failedAt, pos);
    }
}

TEST(ScheduleTable, LinesOfTheNonEmptyEntriesInOrder)
{
    std::vector<uint8_t> table(device::ScheduleTableSize, 0xFF);
    const ScheduleEntry a {0x05, 0x03, 0x24, 0x03, 0x09, 0x07, 0x45, 0x21};
    const ScheduleEntry b {0x31, 0x12, 0x99, 0x07, 0x23, 0x59, 0x59, 0xF0};
    std::memcpy(&table[8 * 3], a.data(), 8);
    std::memcpy(&table[8 * 119], b.data(), 8);
    const QStringList lines = schedule::FormatScheduleTable(table.data());
    EXPECT_EQ(lines, QStringList({schedule::FormatScheduleLine(a), schedule::FormatScheduleLine(b)}));

    // Back into a table: line k fills entry k; a bad line stops the parse
    // and leaves the entries behind it as they were.
    std::vector<uint8_t> back(device::ScheduleTableSize, 0xFF);
    EXPECT_EQ(schedule::ParseScheduleLines(lines, back.data()), -1);
    EXPECT_EQ(0, std::memcmp(&back[0], a.data(), 8));
    EXPECT_EQ(0, std::memcmp(&back[8], b.data(), 8));
    EXPECT_EQ(back[16], 0xFF);

    std::vector<uint8_t> partial(device::ScheduleTableSize, 0xFF);
    EXPECT_EQ(schedule::ParseScheduleLines({lines[0], QStringLiteral("bad"), lines[1]}, partial.data()), 1);
    EXPECT_EQ(0, std::memcmp(&partial[0], a.data(), 8));
    EXPECT_EQ(partial[16], 0xFF);
}

} // namespace
