// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "app/GradientProgressBar.h"
#include "app/Settings.h"
#include "core/DeviceHub.h"
#include "firmware/ImageFile.h"
#include "firmware/FlashRun.h"
#include "firmware/UnattendedRun.h"
#include "core/Instance.h"
#include "core/InstanceAcquisition.h"
#include "hid/Hid.h"
#include "http/Http.h"
#include "os/ProgramFolder.h"
#include "os/InstanceMarker.h"
#include "os/HostClock.h"
#include "os/ProcessStarter.h"
#include "app/UserInterface.h"
#include "os/Wait.h"
#include "update/Updater.h"

#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace app {

// The program's icon (the window's and the notification area's).
QIcon ProgramIcon();

constexpr int ProgramVersion = KD718_PROGRAM_VERSION; // CMake's project version (BuildSettings.h)
using firmware::ImageMaxLength;

// Panel colours of an operation's run and its end.
inline const QColor ColorBusy {255, 255, 0};
inline const QColor ColorSuccess {106, 255, 106};
inline const QColor ColorFailure {255, 106, 106};

using core::MarkerName;

// What the window works with. The program passes the real ones; tests put
// scripted ones in their place.
struct Services {
    // Tests: device operations run at once on the GUI thread through this
    // wait. Without it each device has a worker thread.
    os::IWait* deviceWait = nullptr;
    app::IUserInterface* ui = nullptr;
    hid::HidController* hid = nullptr;
    http::IHttpClient* http = nullptr;
    os::IHostClock* clock = nullptr;
    os::IProcessStarter* processes = nullptr;
    QString programFolder; // folder of the program file
    QString markerFolder;  // where the single-instance marker lives (empty: the session's)
    // Runs a call later from the event loop (the marker's second look);
    // empty: a timer.
    core::InstanceAcquisition::Delay later;
    QStringList arguments; // command line after the program's path
    Settings settings;
    // Closing the window or a terminate request ends the application's event
    // loop (the program); tests that make many windows in one process leave
    // their event loop alone.
    bool endsApplication = true;
    // The boot and application panels, hidden until a device is accepted,
    // are built when they are first needed instead of with the window.
    bool deferDevicePanels = false;
};

// The one window of the tool. It owns the widgets and the working state; its
// handlers call the small operations of the subsystem folders. Its life is in
// TMain.cpp, its widgets and their layout in TMainWidgets.cpp, the handlers
// by panel in TMainClock, TMainDevice, TMainFirmware, TMainSchedule and
// TMainUpdate, and every text it shows in WindowTexts.
class TMain : public QWidget {
    Q_OBJECT
public:
    explicit TMain(Services services, QWidget* parent = nullptr);
    ~TMain() override;

    // --- components (objectName = the member's name) ---
    GradientProgressBar* ProgressBar = nullptr;
    QWidget* PanelNoDev = nullptr;
    QLabel* PanelNoDevLabel1 = nullptr;
    QLabel* PanelNoDevLabel2 = nullptr;
    QLabel* PanelNoDevAccess = nullptr;     // a KD718 whose node may not be opened
    QLabel* PanelNoDevUnattended = nullptr; // an unattended run waits for a KD718
    QPushButton* PanelAppRunUpdate2 = nullptr;
    QWidget* PanelBoot = nullptr;
    QLabel* PanelBootLabel = nullptr;
    QLabel* PanelBootID = nullptr;
    QLabel* PanelBootSV = nullptr;
    QLabel* PanelBootFileLabel = nullptr;
    QLineEdit* PanelBootFile = nullptr;
    QPushButton* PanelBootLoadFile = nullptr;
    QPushButton* PanelBootUpdateAPP = nullptr;
    QPushButton* PanelBootRunAPP = nullptr;
    QWidget* PanelApp = nullptr;
    QLabel* PanelAppLabel = nullptr;
    QLabel* PanelAppID = nullptr;
    QLabel* PanelAppSV = nullptr;
    QLabel* PanelAppDataTime = nullptr;
    QStringList PanelAppShd;
    QPushButton* PanelAppReadDateTime = nullptr;
    QPushButton* PanelAppSetDateTime = nullptr;
    QPushButton* PanelAppReadShd = nullptr;
    QPushButton* PanelAppWriteShd = nullptr;
    QPushButton* PanelAppRunBoot = nullptr;
    QPushButton* PanelAppRunUpdate = nullptr;
    hid::HidController* HidDeviceController = nullptr;
    update::Updater* SelfUpdate = nullptr; // version check, download, hand-over, replacement
    QTimer* TimerHTTPGetVersion = nullptr;
    QTimer* PROG = nullptr;
    QSystemTrayIcon* TrayIcon = nullptr; // only where a notification area exists

    // --- the core and the window's own state ---
    core::DeviceHub* Hub = nullptr;                // devices, their modes and operations
    firmware::UnattendedRun* Unattended = nullptr; // the "PROG" run
    firmware::FirmwareImage Image;                 // the loaded firmware image
    bool DeviceReady() const { return Hub->DeviceReady(); }
    hid::IHidDevice* ActiveDevice() const { return Hub->ActiveDevice(); }
    core::DeviceSession* Device() const { return Hub->Accepted(); }
    int UnattendedExitStatus() const { return unattendedStatus_; }
    // How a "PROG" run that programmed nothing, or failed, ended and the
    // state it left the device in, one line for stderr; empty after a run
    // that programmed the device.
    QString UnattendedEndText() const;

    // --- handlers ---
    void FormCreate();
    void FormClose();
    void USB_CONNECT(core::DeviceSession* session);
    void USB_DISCONNECT(core::DeviceSession* session);
    void ShowVersionUnread();
    void ShowAccessProblem(const QString& node);
    void PanelBootLoadFileClick();
    void Update_APP();
    void PanelBootRunAPPClick();
    void PanelAppRunBootClick();
    void PROGTimer();
    void PanelAppReadDateTimeClick(QObject* sender);
    void PanelAppReadShdClick();
    void PanelAppWriteShdClick();
    void TimerHTTPGetVersionTimer();
    void PanelAppRunUpdateClick();
    // "UPDATE" start: puts the downloaded program in place and starts it.
    void RunSelfReplacement();
    // A start with a file as its first argument (the desktop entry's "open
    // with"): a *.cbin file is loaded as "Загрузить" loads the file chosen,
    // a *.shd file is the one the dialog of "Загрузить расписание" offers.
    // Nothing is sent to a device; other arguments are a normal start.
    void OpenFileArgument(const QString& argument);
    QString OfferedScheduleFile() const { return offeredSchedule_; }

    // --- services of the window ---
    QString ProgramFolder() const { return services_.programFolder; }
    // Installed by a package or into a system folder: the program never
    // writes into its own folder and never updates itself.
    bool Packaged() const;
    // Where the file dialogs open: the program's folder, or the user's
    // documents folder for an installed program.
    QString DocumentFolder() const;
    void DetachDeviceEvents();
    // Repaints the whole window at once (used after each step of a long operation).
    void Update();
    // Closes the window, which ends the program.
    bool Close();
    // Asks the application to end as soon as its event loop runs.
    void Terminate();
    bool TerminateRequested() const { return terminateRequested_; }
    bool CloseRequested() const { return closeRequested_; }
    // Makes the notification-area icon where the desktop has a notification
    // area; the program does so after the window's first frame.
    void CreateTrayIcon();
    // Builds the panels of a device in its bootloader and in its application
    // (once).
    void BuildDevicePanels();
    // Shows a balloon through the notification-area icon (skipped where there is none).
    void Balloon(const QString& text);
    QString LastBalloon() const { return lastBalloon_; }
    // Sets the enabled state of both update buttons.
    void SetUpdateButtonsEnabled(bool enabled);

    static void SetPanelColor(QWidget* panel, const QColor& color);
    static QColor PanelColor(const QWidget* panel);

    bool ImageLoaded() const { return Image.Loaded(); }
    // True while a device operation (identification included) runs.
    bool DeviceOperationRunning() const { return Hub->Busy(); }
    // Runs an operation on the accepted device; false when there is none or
    // it is busy.
    bool RunOnDevice(core::DeviceSession::Job job, core::DeviceSession::Done done);
    // The programming run of "Обновить"; `done(completed, started)` afterwards.
    void ProgramDevice(std::function<void(bool programmed, bool started)> done = {});
    // Shows a flash run (of "Обновить" or of the unattended run) on the
    // bootloader panel and its bar.
    void ShowFlashRun(firmware::FlashRun* run);

    Services& services() { return services_; }
    os::InstanceMarker& marker() { return marker_; }
    bool InstanceHeld() const { return marker_.Held(); }
    // The single-instance marker was taken or refused (the window shows
    // itself only after that; a second look takes a second).
    bool InstanceDecided() const { return instance_ && instance_->Decided(); }

signals:
    // The single-instance marker was decided: taken, or the window ends.
    void instanceChecked(bool taken);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildWindow();
    void buildNoDevPanel();
    void buildBootPanel();
    void buildAppPanel();
    void connectHandlers();
    void connectDevicePanels();
    void layoutPanels();
    void onTrayActivated(QSystemTrayIcon::ActivationReason reason);
    void applyOuterSize();
    void buildUpdater();
    void updateCheckEnded();
    void updateDownloadEnded(update::Updater::DownloadEnd end);
    void startDownload();
    void instanceDecided(core::InstanceAcquisition::Outcome outcome);
    void beginFlashView();
    void endFlashView(bool success);
    // Loads an image file into Image as "Загрузить" does, with its boxes.
    void loadImageFile(const QString& file);

    Services services_;
    os::InstanceMarker marker_;
    core::InstanceAcquisition* instance_ = nullptr;
    bool terminateRequested_ = false;
    bool closeRequested_ = false;
    bool programmingRun_ = false;
    int unattendedStatus_ = 0;
    QString unattendedEnd_; // why the run ended before it began
    bool formClosed_ = false;
    bool shownOnce_ = false;
    QString lastBalloon_;
    // The "Загрузка обновления :" question while it is open (the box, where
    // the user interface shows one).
    bool updateQuestionOpen_ = false;
    QPointer<QWidget> updateQuestion_;
    QString offeredSchedule_; // a *.shd file the window was started with
};

// The global reference to the main window, set before FormCreate runs.
extern TMain* Main;

} // namespace app
