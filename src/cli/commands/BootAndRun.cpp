// SPDX-License-Identifier: GPL-3.0-or-later
// boot and run: the device switched to its bootloader or its application,
// and followed until it is back.
#include "cli/Task.h"
#include "cli/commands/Rows.h"

namespace cli::commands {

namespace {

// A device already in the target mode succeeds at once without a switch, so repeating the command
// does not restart it. Otherwise the task stays open until the device is back.
void runSwitch(Task& t, device::Mode target)
{
    if (t.session()->mode() == target)
        return t.Succeed(QStringLiteral("already in its %1").arg(device::ModeName(target)),
                         {{QStringLiteral("mode"), device::ModeName(target)}});
    // Reached only on success, since Switch fails the task itself. `target` is copied because
    // runSwitch has returned by then; the task outlives the callback, whose follower is its child.
    t.Switch(target, [&t, target](core::DeviceSession* back) {
        t.Succeed(QStringLiteral("%1 now runs its %2").arg(back->Path(), device::ModeName(target)),
                  {{QStringLiteral("mode"), device::ModeName(target)}});
    });
}

} // namespace

void AddBootAndRun(std::vector<Command>& table)
{
    using device::Mode;
    // Mode::None, because the command has to accept a device in either mode; runSwitch decides
    // what is left to do.
    table.push_back(DeviceCommand(QStringLiteral("boot"), {},
                                  QStringLiteral("switch to the bootloader and wait for it"), 0, 0, Mode::None, {},
                                  [](Task& t) { runSwitch(t, Mode::Bootloader); }));
    table.push_back(DeviceCommand(QStringLiteral("run"), {},
                                  QStringLiteral("switch to the application and wait for it"), 0, 0, Mode::None, {},
                                  [](Task& t) { runSwitch(t, Mode::Application); }));
}

} // namespace cli::commands
