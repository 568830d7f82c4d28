// SPDX-License-Identifier: GPL-3.0-or-later
// Self-update in the window: it starts the updater's steps, shows what they
// found and asks the user. The work is the updater's (update/Updater.h).
#include "app/TMain.h"

#if !KD718_PACKAGED
#include "app/WindowTexts.h"
#include "update/VersionDocument.h"

#include <QTimer>

namespace app {

void TMain::buildUpdater()
{
    update::UpdaterSettings settings;
    settings.programFolder = ProgramFolder();
    settings.updateServer = services_.settings.updateServer;
    settings.publisherKey = services_.settings.publisherKey;
    settings.programVersion = ProgramVersion;
    SelfUpdate = new update::Updater(settings, services_.http, services_.processes, this);
    connect(SelfUpdate, &update::Updater::checkEnded, this, [this] { updateCheckEnded(); });
    connect(SelfUpdate, &update::Updater::downloadEnded, this,
            [this](update::Updater::DownloadEnd end) { updateDownloadEnded(end); });
    // The saved copy runs as the updater: this instance makes way for it.
    connect(SelfUpdate, &update::Updater::handedOver, this, [this] { Close(); });
    // Not handed over: the user is told why, and the window stays.
    connect(SelfUpdate, &update::Updater::handOverFailed, this, [this](const update::Updater::HandOverFailure& f) {
        services_.ui->MessageBeep();
        services_.ui->ShowMessage(f.starting ? HandOverStartFailedText(f.file)
                                             : HandOverCopyFailedText(f.file, f.failure, f.systemError));
        SetUpdateButtonsEnabled(SelfUpdate->CanDownload());
    });
    connect(SelfUpdate, &update::Updater::replacementEnded, this, [this] { Terminate(); });
}

void TMain::TimerHTTPGetVersionTimer()
{
    TimerHTTPGetVersion->stop();
    if (DeviceOperationRunning()) {
        // The check keeps out of device operations: it goes out once the
        // running one has ended.
        QTimer::singleShot(1000, this, [this] { TimerHTTPGetVersionTimer(); });
        return;
    }
    SelfUpdate->Check();
}

void TMain::updateCheckEnded()
{
    // Silent unless a version document got through.
    if (!SelfUpdate->AnnouncedVersion())
        return;
    SetUpdateButtonsEnabled(SelfUpdate->CanDownload());
    if (SelfUpdate->CanDownload())
        Balloon(UpdateAvailableText());
}

void TMain::PanelAppRunUpdateClick()
{
    // Like every button, it does nothing while a device operation runs. An
    // installed program is updated by its package, never by itself.
    if (DeviceOperationRunning() || Packaged())
        return;
    if (updateQuestionOpen_) {
        // Asked already: the question comes to the front.
        if (updateQuestion_) {
            updateQuestion_->raise();
            updateQuestion_->activateWindow();
        }
        return;
    }
    QString notes;
    for (const QString& line : SelfUpdate->Notes())
        notes += line + QLatin1Char('\n');
    // The question has no owner and holds nothing up: the window and its
    // device buttons stay usable while it is shown.
    updateQuestionOpen_ = true;
    QWidget* box = services_.ui->AskYesNoLater(notes, UpdateQuestionCaption(), this, [this](bool yes) {
        updateQuestionOpen_ = false;
        if (!yes)
            return;
        SetUpdateButtonsEnabled(false);
        startDownload();
    });
    if (updateQuestionOpen_)
        updateQuestion_ = box;
}

void TMain::startDownload()
{
    if (Packaged() || closeRequested_ || !SelfUpdate->CanDownload())
        return;
    // The download keeps out of device operations, as the check does: it
    // starts once the running one has ended.
    if (DeviceOperationRunning()) {
        QTimer::singleShot(1000, this, [this] { startDownload(); });
        return;
    }
    SelfUpdate->Download();
}

void TMain::updateDownloadEnded(update::Updater::DownloadEnd end)
{
    app::IUserInterface& ui = *services_.ui;
    using End = update::Updater::DownloadEnd;
    switch (end) {
    case End::Verified:
        // The copy first: the message promises it.
        if (!SelfUpdate->SaveCopy())
            return;
        ui.MessageBeep();
        Balloon(UpdateDownloadedBalloon());
        ui.ShowMessage(UpdateDownloadedText(update::SavedCopyName(ProgramVersion)));
        // The saved copy is made, and started 5 s later; then the window closes.
        SelfUpdate->HandOver();
        return;
    case End::NotAuthentic:
        ui.MessageBeep();
        ui.ShowMessage(UpdateNotAuthenticText());
        break;
    case End::Interrupted:
        ui.MessageBeep();
        ui.ShowMessage(UpdateInterruptedText());
        break;
    case End::Unreachable: break;
    }
    // Back after a network failure and after an error page; a complete file
    // that failed its checks is not asked for again in this run.
    SetUpdateButtonsEnabled(SelfUpdate->CanDownload());
}

void TMain::RunSelfReplacement()
{
    DetachDeviceEvents();
    // This instance only runs the updater's step: its window is never shown,
    // and it ends once the step is over (5 s for the old instance to end,
    // then the program file is replaced and started).
    terminateRequested_ = true;
    // An installed program's folder is left alone: the program is only started.
    SelfUpdate->RunReplacement(!Packaged());
}

} // namespace app

#else
// A packaged build has no self-update: the package manager updates it. The
// window's update buttons stay disabled, no version check is made and
// "UPDATE" is a normal start (FormCreate).

namespace app {

void TMain::buildUpdater()
{
}
void TMain::TimerHTTPGetVersionTimer()
{
    TimerHTTPGetVersion->stop();
}
void TMain::updateCheckEnded()
{
}
void TMain::PanelAppRunUpdateClick()
{
}
void TMain::updateDownloadEnded(update::Updater::DownloadEnd)
{
}
void TMain::RunSelfReplacement()
{
}

} // namespace app
#endif
