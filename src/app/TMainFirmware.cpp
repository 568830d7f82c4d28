// Firmware: loading an image file, programming the flash, the unattended run
// and the two personality switches.
#include "app/TMain.h"
#include "firmware/ImageFile.h"
#include "firmware/Programming.h"

namespace app {

namespace {

// Progress of a programming run on the window's bar. Window messages are not
// processed between pages, so every step repaints the window itself.
class WindowProgress : public firmware::IProgressView {
public:
    explicit WindowProgress(TMain& main) : main_(main) {}
    void SetProgress(int position) override { main_.ProgressBar->SetPosition(position); }
    void Repaint() override { main_.Update(); }

private:
    TMain& main_;
};

// Loads the named file as the firmware image.
firmware::ImageLoad loadImage(TMain& m, const QString& fileName)
{
    m.FillImageBuffer(true);
    const firmware::ImageLoad load = firmware::LoadFirmwareFile(fileName, ImageMaxLength, m.ImageBuffer, ImageBufferSize);
    m.ImageLength = load.length;
    return load;
}

// A file that was not taken: nothing counts as loaded.
void dropImage(TMain& m)
{
    m.FillImageBuffer(true);
    m.ImageLength = 0;
}

// The programming run of "Обновить"; the caller holds the device operation.
void programDevice(TMain& m)
{
    TMain::SetPanelColor(m.PanelBoot, ColorBusy);
    m.PanelBoot->setEnabled(false);
    m.ProgressBar->SetPosition(0);
    m.ProgressBar->show();

    bool success = false;
    if (!m.ImageLoaded()) {
        m.services().ui->ShowMessage(QStringLiteral("Файл не загружен!"));
    } else {
        WindowProgress progress(m);
        success = firmware::ProgramFlash(m.Link, m.ImageLength, progress);
    }

    m.PanelBoot->setEnabled(true);
    m.ProgressBar->hide();
    TMain::SetPanelColor(m.PanelBoot, success ? ColorSuccess : ColorFailure);
    m.WaitPumping(3000);
    // The device is asked to start its application after every run.
    if (!m.Link.RunApplication())
        m.PanelBootUpdateAPP->setText(QStringLiteral("Run ERR"));
}

} // namespace

void TMain::PanelBootLoadFileClick()
{
    // ImageBuffer is shared: no load while another operation uses it.
    DeviceOperationScope op(*this);
    if (!op)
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
    const firmware::ImageLoad load = loadImage(*this, *chosen);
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
                                   firmware::ImageQuestionCaption())) {
        dropImage(*this);
        SetPanelColor(PanelBoot, ColorFailure);
        return;
    }
    SetPanelColor(PanelBoot, ColorSuccess);
}

void TMain::Update_APP()
{
    DeviceOperationScope op(*this);
    if (!op)
        return;
    programDevice(*this);
}

void TMain::PanelBootRunAPPClick()
{
    DeviceOperationScope op(*this);
    if (!op)
        return;
    Link.RunApplication();
}

void TMain::PanelAppRunBootClick()
{
    DeviceOperationScope op(*this);
    if (!op)
        return;
    Link.RunBootloader();
}

void TMain::PROGTimer()
{
    PROG->stop();
    for (;;) {
        // A close request ends the run: no further command goes out.
        if (CloseRequested())
            return;
        {
            DeviceOperationScope op(*this);
            if (!op) {
                // The tick came inside the wait of another device operation;
                // the run starts once that one is over.
                PROG->start();
                return;
            }
            if (PanelBoot->isVisibleTo(this)) {
                // The file is looked up in the working folder, as named.
                // A file that cannot be read, or one that is plainly no
                // image, is refused: a beep, and nothing is sent.
                const firmware::ImageLoad load = loadImage(*this, PanelBootFile->text());
                if (load.UsableUnattended()) {
                    programDevice(*this);
                } else {
                    if (load.Suspect())
                        dropImage(*this);
                    services_.ui->MessageBeep();
                }
                break;
            }
            Link.RunBootloader();
        }
        // The buttons of the visible panel work during this wait.
        WaitPumping(3000);
    }
    Close();
}

} // namespace app
