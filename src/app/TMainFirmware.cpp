// SPDX-License-Identifier: GPL-3.0-or-later
// Firmware: loading an image file, programming the flash, the unattended run
// and the two personality switches.
#include "app/TMain.h"
#include "app/WindowTexts.h"
#include "device/Personality.h"
#include "firmware/ImageFile.h"
#include "cli/FileReasons.h" // the English of file problems, as kd718 words them

#include <QDir>

#include <QFileInfo>

namespace app {

void TMain::PanelBootLoadFileClick()
{
    // The image may not change while a run programs it.
    if (DeviceOperationRunning())
        return;
    app::FileDialogRequest request;
    request.folder = DocumentFolder();
    request.filter = ImageFilter();
    request.fileName = PanelBootFile->text();
    const std::optional<QString> chosen = services_.ui->OpenFileName(request);
    if (!chosen)
        return;
    loadImageFile(*chosen);
}

void TMain::loadImageFile(const QString& file)
{
    BuildDevicePanels();
    // The name is shown before the load, so it stays visible when the load fails.
    PanelBootFile->setText(file);
    const firmware::ImageLoad load = firmware::LoadFirmwareImage(file, Image);
    if (load.status != firmware::ImageStatus::Loaded) {
        SetPanelColor(PanelBoot, ColorFailure);
        services_.ui->ShowMessage(load.status == firmware::ImageStatus::Empty ? EmptyFileText()
                                                                              : ImageReadErrorText(file, load));
        return;
    }
    // A file that is plainly no image counts as loaded only when the user says so.
    if (load.Suspect()
        && !services_.ui->AskYesNo(ImageQuestionText(file, load, ImageMaxLength), ImageQuestionCaption(),
                                   /*noByDefault=*/true)) {
        firmware::DropImage(Image);
        SetPanelColor(PanelBoot, ColorFailure);
        return;
    }
    SetPanelColor(PanelBoot, ColorSuccess);
}

void TMain::OpenFileArgument(const QString& argument)
{
    // A running operation keeps its image, as a click on "Загрузить" would.
    if (argument.endsWith(QLatin1String(".cbin"), Qt::CaseInsensitive) && !DeviceOperationRunning())
        loadImageFile(QFileInfo(argument).absoluteFilePath());
    else if (argument.endsWith(QLatin1String(".shd"), Qt::CaseInsensitive))
        offeredSchedule_ = QFileInfo(argument).absoluteFilePath();
}

void TMain::ProgramDevice(std::function<void(bool programmed, bool started)> done)
{
    if (!Device() || Device()->Busy() || closeRequested_) {
        if (done)
            done(false, false);
        return;
    }
    beginFlashView();
    // The run works on its own copy: a load meanwhile cannot change it.
    const firmware::FirmwareImage image = Image;
    if (!image.Loaded())
        services_.ui->ShowMessage(NoImageText());
    // The device may have left, or the window been closed, while the box was open.
    core::DeviceSession* session = Device();
    if (!session || session->Busy() || closeRequested_) {
        endFlashView(false);
        if (done)
            done(false, false);
        return;
    }
    firmware::FlashRun::Options options;
    options.followBack = false; // the window shows the device's return by itself
    auto* run = new firmware::FlashRun(*Hub, session, image, options, this);
    connect(run, &firmware::FlashRun::finished, this, [run, done] {
        run->deleteLater();
        if (done)
            done(run->Programmed(), run->StartResult().ok());
    });
    ShowFlashRun(run);
    run->Start();
}

void TMain::beginFlashView()
{
    SetPanelColor(PanelBoot, ColorBusy);
    PanelBoot->setEnabled(false);
    ProgressBar->SetPosition(0);
    ProgressBar->show();
}

void TMain::endFlashView(bool success)
{
    PanelBoot->setEnabled(true);
    ProgressBar->hide();
    SetPanelColor(PanelBoot, success ? ColorSuccess : ColorFailure);
}

void TMain::ShowFlashRun(firmware::FlashRun* run)
{
    beginFlashView();
    programmingRun_ = true;
    auto shownEnd = std::make_shared<bool>(false);
    connect(run, &firmware::FlashRun::progress, this, [this](firmware::FlashPhase phase, int done, int total) {
        ProgressBar->SetPosition(firmware::ProgrammingPosition(phase, done, total));
        Update();
    });
    // Shown as the programming ends, before the pause that precedes the
    // closing command.
    connect(run, &firmware::FlashRun::programmingEnded, this, [this, shownEnd](bool programmed) {
        *shownEnd = true;
        endFlashView(programmed);
    });
    connect(run, &firmware::FlashRun::finished, this, [this, run, shownEnd] {
        if (!*shownEnd)
            endFlashView(false);
        if (!run->StartResult() && !(closeRequested_ && !run->Programmed()))
            PanelBootUpdateAPP->setText(StartFailedCaption());
        programmingRun_ = false;
    });
}

void TMain::Update_APP()
{
    ProgramDevice();
}

void TMain::PanelBootRunAPPClick()
{
    RunOnDevice([](device::Transport& link) { return device::SwitchToApplication(link); }, {});
}

void TMain::PanelAppRunBootClick()
{
    RunOnDevice([](device::Transport& link) { return device::SwitchToBootloader(link); }, {});
}

void TMain::PROGTimer()
{
    PROG->stop();
    Unattended->Start();
}

// In English, as the program's log: a station's script or log reads it.
QString TMain::UnattendedEndText() const
{
    if (!unattendedEnd_.isEmpty())
        return unattendedEnd_;
    const QString startIt = QStringLiteral("`kd718 run` starts its application");
    switch (core::ExitStatus(unattendedStatus_)) {
    case core::ExitStatus::Done: return {};
    case core::ExitStatus::FileError:
        // Refused once a KD718 in its bootloader was found; nothing was sent.
        return QStringLiteral("nothing was programmed: %1 (looked up in %2); the KD718 stays in its bootloader: %3")
            .arg(cli::English(Unattended->FileLoad()), QDir::currentPath(), startIt);
    case core::ExitStatus::NoDevice:
        if (Unattended->SwitchesSent() == 0)
            return QStringLiteral("closed before a KD718 in its bootloader was found: nothing was programmed, and no "
                                  "device was sent anything");
        return QStringLiteral("closed before a KD718 in its bootloader was found: nothing was programmed; a KD718 sent "
                              "to its bootloader stays there: %1")
            .arg(startIt);
    case core::ExitStatus::OperationFailed:
        if (!Unattended->Programmed())
            return QStringLiteral("programming failed: %1; %2")
                .arg(Unattended->FlashResult().Describe(),
                     Unattended->StartResult().ok()
                         ? QStringLiteral("the KD718 was sent its start command, but its application is incomplete: "
                                          "program it again")
                         : QStringLiteral("the KD718 stays in its bootloader: program it again"));
        return QStringLiteral("the image was programmed, but the start command failed: %1; the KD718 stays in its "
                              "bootloader: %2")
            .arg(Unattended->StartResult().Describe(), startIt);
    case core::ExitStatus::UsageError:
    case core::ExitStatus::AnotherProgram: // worded where it is set
        break;
    }
    return {};
}

} // namespace app
