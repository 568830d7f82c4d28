// SPDX-License-Identifier: GPL-3.0-or-later
// The device clock: reading it and setting it to the host's time.
#include "app/TMain.h"
#include "app/WindowTexts.h"
#include "device/Clock.h"
#include "device/ClockOperations.h"
#include "os/HostClock.h"
#include "device/Result.h"

namespace app {

void TMain::PanelAppReadDateTimeClick(QObject* sender)
{
    const bool read = sender == PanelAppReadDateTime;
    if (!read && sender != PanelAppSetDateTime)
        return;
    if (!Device() || DeviceOperationRunning())
        return;

    SetPanelColor(PanelApp, ColorBusy);
    if (read) {
        auto reading = std::make_shared<device::ClockReading>();
        RunOnDevice([reading](device::Transport& link) { return device::ReadClock(link, *reading); },
                    [this, reading](const device::Result& result) {
                        PanelAppDataTime->setText(reading->text);
                        SetPanelColor(PanelApp, result ? ColorSuccess : ColorFailure);
                    });
        return;
    }
    // One reading of the host clock serves every register, so the day of
    // week always belongs to the date that is written; the core takes it on
    // the worker, right before the registers go out.
    os::IHostClock* clock = services_.clock;
    auto written = std::make_shared<QDateTime>();
    RunOnDevice(
        [clock, written](device::Transport& link) { return device::SetClockToHostTime(link, *clock, written.get()); },
        [this, written](const device::Result& result) {
            // The device keeps only two digits of the year: a year outside
            // 2000-2099 would be written as another year.
            const int year = written->date().year();
            if (written->isValid() && !device::ClockYearSupported(year))
                services_.ui->ShowMessage(ClockYearOutOfRangeText(year));
            SetPanelColor(PanelApp, result ? ColorSuccess : ColorFailure);
        });
}

} // namespace app
