// Firmware: loading an image file, programming the flash, the unattended run
// and the two personality switches.
#include "app/TMain.h"

namespace app {

void TMain::PanelBootLoadFileClick()
{
    // The image may not change while a run programs it.
    if (DeviceOperationRunning())
        return;
    platform::FileDialogRequest request;
    request.folder = DocumentFolder();
    request.filter = QStringLiteral("Файл программы микроконтроллера *.cbin|*.cbin|Все файлы|*.*");
    request.fileName = PanelBootFile->text();
    const std::optional<QString> chosen = services_.ui->OpenFileName(request);
    if (!chosen)
        return;
    // The name is shown before the load, so it stays visible when the load fails.
    PanelBootFile->setText(*chosen);
    const firmware::ImageLoad load = core::LoadFirmwareImage(*chosen, Image);
    if (load.status != firmware::ImageStatus::Loaded) {
        SetPanelColor(PanelBoot, ColorFailure);
        services_.ui->ShowMessage(load.status == firmware::ImageStatus::Empty
                                      ? firmware::EmptyFileText()
                                      : firmware::ImageReadErrorText(*chosen, load));
        return;
    }
    // A file that is plainly no image counts as loaded only when the user says so.
    if (load.Suspect()
        && !services_.ui->AskYesNo(firmware::ImageQuestionText(*chosen, load, ImageMaxLength),
                                   firmware::ImageQuestionCaption(), /*noByDefault=*/true)) {
        core::DropImage(Image);
        SetPanelColor(PanelBoot, ColorFailure);
        return;
    }
    SetPanelColor(PanelBoot, ColorSuccess);
}

void TMain::ProgramDevice(std::function<void(bool programmed, bool started)> done)
{
    core::DeviceSession* session = Device();
    if (!session || session->Busy() || closeRequested_) {
        if (done)
            done(false, false);
        return;
    }
    SetPanelColor(PanelBoot, ColorBusy);
    PanelBoot->setEnabled(false);
    ProgressBar->SetPosition(0);
    ProgressBar->show();

    // The run works on its own copy: a load meanwhile cannot change it.
    auto image = std::make_shared<core::FirmwareImage>(Image);
    if (!image->Loaded())
        services_.ui->ShowMessage(QStringLiteral("Файл не загружен!"));

    auto programmed = std::make_shared<bool>(false);
    // Shown as the run ends, before the pause that precedes the closing command.
    auto showEnd = [this](bool success) {
        PanelBoot->setEnabled(true);
        ProgressBar->hide();
        SetPanelColor(PanelBoot, success ? ColorSuccess : ColorFailure);
    };
    const bool started = Hub->Run(session, [session, image, programmed, showEnd, this](device::Transport& link) {
        bool ok = false;
        if (image->Loaded()) {
            const core::Result result = core::ProgramImage(link, *image, [this, session](int position) {
                session->Post([this, position] {
                    ProgressBar->SetPosition(position);
                    Update();
                });
            });
            ok = result.ok();
        }
        *programmed = ok;
        session->Post([showEnd, ok] { showEnd(ok); });
        // The device is asked to start its application after every run.
        return core::StartApplicationAfterRun(link, ok);
    }, [this, programmed, done](const core::Result& runCommand) {
        if (!runCommand && !(closeRequested_ && !*programmed))
            PanelBootUpdateAPP->setText(QStringLiteral("Run ERR"));
        programmingRun_ = false;
        if (done)
            done(*programmed, runCommand.ok());
    });
    if (started) {
        programmingRun_ = true;
    } else {
        showEnd(false);
        if (done)
            done(false, false);
    }
}

void TMain::Update_APP()
{
    ProgramDevice();
}

void TMain::PanelBootRunAPPClick()
{
    RunOnDevice([](device::Transport& link) { return core::SwitchToApplication(link); }, {});
}

void TMain::PanelAppRunBootClick()
{
    RunOnDevice([](device::Transport& link) { return core::SwitchToBootloader(link); }, {});
}

void TMain::PROGTimer()
{
    PROG->stop();
    Unattended->onBootloaderReady = [this](core::DeviceSession*) {
        BuildDevicePanels(); // it may come before the window hears of the device
        // The file is looked up in the working folder, as named. A file that
        // cannot be read, or one that is plainly no image, is refused: a
        // beep, and nothing is sent.
        const firmware::ImageLoad load = core::LoadFirmwareImage(PanelBootFile->text(), Image);
        if (!load.UsableUnattended()) {
            if (load.Suspect())
                core::DropImage(Image);
            services_.ui->MessageBeep();
            Unattended->Finish(core::UnattendedStatus::FileNotUsable);
            return;
        }
        ProgramDevice([this](bool programmed, bool started) {
            Unattended->Finish(programmed && started ? core::UnattendedStatus::Programmed
                                                     : core::UnattendedStatus::Failed);
        });
    };
    Unattended->Start();
}

} // namespace app
