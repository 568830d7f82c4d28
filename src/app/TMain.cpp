// SPDX-License-Identifier: GPL-3.0-or-later
// The window's life: its start (the command word, the single-instance
// marker, the timers), the hub's device events and the unattended run wired
// to the handlers, the close, and the notification-area icon.
#include "app/TMain.h"
#include "app/WindowTexts.h"
#include "os/Files.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QPixmapCache>
#include <QTimer>

namespace app {

TMain* Main = nullptr;

TMain::TMain(Services services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), marker_(MarkerName, services_.markerFolder)
{
    Main = this;
    // Every colour change of a panel gives the panel and its buttons new
    // palettes, and the style keys the pixmaps it caches for buttons by
    // palette: each operation left a few kB of pixmaps that are never drawn
    // again (10 MB of them, the cache's limit, over a working day). The
    // window's few buttons are drawn without that cache.
    QPixmapCache::setCacheLimit(0);
    HidDeviceController = services_.hid;
    Hub = new core::DeviceHub(*HidDeviceController, services_.settings.vendorString, core::Acceptance::FirstOnly,
                              services_.deviceWait, this);
    setWindowIcon(ProgramIcon()); // the notification-area icon too
    Unattended = new firmware::UnattendedRun(*Hub, services_.deviceWait, this);
    buildWindow();
    buildUpdater();
    connectHandlers();
    FormCreate();
}

TMain::~TMain()
{
    Hub->Detach();
    Hub->StopAll();
    if (Main == this)
        Main = nullptr;
}

void TMain::CreateTrayIcon()
{
    if (TrayIcon || closeRequested_ || !QSystemTrayIcon::isSystemTrayAvailable())
        return;
    TrayIcon = new QSystemTrayIcon(this);
    TrayIcon->setObjectName(QStringLiteral("TrayIcon"));
    TrayIcon->setIcon(windowIcon());
    TrayIcon->setToolTip(QStringLiteral("KD718"));
    connect(TrayIcon, &QSystemTrayIcon::activated, this, &TMain::onTrayActivated);
    TrayIcon->show();
}

void TMain::connectHandlers()
{
    Hub->Attach();
    connect(Hub, &core::DeviceHub::deviceAccepted, this, [this](core::DeviceSession* s) { USB_CONNECT(s); });
    connect(Hub, &core::DeviceHub::deviceRemoved, this, [this](core::DeviceSession* s) { USB_DISCONNECT(s); });
    connect(Hub, &core::DeviceHub::versionUnread, this, [this] { ShowVersionUnread(); });
    connect(Hub, &core::DeviceHub::accessProblemChanged, this,
            [this](const QString& node) { ShowAccessProblem(node); });
    // A close that came while an operation ran takes effect once it is over,
    // also when the window was brought back meanwhile (its device work has
    // been stopped: nothing but the close is left for it).
    connect(Hub, &core::DeviceHub::idle, this, [this] {
        if (closeRequested_ && !formClosed_) {
            hide();
            close();
        }
    });
    // The unattended run's file is the one the boot panel names, looked up
    // in the working folder; a refused file beeps.
    connect(Unattended, &firmware::UnattendedRun::bootloaderReady, this, [this] {
        BuildDevicePanels(); // it may come before the window hears of the device
        Unattended->SetImageFile(PanelBootFile->text(), &Image);
    });
    connect(Unattended, &firmware::UnattendedRun::fileRefused, this, [this] { services_.ui->MessageBeep(); });
    connect(Unattended, &firmware::UnattendedRun::flashStarted, this, [this](firmware::FlashRun* run) {
        BuildDevicePanels();
        ShowFlashRun(run);
        // An empty file: the run goes on without an image, as "Обновить" does.
        if (!run->Image().Loaded())
            services_.ui->ShowMessage(NoImageText());
    });
    connect(Unattended, &firmware::UnattendedRun::finished, this, [this](core::ExitStatus status) {
        unattendedStatus_ = int(status);
        PanelNoDevUnattended->hide();
        Close();
    });
    connect(PROG, &QTimer::timeout, this, [this] { PROGTimer(); });
    connect(TimerHTTPGetVersion, &QTimer::timeout, this, [this] { TimerHTTPGetVersionTimer(); });
    connect(PanelAppRunUpdate2, &QPushButton::clicked, this, [this] { PanelAppRunUpdateClick(); });
}

void TMain::FormCreate()
{
    setWindowTitle(QStringLiteral("KD718 (V%1)").arg(ProgramVersion));
    applyOuterSize();
    ProgressBar->hide();

    const QString first = services_.arguments.value(0);
    // The self-update's last step; a packaged build has none and starts as usual.
    if (first == QLatin1String("UPDATE") && !KD718_PACKAGED) {
        RunSelfReplacement();
        return;
    }

    // Single instance: the marker is taken atomically; one held by a running
    // instance gets a second look one second later (that one may be closing).
    // The window goes on once it is decided.
    instance_ = new core::InstanceAcquisition(marker_, services_.later, this);
    connect(instance_, &core::InstanceAcquisition::finished, this,
            [this](core::InstanceAcquisition::Outcome outcome) { instanceDecided(outcome); });
    instance_->Start();
}

void TMain::instanceDecided(core::InstanceAcquisition::Outcome outcome)
{
    using Outcome = core::InstanceAcquisition::Outcome;
    if (outcome != Outcome::Taken) {
        DetachDeviceEvents();
        if (outcome == Outcome::Busy) {
            unattendedStatus_ = core::ExitStatus::AnotherProgram; // another instance runs
            unattendedEnd_ = QStringLiteral("another instance of the program runs (or its marker is held): "
                                            "no device was touched");
            services_.ui->ShowMessage(AnotherInstanceText());
        } else {
            unattendedStatus_ = core::ExitStatus::FileError; // no marker file could be made
            unattendedEnd_ = QStringLiteral("the single-instance marker could not be made (%1): no device was touched")
                                 .arg(marker_.Failure().replace(QLatin1Char('\n'), QStringLiteral("; ")));
            services_.ui->ShowMessage(MarkerFailedText(marker_.Failure()));
        }
        Terminate();
        emit instanceChecked(false);
        return;
    }

    if (!Packaged()) {
        QFile::remove(os::InFolder(ProgramFolder(), QStringLiteral("version")));
        TimerHTTPGetVersion->start();
    }
    PanelNoDev->show();
    if (PanelBoot) {
        PanelBoot->hide();
        PanelApp->hide();
    }
    layoutPanels();
    if (services_.arguments.value(0) == QLatin1String("PROG")) {
        unattendedStatus_ = core::ExitStatus::NoDevice; // until the run ends
        PanelNoDevUnattended->show();
        PROG->start();
    } else if (!services_.arguments.isEmpty()) {
        // Once the window is shown: a box of the load belongs above it.
        QTimer::singleShot(0, this, [this] { OpenFileArgument(services_.arguments.value(0)); });
    }
    emit instanceChecked(true);
}

void TMain::FormClose()
{
    if (formClosed_)
        return;
    formClosed_ = true;
    marker_.Remove();
}

void TMain::closeEvent(QCloseEvent* event)
{
    closeRequested_ = true;
    // No new transaction starts from now on; the one on the wire completes.
    Hub->StopAll();
    Unattended->Stop();
    if (Hub->Busy()) {
        // The program ends once the device's operation is over; the marker
        // stays until then, so no other instance talks to the device meanwhile.
        event->ignore();
        hide();
        return;
    }
    FormClose();
    event->accept();
    if (TrayIcon)
        TrayIcon->hide();
    QWidget::closeEvent(event);
    // Closing the main window ends the program, also while it is hidden in
    // the notification area or a dialog of a handler is still open.
    if (services_.endsApplication)
        QMetaObject::invokeMethod(
            qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

bool TMain::Close()
{
    return close();
}

void TMain::Terminate()
{
    terminateRequested_ = true;
    if (services_.endsApplication)
        QMetaObject::invokeMethod(
            qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

void TMain::DetachDeviceEvents()
{
    Hub->Detach();
}

void TMain::Update()
{
    repaint();
}

void TMain::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // With a notification area, minimising hides the window; its icon brings
    // it back. Without one the window simply minimises.
    if (event->type() == QEvent::WindowStateChange && TrayIcon && TrayIcon->isVisible() && isMinimized())
        QTimer::singleShot(0, this, [this] { hide(); });
}

void TMain::onTrayActivated(QSystemTrayIcon::ActivationReason reason)
{
    // A window that is closing (once its operation is over) stays hidden.
    if (reason != QSystemTrayIcon::Trigger || closeRequested_)
        return;
    if (isVisible() && !isMinimized()) {
        hide();
    } else {
        showNormal();
        raise();
        activateWindow();
    }
}

void TMain::Balloon(const QString& text)
{
    lastBalloon_ = text;
    if (TrayIcon && TrayIcon->isVisible() && QSystemTrayIcon::supportsMessages())
        TrayIcon->showMessage(BalloonTitle(), text, QSystemTrayIcon::Information, 15000);
}

bool TMain::Packaged() const
{
    return services_.settings.packaged || os::IsSystemProgramFolder(services_.programFolder);
}

QString TMain::DocumentFolder() const
{
    return Packaged() ? os::DocumentsFolder() : ProgramFolder();
}

bool TMain::RunOnDevice(core::DeviceSession::Job job, core::DeviceSession::Done done)
{
    if (closeRequested_)
        return false;
    // The done callback is the window's: it runs only while the window lives.
    return Hub->Run(Device(), std::move(job), std::move(done), this);
}

} // namespace app
