// The device clock and the schedule transfer.
#include "app/TMain.h"
#include "schedule/Clock.h"
#include "schedule/ScheduleFile.h"
#include "schedule/ScheduleFormat.h"

namespace app {

void TMain::PanelAppReadDateTimeClick(QObject* sender)
{
    const bool read = sender == PanelAppReadDateTime;
    if (!read && sender != PanelAppSetDateTime)
        return;
    DeviceOperationScope op(*this);
    if (!op)
        return;

    SetPanelColor(PanelApp, ColorBusy);
    WaitPumping(200);
    bool success = true;

    if (read) {
        const schedule::ClockReading reading = schedule::ReadClockText(
            [this](uint8_t reg, uint8_t& value) { return Link.ReadClockRegister(reg, value); });
        success = reading.complete;
        PanelAppDataTime->setText(reading.text);
    } else {
        // One reading of the host clock serves every register, so the day of
        // week always belongs to the date that is written.
        const QDateTime now = services_.clock->Now();
        const std::optional<schedule::ClockRegisters> registers = schedule::ClockRegistersFrom(now);
        if (!registers) {
            // The device keeps only two digits of the year: a year outside
            // 2000-2099 would be written as another year.
            services_.ui->ShowMessage(schedule::ClockYearOutOfRangeText(now.date().year()));
            success = false;
        } else {
            success = schedule::WriteClockRegisters(
                *registers, [this](uint8_t reg, uint8_t value) { return Link.WriteClockRegister(reg, value); });
        }
    }
    SetPanelColor(PanelApp, success ? ColorSuccess : ColorFailure);
}

void TMain::PanelAppReadShdClick()
{
    DeviceOperationScope op(*this);
    if (!op)
        return;

    SetPanelColor(PanelApp, ColorBusy);
    bool success = true;
    ProgressBar->SetPosition(0);
    ProgressBar->show();
    PanelAppShd.clear();
    FillImageBuffer(false);

    for (int j = 0; j < device::ScheduleWordCount; ++j) {
        if (!Link.ReadScheduleWord(uint8_t(j)))
            success = false; // the word keeps its 0xFF bytes: its entry has no line
        ProgressBar->SetPosition(j * 100 / device::ScheduleWordCount);
        Update();
    }
    PanelAppShd = schedule::FormatScheduleTable(ImageBuffer);

    if (success) {
        SetPanelColor(PanelApp, ColorSuccess);
        const auto path = services_.ui->SaveFileName(
            {DocumentFolder(), schedule::ScheduleFileFilter, schedule::ScheduleFileName});
        QString error;
        if (path && !schedule::SaveScheduleFile(*path, PanelAppShd, error)) {
            services_.ui->ShowMessage(error);
            SetPanelColor(PanelApp, ColorFailure);
        }
    } else {
        SetPanelColor(PanelApp, ColorFailure);
    }
    ProgressBar->hide();
}

void TMain::PanelAppWriteShdClick()
{
    DeviceOperationScope op(*this);
    if (!op)
        return;

    const auto path = services_.ui->OpenFileName(
        {DocumentFolder(), schedule::ScheduleFileFilter, schedule::ScheduleFileName});
    if (!path)
        return;

    SetPanelColor(PanelApp, ColorBusy);
    ProgressBar->SetPosition(0);
    ProgressBar->show();

    auto finish = [this](bool success) {
        ProgressBar->hide();
        SetPanelColor(PanelApp, success ? ColorSuccess : ColorFailure);
    };

    QString error;
    const std::optional<QByteArray> bytes = schedule::ReadScheduleFile(*path, error);
    if (!bytes) {
        // Nothing has been sent and ImageBuffer is untouched.
        services_.ui->ShowMessage(error);
        finish(false);
        return;
    }

    const schedule::KeptLines kept = schedule::DropEmptyAndComments(schedule::SplitLines(*bytes));
    PanelAppShd = kept.lines;
    if (kept.lines.size() > schedule::MaxScheduleLines) {
        services_.ui->ShowMessage(schedule::TooManyLinesText());
        finish(false);
        return;
    }
    if (kept.dropped > 0)
        services_.ui->ShowMessage(schedule::DroppedLinesText(kept.dropped));

    FillImageBuffer(false);
    const int bad = schedule::ParseScheduleLines(kept.lines, ImageBuffer);
    if (bad >= 0) {
        services_.ui->ShowMessage(schedule::FormatErrorText(bad + 1));
        finish(false);
        return;
    }

    // Every word goes out: entries behind the last line are 0xFF and clear
    // the device's old entries.
    for (int j = 0; j < device::ScheduleWordCount; ++j) {
        if (!Link.WriteScheduleWord(uint8_t(j))) {
            finish(false);
            return;
        }
        ProgressBar->SetPosition(j * 100 / device::ScheduleWordCount);
        Update();
    }
    finish(true);
}

} // namespace app
