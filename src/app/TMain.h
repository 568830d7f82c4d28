#pragma once
#include "app/GradientProgressBar.h"
#include "app/Settings.h"
#include "device/Transport.h"
#include "platform/Hid.h"
#include "platform/Http.h"
#include "platform/Os.h"
#include "platform/UserInterface.h"
#include "platform/Wait.h"

#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>

namespace app {

constexpr int ProgramVersion = 3;
constexpr int ImageBufferSize = 100000;
constexpr int ImageMaxLength = 28668;

// Panel colours of an operation's run and its end.
inline const QColor ColorBusy{255, 255, 0};
inline const QColor ColorSuccess{106, 255, 106};
inline const QColor ColorFailure{255, 106, 106};

inline const QString MarkerName = QStringLiteral("KD718_some_big_big_unique_atom_name");

// What the window works with. The program passes the real ones; tests put
// scripted ones in their place.
struct Services {
    platform::IWait* wait = nullptr;
    platform::IUserInterface* ui = nullptr;
    platform::HidController* hid = nullptr;
    platform::IHttpClient* http = nullptr;
    platform::IHostClock* clock = nullptr;
    platform::IProcessStarter* processes = nullptr;
    QString programFolder; // folder of the program file
    QString markerFolder;  // where the single-instance marker lives (empty: the session's)
    QStringList arguments; // command line after the program's path
    Settings settings;
    // Closing the window or a terminate request ends the application's event
    // loop (the program); tests that make many windows in one process leave
    // their event loop alone.
    bool endsApplication = true;
};

// The one window of the tool. It owns the widgets and the working state; its
// handlers call the small operations of the subsystem folders.
class TMain : public QWidget {
    Q_OBJECT
public:
    explicit TMain(Services services, QWidget* parent = nullptr);
    ~TMain() override;

    // --- components (objectName = the member's name) ---
    GradientProgressBar* ProgressBar;
    QStringList ListVersion{QStringLiteral("ListVersion")};
    QWidget* PanelNoDev;
    QLabel* PanelNoDevLabel1;
    QLabel* PanelNoDevLabel2;
    QPushButton* PanelAppRunUpdate2;
    QWidget* PanelBoot;
    QLabel* PanelBootLabel;
    QLabel* PanelBootID;
    QLabel* PanelBootSV;
    QLabel* PanelBootFileLabel;
    QLineEdit* PanelBootFile;
    QPushButton* PanelBootLoadFile;
    QPushButton* PanelBootUpdateAPP;
    QPushButton* PanelBootRunAPP;
    QWidget* PanelApp;
    QLabel* PanelAppLabel;
    QLabel* PanelAppID;
    QLabel* PanelAppSV;
    QLabel* PanelAppDataTime;
    QStringList PanelAppShd;
    QPushButton* PanelAppReadDateTime;
    QPushButton* PanelAppSetDateTime;
    QPushButton* PanelAppReadShd;
    QPushButton* PanelAppWriteShd;
    QPushButton* PanelAppRunBoot;
    QPushButton* PanelAppRunUpdate;
    platform::HidController* HidDeviceController;
    platform::IHttpClient* HttpClientGetVersion;
    QTimer* TimerHTTPGetVersion;
    QTimer* PROG;
    QSystemTrayIcon* TrayIcon = nullptr; // only where a notification area exists

    // --- working state ---
    bool DeviceReady = false;
    std::unique_ptr<std::array<uint8_t, ImageBufferSize>> ImageBufferStorage;
    uint8_t* ImageBuffer;
    int32_t ImageLength = 0;
    device::Transport Link; // RequestReport, ReplyReport, ActiveDevice, transactions
    platform::IHidDevice*& ActiveDevice;

    // --- handlers ---
    void FormCreate();
    void FormClose();
    void USB_CONNECT(platform::IHidDevice* device);
    void USB_DISCONNECT(platform::IHidDevice* device);
    void PanelBootLoadFileClick();
    void Update_APP();
    void PanelBootRunAPPClick();
    void PanelAppRunBootClick();
    void PROGTimer();
    void PanelAppReadDateTimeClick(QObject* sender);
    void PanelAppReadShdClick();
    void PanelAppWriteShdClick();
    void TimerHTTPGetVersionTimer();
    void HttpClientGetVersionDocBegin();
    void HttpClientGetVersionDocEnd();
    void PanelAppRunUpdateClick();
    // "UPDATE" start: puts the downloaded program in place and starts it.
    void RunSelfReplacement();

    // --- services of the window ---
    void WaitPumping(uint32_t ms) { services_.wait->WaitPumping(ms); }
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
    // Shows a balloon through the notification-area icon (skipped where there is none).
    void Balloon(const QString& text);
    QString LastBalloon() const { return lastBalloon_; }
    // Sets the enabled state of both update buttons.
    void SetUpdateButtonsEnabled(bool enabled);

    static void SetPanelColor(QWidget* panel, const QColor& color);
    static QColor PanelColor(const QWidget* panel);

    // ImageBuffer: fills it with 0xFF. Only a firmware load keeps a loaded
    // image valid; any other use ends the loaded state.
    void FillImageBuffer(bool forFirmware);
    bool ImageLoaded() const { return ImageLength > 0 && imageIsFirmware_; }

    // One device operation at a time: the report buffers and ImageBuffer are
    // shared. Begin returns false while another operation runs.
    bool BeginDeviceOperation();
    void EndDeviceOperation();
    bool DeviceOperationRunning() const { return deviceOperation_; }

    Services& services() { return services_; }
    platform::InstanceMarker& marker() { return marker_; }
    bool InstanceHeld() const { return marker_.Held(); }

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
    void layoutPanels();
    void onTrayActivated(QSystemTrayIcon::ActivationReason reason);
    void applyOuterSize();

    Services services_;
    platform::InstanceMarker marker_;
    bool terminateRequested_ = false;
    bool closeRequested_ = false;
    bool imageIsFirmware_ = false;
    bool deviceOperation_ = false;
    bool formClosed_ = false;
    bool shownOnce_ = false;
    QString lastBalloon_;
    std::unique_ptr<QIODevice> downloadStream_; // DownloadFile while a document arrives
};

// Keeps one device operation running at a time.
class DeviceOperationScope {
public:
    explicit DeviceOperationScope(TMain& main) : main_(main), owns_(main.BeginDeviceOperation()) {}
    ~DeviceOperationScope()
    {
        if (owns_)
            main_.EndDeviceOperation();
    }
    explicit operator bool() const { return owns_; }
    DeviceOperationScope(const DeviceOperationScope&) = delete;
    DeviceOperationScope& operator=(const DeviceOperationScope&) = delete;

private:
    TMain& main_;
    bool owns_;
};

// The global reference to the main window, set before FormCreate runs.
extern TMain* Main;

} // namespace app
