// SPDX-License-Identifier: GPL-3.0-or-later
#include "schedule/ScheduleFormat.h"

#include <algorithm>
#include <cstring>

namespace schedule {

// Values 11 to 15 all become "-", so a byte 0x1C is written as "1-" and reads back as 0x1F.
QChar NibbleToChar(uint8_t value)
{
    const uint8_t nibble = value & 0x0F;
    if (nibble <= 9)
        return QChar(char16_t(u'0' + nibble));
    if (nibble == 10)
        return QChar(u'*');
    return QChar(u'-');
}

// `value` is written only on success; on failure it keeps what it held.
bool CharToNibble(QChar character, uint8_t& value)
{
    const char16_t c = character.unicode();
    if (c >= u'0' && c <= u'9') {
        value = uint8_t(c - u'0');
        return true;
    }
    if (c == u'*') {
        value = 10;
        return true;
    }
    if (c == u'-') {
        value = 15;
        return true;
    }
    return false;
}

bool IsEmptyEntry(const ScheduleEntry& entry)
{
    // One 0xFF byte anywhere is enough. A parsed line can give that too: "--" in a two-digit field
    // reads as 0xFF, so such a line is valid but its entry is empty.
    return std::find(entry.begin(), entry.end(), uint8_t(0xFF)) != entry.end();
}

// The bytes 05 12 24 03 08 30 00 21 give "05/12/24 3 08:30:00 CH2 ON". Any non-zero state is
// written as ON and parses back as 1, so a state of 3 does not survive the round trip.
QString FormatScheduleLine(const ScheduleEntry& e)
{
    if (IsEmptyEntry(e))
        return QString();
    QString line;
    line.reserve(27);
    auto pair = [&line](uint8_t byte) {
        // NibbleToChar looks at the low four bits only, so the second call needs no mask.
        line += NibbleToChar(byte >> 4);
        line += NibbleToChar(byte);
    };
    pair(e[0]);
    line += u'/';
    pair(e[1]);
    line += u'/';
    pair(e[2]);
    line += u' ';
    line += NibbleToChar(e[3]);
    line += u' ';
    pair(e[4]);
    line += u':';
    pair(e[5]);
    line += u':';
    pair(e[6]);
    line += QLatin1String(" CH");
    line += NibbleToChar(e[7] >> 4);
    line += (e[7] & 0x0F) != 0 ? QLatin1String(" ON") : QLatin1String(" OFF");
    return line;
}

namespace {

// What each of positions 0 to 25 must hold.
enum : char16_t { Nibble = 0, State = 1 };
// The markers 0 and 1 share the array with the literal characters, which works because no literal
// in it has code 0 or 1. The index is the column in the line.
constexpr char16_t Layout[26] = {
    Nibble, Nibble, u'/',   Nibble, Nibble, u'/',   Nibble, Nibble, u' ', Nibble, u' ', Nibble, Nibble,
    u':',   Nibble, Nibble, u':',   Nibble, Nibble, u' ',   u'C',   u'H', Nibble, u' ', u'O',   State,
};

// Entry byte of each two-character field, by its first position.
struct Field {
    int position;
    int byte;
};
// Entry bytes 3 and 7 are missing because they are not built from two digits; ParseScheduleLine
// sets them itself.
constexpr Field Pairs[] = {{0, 0}, {3, 1}, {6, 2}, {11, 4}, {14, 5}, {17, 6}};

} // namespace

bool ParseScheduleLine(const QString& line, ScheduleEntry& entry, int* failedAt)
{
    uint8_t nibbles[26] = {};
    uint8_t state = 0;
    for (int pos = 0; pos < 26; ++pos) {
        // The end of the line fits no position.
        const bool present = pos < line.size();
        const QChar c = present ? line.at(pos) : QChar();
        bool fits = false;
        if (present) {
            if (Layout[pos] == Nibble) {
                fits = CharToNibble(c, nibbles[pos]);
            } else if (Layout[pos] == State) {
                // Position 25 alone decides the state: "N" is on, "F" is off. A cut "OF" therefore
                // passes, and the last "F" of "OFF" is never looked at.
                fits = c == u'N' || c == u'F';
                state = c == u'N' ? 1 : 0;
            } else {
                fits = c == Layout[pos];
            }
        }
        if (!fits) {
            if (failedAt)
                *failedAt = pos;
            return false;
        }
    }
    // The first digit goes to the high nibble: "24" becomes 2 << 4 | 4 = 0x24. `entry` is written
    // only from here on, once all 26 positions fit.
    for (const Field& f : Pairs)
        entry[f.byte] = uint8_t(nibbles[f.position] << 4 | nibbles[f.position + 1]);
    entry[3] = nibbles[9];
    entry[7] = uint8_t(nibbles[22] << 4 | state);
    return true;
}

QStringList FormatScheduleTable(const uint8_t* table)
{
    QStringList lines;
    for (int i = 0; i < device::ScheduleEntryCount; ++i) {
        ScheduleEntry entry;
        std::memcpy(entry.data(), table + i * device::ScheduleEntrySize, entry.size());
        const QString line = FormatScheduleLine(entry);
        if (!line.isEmpty())
            lines << line;
    }
    return lines;
}

// Entries before a failing line are already in `table` when this returns, and entries behind the
// last line are left alone, so the caller has to fill the table beforehand.
int ParseScheduleLines(const QStringList& lines, uint8_t* table)
{
    for (int k = 0; k < lines.size(); ++k) {
        ScheduleEntry entry;
        if (!ParseScheduleLine(lines[k], entry))
            return k;
        std::memcpy(table + k * device::ScheduleEntrySize, entry.data(), entry.size());
    }
    return -1;
}

} // namespace schedule
