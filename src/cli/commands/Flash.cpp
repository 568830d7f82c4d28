// SPDX-License-Identifier: GPL-3.0-or-later
// flash: the bootloader if needed, the image programmed, the application
// started, and the device found again after each restart.
#include "cli/FileReasons.h"
#include "cli/Options.h"
#include "cli/Report.h"
#include "cli/Task.h"
#include "cli/commands/Rows.h"
#include "firmware/ImageFile.h"

namespace cli::commands {

namespace {

int prepareFlash(Plan& plan, Report& report)
{
    const firmware::ImageLoad load = firmware::LoadFirmwareImage(plan.arguments[0], plan.image.emplace());
    if (load.Programmable())
        return Done;
    report.Outcome(FileError, English(load));
    return FileError;
}

// Bootloader if needed, the image, the application, and the device found
// again by its identifier after each restart.
void runFlash(Task& t)
{
    if (t.session()->mode() != device::Mode::Bootloader && !t.NeedMode(device::Mode::Application))
        return;
    t.Flash(*t.plan().image, [&t](const firmware::FlashRun& run) {
        if (!run.result())
            return t.Fail(run.result());
        const core::DeviceSession* back = run.Session();
        t.Succeed(
            QStringLiteral("%1 bytes programmed; %2 runs version %3")
                .arg(run.Image().length)
                .arg(back->Path())
                .arg(back->identity().version),
            {{QStringLiteral("bytes"), run.Image().length}, {QStringLiteral("version"), back->identity().version}});
    });
}

} // namespace

void AddFlash(std::vector<Command>& table)
{
    Command& flash = table.emplace_back(
        DeviceCommand(QStringLiteral("flash"), QStringLiteral("FILE.cbin"),
                      QStringLiteral("bootloader if needed, program the image, start the application"), 1, 1,
                      device::Mode::None, prepareFlash, runFlash));
    flash.followsDevice = true;
}

} // namespace cli::commands
