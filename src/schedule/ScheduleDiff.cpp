// SPDX-License-Identifier: GPL-3.0-or-later
#include "schedule/ScheduleDiff.h"

#include <QByteArray>

#include <algorithm>

namespace schedule {

// Entries are paired by index alone, so one moved from slot 3 to an empty slot 5 gives two
// differences, at 3 and at 5.
QList<EntryDifference> CompareTables(const uint8_t* device, const uint8_t* file)
{
    QList<EntryDifference> differences;
    for (int i = 0; i < device::ScheduleEntryCount; ++i) {
        EntryDifference d;
        d.entry = i;
        std::copy_n(device + i * device::ScheduleEntrySize, device::ScheduleEntrySize, d.device.begin());
        std::copy_n(file + i * device::ScheduleEntrySize, device::ScheduleEntrySize, d.file.begin());
        const bool deviceEmpty = IsEmptyEntry(d.device);
        const bool fileEmpty = IsEmptyEntry(d.file);
        // Tested before the bytes, since two empty entries may hold different ones.
        if (deviceEmpty && fileEmpty)
            continue;
        if (deviceEmpty != fileEmpty || d.device != d.file)
            differences << d;
    }
    return differences;
}

QString EntryBytesText(const ScheduleEntry& entry)
{
    // Shows the raw bytes, so nibbles that look alike in a schedule line can be told apart.
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(entry.data()), qsizetype(entry.size())).toHex(' ').toUpper());
}

} // namespace schedule
