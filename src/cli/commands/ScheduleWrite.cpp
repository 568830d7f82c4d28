// SPDX-License-Identifier: GPL-3.0-or-later
// schedule write: a .shd file (or stdin) checked and written into the device.
#include "cli/Options.h"
#include "cli/Task.h"
#include "cli/commands/Rows.h"
#include "schedule/ScheduleFileLoad.h"

#include <memory>

namespace cli::commands {

namespace {

// Settles where the table comes from. For "-" it only sets a flag and returns Done, so nothing has
// been read or checked yet at that point; for a file the load happens here, and TakeSchedule's
// return value is passed on.
int prepareScheduleWrite(Plan& plan, Report& report)
{
    const QString& file = plan.arguments[0];
    if (file == QLatin1String("-")) {
        plan.scheduleFromStdin = true; // read on the event loop, before any device
        return Done;
    }
    return TakeSchedule(schedule::ScheduleLoad::FromFile(file), plan, report);
}

void runScheduleWrite(Task& t)
{
    // The job shares ownership of a table of its own, so it does not reach back into the task's
    // plan while it writes.
    auto written = std::make_shared<schedule::ScheduleTable>(t.plan().table);
    const device::Progress progress = t.ProgressAs(QStringLiteral("writing"));
    t.Run([written, progress](device::Transport& link) { return schedule::WriteSchedule(link, *written, progress); },
          [&t](const device::Result& r) {
              // Fail returns at once, so success is told only after WriteSchedule reported it.
              if (!r)
                  return t.Fail(r);
              t.Succeed(QStringLiteral("schedule written"));
          });
}

} // namespace

void AddScheduleWrite(std::vector<Command>& table)
{
    table.push_back(DeviceCommand(QStringLiteral("schedule write"), QStringLiteral("FILE|-"),
                                  QStringLiteral("checks a .shd file (- for stdin, read to its end) and writes it\n"
                                                 "into the device"),
                                  1, 1, device::Mode::Application, prepareScheduleWrite, runScheduleWrite));
}

} // namespace cli::commands
