// SPDX-License-Identifier: GPL-3.0-or-later
// A whole schedule file as the write reads it: the one load from bytes to the
// device's table, with what it says about the lines it kept.
#include "device/Protocol.h"
#include "schedule/ScheduleFile.h"
#include "schedule/ScheduleFileLoad.h"
#include "schedule/ScheduleFormat.h"

#include <cstdlib>
#include <cstring>

// Aborts when a loaded schedule contradicts itself: the kept lines are checked first, then the
// load's overall verdict, and the table only when the load is ok. Input with a file problem ends
// the run early and passes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const schedule::ScheduleLoad load = schedule::ScheduleLoad::FromBytes(bytes, QStringLiteral("-"));
    if (load.FileProblem())
        return 0;
    using Check = schedule::ScheduleLine::Check;
    const auto& lines = load.lines();
    // Starting at 0 makes the first kept line's number at least 1; later ones must strictly
    // increase.
    int previous = 0;
    for (const schedule::ScheduleLine& l : lines) {
        if (l.text.isEmpty() || l.text.startsWith(QLatin1Char('#')) || l.text.contains(QLatin1Char('\r'))
            || l.text.contains(QLatin1Char('\n')) || l.fileLine <= previous)
            std::abort();
        previous = l.fileLine;
        // A failure position from 0 to 25 goes with a bad line, a negative one with any other
        // result.
        if ((l.check == Check::Bad) != (l.failedAt >= 0) || l.failedAt > 25)
            std::abort();
        // Too many lines leaves every kept line unchecked; otherwise none may be.
        if ((l.check == Check::NotChecked) != (load.problem() == schedule::LoadProblem::TooManyLines))
            std::abort();
    }
    if (load.problem() == schedule::LoadProblem::BadLine && load.badLine().check != Check::Bad)
        std::abort();
    if (load.ok()) {
        for (size_t k = 0; k < size_t(device::ScheduleEntryCount); ++k) {
            const uint8_t* entry = load.table().data() + k * device::ScheduleEntrySize;
            // With three lines, entries 0 to 2 must match byte for byte; from entry 3 on, only the
            // first byte is tested, for FF.
            if (k < lines.size() ? std::memcmp(entry, lines[k].entry.data(), device::ScheduleEntrySize) != 0
                                 : entry[0] != 0xFF)
                std::abort();
        }
    }
    return 0;
}
