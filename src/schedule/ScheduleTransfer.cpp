// SPDX-License-Identifier: GPL-3.0-or-later
#include "schedule/ScheduleTransfer.h"

namespace schedule {

ScheduleTable EmptyScheduleTable()
{
    ScheduleTable table;
    table.fill(0xFF);
    return table;
}

device::Result ReadSchedule(device::Transport& link, ScheduleTable& table, const device::Progress& progress)
{
    // Filled before the first read, so that a word that fails leaves 0xFF and not old contents of
    // the caller's table.
    table.fill(0xFF);
    link.SetScheduleBuffer(table.data());
    device::Result failure;
    int failed = 0;
    for (int j = 0; j < device::ScheduleWordCount; ++j) {
        if (!link.ReadScheduleWord(uint8_t(j))) {
            ++failed;
            // The first failure is the one kept, with its word number in `index`; later ones only
            // raise the count.
            if (failure.ok()) {
                failure = device::Result::FromLink(device::Step::ReadScheduleWord,
                                                   QStringLiteral("reading schedule word %1").arg(j), link);
                failure.failure().index = j;
            }
        }
        // Called for failed words too. With 240 words the last value is 239 * 100 / 240 = 99, so
        // 100 is not reported from here.
        if (progress)
            progress(j * 100 / device::ScheduleWordCount);
    }
    // The link must not keep a pointer into a table whose lifetime it does not control.
    link.SetScheduleBuffer(nullptr);
    if (!failure.ok())
        failure.failure().value = failed;
    if (failed > 1) {
        device::Failure f = failure.failure();
        f.reason += QStringLiteral(" (%1 words unread in all)").arg(failed);
        return device::Result::Fail(f);
    }
    return failure;
}

device::Result WriteSchedule(device::Transport& link, const ScheduleTable& table, const device::Progress& progress)
{
    ScheduleTable copy = table; // the link reads words from its buffer
    link.SetScheduleBuffer(copy.data());
    device::Result result;
    for (int j = 0; j < device::ScheduleWordCount; ++j) {
        if (!link.WriteScheduleWord(uint8_t(j))) {
            result = device::Result::FromLink(device::Step::WriteScheduleWord,
                                              QStringLiteral("writing schedule word %1").arg(j), link);
            result.failure().index = j;
            // Words before j have been written by now, so a failed write can leave the device with
            // part of the new table.
            break;
        }
        if (progress)
            progress(j * 100 / device::ScheduleWordCount);
    }
    // `copy` ends with this function, so the link has to let go of it on the failure path as well;
    // that is why the loop breaks and does not return.
    link.SetScheduleBuffer(nullptr);
    return result;
}

} // namespace schedule
