// SPDX-License-Identifier: GPL-3.0-or-later
// One schedule line: the parser never reads outside the line, and a line it
// accepts formats back into a line that parses to the same entry.
#include "schedule/ScheduleFormat.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString line = QString::fromLatin1(reinterpret_cast<const char*>(data), qsizetype(size));
    schedule::ScheduleEntry entry {};
    int failedAt = -1;
    if (!schedule::ParseScheduleLine(line, entry, &failedAt)) {
        if (failedAt < 0 || failedAt > 25)
            std::abort();
        return 0;
    }
    const QString again = schedule::FormatScheduleLine(entry);
    if (schedule::IsEmptyEntry(entry))
        return again.isEmpty() ? 0 : (std::abort(), 0);
    schedule::ScheduleEntry back {};
    if (!schedule::ParseScheduleLine(again, back) || back != entry)
        std::abort();
    return 0;
}
