// SPDX-License-Identifier: GPL-3.0-or-later
// The schedule transfer: the device's table to a .shd file and back.
#include "app/TMain.h"
#include "app/WindowTexts.h"
#include "schedule/ScheduleFile.h"
#include "schedule/ScheduleFileLoad.h"
#include "schedule/ScheduleFormat.h"
#include "schedule/ScheduleTransfer.h"
#include "schedule/ScheduleTable.h"
#include "device/Result.h"

#include <QFileInfo>

namespace app {

void TMain::PanelAppReadShdClick()
{
    if (!Device() || DeviceOperationRunning())
        return;

    SetPanelColor(PanelApp, ColorBusy);
    ProgressBar->SetPosition(0);
    ProgressBar->show();
    PanelAppShd.clear();

    auto table = std::make_shared<schedule::ScheduleTable>(schedule::EmptyScheduleTable());
    core::DeviceSession* session = Device();
    RunOnDevice(
        [this, session, table](device::Transport& link) {
            return schedule::ReadSchedule(link, *table, [this, session](int position) {
                session->Post([this, position] {
                    ProgressBar->SetPosition(position);
                    Update();
                });
            });
        },
        [this, table](const device::Result& result) {
            PanelAppShd = schedule::FormatScheduleTable(table->data());
            if (result) {
                SetPanelColor(PanelApp, ColorSuccess);
                const auto path
                    = services_.ui->SaveFileName({DocumentFolder(), ScheduleFilter(), schedule::ScheduleFileName});
                const schedule::ScheduleSave save
                    = path ? schedule::SaveSchedule(*path, PanelAppShd) : schedule::ScheduleSave {};
                if (!save.ok()) {
                    services_.ui->ShowMessage(SaveFailureText(save));
                    SetPanelColor(PanelApp, ColorFailure);
                }
            } else {
                SetPanelColor(PanelApp, ColorFailure);
            }
            ProgressBar->hide();
        });
}

void TMain::PanelAppWriteShdClick()
{
    if (!Device() || DeviceOperationRunning())
        return;

    // The file the window was started with is offered until one is chosen.
    app::FileDialogRequest request {DocumentFolder(), ScheduleFilter(), schedule::ScheduleFileName};
    if (!offeredSchedule_.isEmpty()) {
        request.folder = QFileInfo(offeredSchedule_).absolutePath();
        request.fileName = QFileInfo(offeredSchedule_).fileName();
    }
    const auto path = services_.ui->OpenFileName(request);
    if (!path)
        return;
    offeredSchedule_.clear();
    // The device may have gone or got busy while the dialog was open.
    if (!Device() || DeviceOperationRunning())
        return;

    SetPanelColor(PanelApp, ColorBusy);
    ProgressBar->SetPosition(0);
    ProgressBar->show();

    auto finish = [this](bool success) {
        ProgressBar->hide();
        SetPanelColor(PanelApp, success ? ColorSuccess : ColorFailure);
    };

    const schedule::ScheduleLoad load = schedule::ScheduleLoad::FromFile(*path);
    if (load.FileProblem()) {
        // Nothing has been sent.
        services_.ui->ShowMessage(ScheduleFileProblemText(load));
        finish(false);
        return;
    }
    PanelAppShd = load.Texts();
    if (load.problem() == schedule::LoadProblem::TooManyLines) {
        services_.ui->ShowMessage(TooManyLinesText());
        finish(false);
        return;
    }
    if (load.dropped() > 0)
        services_.ui->ShowMessage(DroppedLinesText(load.dropped()));
    if (load.problem() == schedule::LoadProblem::BadLine) {
        // The window names the line by its place among the lines left.
        services_.ui->ShowMessage(FormatErrorText(load.badLinePlace()));
        finish(false);
        return;
    }
    // A file that gives no entry empties the device's whole table: a valid
    // schedule, but seldom the one meant, and the old entries are lost.
    if (load.EmptiesTable()) {
        const bool write
            = services_.ui->AskYesNo(EmptyScheduleQuestion(), EmptyScheduleCaption(), /*noByDefault=*/true);
        // The device may have gone while the box was open; an operation
        // that began meanwhile has the panel now.
        if (Device() && DeviceOperationRunning())
            return;
        if (!write || !Device()) {
            finish(false);
            return;
        }
    }
    auto table = std::make_shared<schedule::ScheduleTable>(load.table());

    // Every word goes out: entries behind the last line are 0xFF and clear
    // the device's old entries.
    core::DeviceSession* session = Device();
    const bool started = RunOnDevice(
        [this, session, table](device::Transport& link) {
            return schedule::WriteSchedule(link, *table, [this, session](int position) {
                session->Post([this, position] {
                    ProgressBar->SetPosition(position);
                    Update();
                });
            });
        },
        [finish](const device::Result& result) { finish(result.ok()); });
    if (!started)
        finish(false);
}

} // namespace app
