// A whole schedule file as the write reads it: split into lines, drop empty
// and comment lines, check the count, parse every line into the table.
#include "device/Protocol.h"
#include "schedule/ScheduleFile.h"
#include "schedule/ScheduleFormat.h"

#include <array>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QStringList lines = schedule::SplitLines(bytes);
    const schedule::KeptLines kept = schedule::DropEmptyAndComments(lines);
    if (kept.lines.size() + kept.dropped != lines.size())
        std::abort();
    for (const QString& l : kept.lines)
        if (l.isEmpty() || l.startsWith(QLatin1Char('#')) || l.contains(QLatin1Char('\r')) || l.contains(QLatin1Char('\n')))
            std::abort();
    if (kept.lines.size() > schedule::MaxScheduleLines)
        return 0;
    std::array<uint8_t, device::ScheduleTableSize> table;
    table.fill(0xFF);
    const int bad = schedule::ParseScheduleLines(kept.lines, table.data());
    if (bad >= kept.lines.size())
        std::abort();
    return 0;
}
