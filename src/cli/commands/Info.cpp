// SPDX-License-Identifier: GPL-3.0-or-later
// info: the one device's mode, version and identifier.
#include "cli/Task.h"
#include "cli/commands/Rows.h"

namespace cli::commands {

namespace {

// No device transfer is started and no mode is asked for: the text and the JSON are built from the
// session's present state, and Succeed ends the command at once.
void runInfo(Task& t)
{
    t.cells.detail = QStringLiteral("%1, version %2")
                         .arg(device::ModeName(t.session()->mode()))
                         .arg(t.session()->identity().version);
    t.Succeed(DeviceLine(t.session()), DeviceJson(t.session()));
}

} // namespace

void AddInfo(std::vector<Command>& table)
{
    Command& info = table.emplace_back(DeviceCommand(QStringLiteral("info"), {},
                                                     QStringLiteral("the one device: mode, version, identifier"), 0, 0,
                                                     device::Mode::None, {}, runInfo));
    // Set through the reference before another row is added, which could move the vector's
    // elements.
    info.refusesTwins = false;
}

} // namespace cli::commands
