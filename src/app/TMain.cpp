// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/TMain.h"
#include "os/Files.h"
#include "update/VersionDocument.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFontDatabase>
#include <QImageReader>
#include <QPalette>
#include <QPixmapCache>
#include <QScreen>
#include <QStyle>
#include <QTimer>

#include <algorithm>

// The image resource is compiled into the program's static library, where
// nothing registers it by itself: it is registered before its first use.
static void registerResources()
{
    static const bool registered = [] {
        Q_INIT_RESOURCE(resources);
        return true;
    }();
    (void)registered;
}

namespace app {

QIcon ProgramIcon()
{
    registerResources();
    // Read by Qt's own PNG reader, without the image format plugins: a reader
    // that may detect the format (the default, and what QPixmap and QIcon
    // use, even with the format given) first loads every plugin (gif, ico,
    // jpeg with libjpeg) to ask each whether it reads PNG.
    QImageReader reader(QStringLiteral(":/kd718.png"), "png");
    reader.setAutoDetectImageFormat(false);
    return QIcon(QPixmap::fromImage(reader.read()));
}

TMain* Main = nullptr;

namespace {

QFont windowFont()
{
    // MS Sans Serif where it exists, else a sans serif of similar metrics. The
    // first of them that is installed is named alone: for a family that is
    // missing, Qt asks fontconfig for its substitutes, which costs more than
    // the rest of the window's text together.
    static const QStringList families = [] {
        const QStringList wanted{QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
                                 QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")};
        for (const QString& family : wanted)
            if (QFontDatabase::hasFamily(family))
                return QStringList{family};
        return wanted;
    }();
    QFont font;
    font.setFamilies(families);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

QFont pixelFont(int pixels, bool bold = false)
{
    QFont font = windowFont();
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

void setTextColor(QWidget* widget, const QColor& color)
{
    // Active and inactive only: a disabled control keeps the greyed text.
    QPalette palette = widget->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::WindowText, color);
        palette.setColor(group, QPalette::ButtonText, color);
        palette.setColor(group, QPalette::Text, color);
    }
    widget->setPalette(palette);
}

// Labels size themselves to their text, as auto-sized labels do; a centred
// label keeps the centre of its box when the font is wider or narrower.
void fitLabel(QLabel* label, bool keepCentre)
{
    const QRect box = label->geometry();
    const QFontMetrics metrics(label->font());
    const QSize hint(metrics.horizontalAdvance(label->text()) + 2, metrics.height());
    // Left-aligned labels reach to the panel's right edge, so that a longer
    // text set later is not clipped.
    const int width = keepCentre ? hint.width() : std::max(hint.width(), 296 - box.left());
    const int left = keepCentre ? box.center().x() + 1 - width / 2 : box.left();
    label->setGeometry(left, box.top(), width, std::max(box.height(), hint.height()));
}

template <typename W>
W* place(QWidget* parent, const char* name, int left, int top, int width, int height)
{
    auto* widget = new W(parent);
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

QLabel* label(QWidget* parent, const char* name, int l, int t, int w, int h, const QString& text,
              const QColor& color, bool bold = false, int pixels = 11)
{
    auto* lbl = place<QLabel>(parent, name, l, t, w, h);
    // Never rich text: a label may show outside text (a device's path).
    lbl->setTextFormat(Qt::PlainText);
    lbl->setText(text);
    lbl->setFont(pixelFont(pixels, bold));
    lbl->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setTextColor(lbl, color);
    // A label keeps its colour while its panel is disabled (during programming).
    QPalette palette = lbl->palette();
    palette.setColor(QPalette::Disabled, QPalette::WindowText, color);
    lbl->setPalette(palette);
    fitLabel(lbl, pixels != 11);
    return lbl;
}

QPushButton* button(QWidget* parent, const char* name, int l, int t, const QString& text,
                    const QString& hint, const QColor* color)
{
    auto* btn = place<QPushButton>(parent, name, l, t, 140, 25);
    btn->setText(text);
    btn->setToolTip(hint);
    btn->setFocusPolicy(Qt::TabFocus);
    if (color)
        setTextColor(btn, *color);
    return btn;
}

const QColor clBlue{0, 0, 255};
const QColor clRed{255, 0, 0};
const QColor clTeal{0, 128, 128};
const QColor clBlack{0, 0, 0};
const QColor clMoneyGreen{192, 220, 192};
const QColor clYellow{255, 255, 0};
const QColor clSkyBlue{166, 202, 240};
const QColor clAppPanel{141, 254, 220};

QWidget* panel(QWidget* parent, const char* name, const QColor& color)
{
    auto* p = place<QWidget>(parent, name, 0, 0, 300, 170);
    p->setAutoFillBackground(true);
    TMain::SetPanelColor(p, color);
    p->hide();
    return p;
}

} // namespace

TMain::TMain(Services services, QWidget* parent)
    : QWidget(parent),
      services_(std::move(services)),
      marker_(MarkerName, services_.markerFolder)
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

void TMain::buildWindow()
{
    setObjectName(QStringLiteral("Main"));
    setWindowTitle(QStringLiteral("KD718"));
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);
    setFont(windowFont());
    setAutoFillBackground(true);
    SetPanelColor(this, clMoneyGreen);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, clBlack);
    setPalette(palette);
    setFixedSize(641, 418);

    ProgressBar = new GradientProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->installEventFilter(this);

    buildNoDevPanel();
    if (!services_.deferDevicePanels)
        BuildDevicePanels();

    TimerHTTPGetVersion = new QTimer(this);
    TimerHTTPGetVersion->setObjectName(QStringLiteral("TimerHTTPGetVersion"));
    TimerHTTPGetVersion->setInterval(10000);
    PROG = new QTimer(this);
    PROG->setObjectName(QStringLiteral("PROG"));
    PROG->setInterval(100);

    layoutPanels();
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

void TMain::buildNoDevPanel()
{
    PanelNoDev = panel(this, "PanelNoDev", clYellow);
    PanelNoDev->setFont(pixelFont(13));
    setTextColor(PanelNoDev, clBlack);
    PanelNoDev->setToolTip(QStringLiteral("Ожидание подключения устройства..."));
    PanelNoDevLabel1 = label(PanelNoDev, "PanelNoDevLabel1", 56, 32, 187, 24,
                             QStringLiteral("Устройство KD718"), clRed, true, 19);
    PanelNoDevLabel2 = label(PanelNoDev, "PanelNoDevLabel2", 72, 64, 157, 24,
                             QStringLiteral("не подключено!"), clRed, true, 19);
    // The labels have no hint of their own: the panel's shows through them.
    PanelNoDevLabel1->setAttribute(Qt::WA_TransparentForMouseEvents);
    PanelNoDevLabel2->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Extra lines, shown only when they apply.
    PanelNoDevAccess = place<QLabel>(PanelNoDev, "PanelNoDevAccess", 4, 140, 292, 28);
    PanelNoDevAccess->setTextFormat(Qt::PlainText); // it shows a device's path
    PanelNoDevAccess->setFont(pixelFont(11));
    PanelNoDevAccess->setWordWrap(true);
    PanelNoDevAccess->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    setTextColor(PanelNoDevAccess, clRed);
    PanelNoDevAccess->hide();
    PanelNoDevUnattended = place<QLabel>(PanelNoDev, "PanelNoDevUnattended", 4, 92, 292, 16);
    PanelNoDevUnattended->setTextFormat(Qt::PlainText);
    PanelNoDevUnattended->setFont(pixelFont(11, true));
    PanelNoDevUnattended->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    setTextColor(PanelNoDevUnattended, clBlue);
    PanelNoDevUnattended->setText(QStringLiteral("Автоматическое обновление: ожидание KD718"));
    PanelNoDevUnattended->hide();
    PanelAppRunUpdate2 = button(PanelNoDev, "PanelAppRunUpdate2", 78, 111, QStringLiteral("Обновление ПО"),
                                QStringLiteral("Загрузка обновления программы управления KD718.exe"), &clBlue);
    PanelAppRunUpdate2->setFont(windowFont());
    PanelAppRunUpdate2->setEnabled(false);
}

void TMain::buildBootPanel()
{
    PanelBoot = panel(this, "PanelBoot", clSkyBlue);
    PanelBootLabel = label(PanelBoot, "PanelBootLabel", 8, 8, 216, 13,
                           QStringLiteral("Обновление программы устройства"), clBlue, true);
    PanelBootID = label(PanelBoot, "PanelBootID", 8, 24, 144, 13, QStringLiteral("Идентификатор не прочитан"), clBlue);
    PanelBootSV = label(PanelBoot, "PanelBootSV", 8, 40, 126, 13, QStringLiteral("Верися ПО не прочитана"), clBlue);
    PanelBootFileLabel = label(PanelBoot, "PanelBootFileLabel", 8, 56, 281, 13,
                               QStringLiteral("Файл программы"), clBlue);
    PanelBootFile = place<QLineEdit>(PanelBoot, "PanelBootFile", 8, 72, 281, 21);
    PanelBootFile->setText(QStringLiteral("KD718.cbin"));
    PanelBootFile->setReadOnly(true);
    PanelBootFile->setToolTip(QStringLiteral("Файл обновления программы микроконтроллера"));
    {
        QPalette palette = PanelBootFile->palette();
        palette.setColor(QPalette::Base, clMoneyGreen);
        palette.setColor(QPalette::Text, clBlue);
        PanelBootFile->setPalette(palette);
    }
    PanelBootLoadFile = button(PanelBoot, "PanelBootLoadFile", 5, 104, QStringLiteral("Загрузить"),
                               QStringLiteral("Загрузка программы микроконтроллера из файла"), nullptr);
    PanelBootUpdateAPP = button(PanelBoot, "PanelBootUpdateAPP", 150, 104, QStringLiteral("Обновить"),
                                QStringLiteral("Начать обновление программы микроконтроллера"), &clBlue);
    PanelBootRunAPP = button(PanelBoot, "PanelBootRunAPP", 75, 135, QStringLiteral("Пропустить"),
                             QStringLiteral("Пропустить обновление программы микроконтроллера"), &clBlue);
}

void TMain::buildAppPanel()
{
    PanelApp = panel(this, "PanelApp", clAppPanel);
    PanelAppLabel = label(PanelApp, "PanelAppLabel", 8, 8, 153, 13, QStringLiteral("Управление устройством"), clTeal, true);
    PanelAppID = label(PanelApp, "PanelAppID", 8, 24, 144, 13, QStringLiteral("Идентификатор не прочитан"), clTeal);
    PanelAppSV = label(PanelApp, "PanelAppSV", 8, 40, 126, 13, QStringLiteral("Верися ПО не прочитана"), clTeal);
    PanelAppDataTime = label(PanelApp, "PanelAppDataTime", 8, 56, 140, 13,
                             QStringLiteral("Дата и время не прочитано"), clTeal);
    PanelAppReadDateTime = button(PanelApp, "PanelAppReadDateTime", 5, 75, QStringLiteral("Прочитать дату и время"),
                                  QStringLiteral("Чтение даты и времени устройства"), &clBlue);
    PanelAppSetDateTime = button(PanelApp, "PanelAppSetDateTime", 150, 75, QStringLiteral("Установить дату и время"),
                                 QStringLiteral("Установка текущей даты и времени устройства по времени компьютера"), &clBlue);
    PanelAppReadShd = button(PanelApp, "PanelAppReadShd", 5, 105, QStringLiteral("Выгрузить расписание"),
                             QStringLiteral("Чтение расписания из устройства и сохранение в файл"), nullptr);
    PanelAppWriteShd = button(PanelApp, "PanelAppWriteShd", 150, 105, QStringLiteral("Загрузить расписание"),
                              QStringLiteral("Загрузка расписания из файла и запись в устройство"), nullptr);
    PanelAppRunBoot = button(PanelApp, "PanelAppRunBoot", 5, 135, QStringLiteral("Обновление МК"),
                             QStringLiteral("Переход к обновлению программы микроконтроллера"), &clBlue);
    PanelAppRunUpdate = button(PanelApp, "PanelAppRunUpdate", 150, 135, QStringLiteral("Обновление ПО"),
                               QStringLiteral("Загрузка обновления программы управления KD718.exe"), &clBlue);
    PanelAppRunUpdate->setEnabled(false);
}

void TMain::BuildDevicePanels()
{
    if (PanelBoot)
        return;
    buildBootPanel();
    buildAppPanel();
    // The update button of the application panel follows its twin on the
    // waiting panel, which may have been switched meanwhile.
    PanelAppRunUpdate->setEnabled(PanelAppRunUpdate2->isEnabled());
    connectDevicePanels();
    layoutPanels();
}

void TMain::connectDevicePanels()
{
    connect(PanelBootLoadFile, &QPushButton::clicked, this, [this] { PanelBootLoadFileClick(); });
    connect(PanelBootUpdateAPP, &QPushButton::clicked, this, [this] { Update_APP(); });
    connect(PanelBootRunAPP, &QPushButton::clicked, this, [this] { PanelBootRunAPPClick(); });
    connect(PanelAppRunBoot, &QPushButton::clicked, this, [this] { PanelAppRunBootClick(); });
    connect(PanelAppReadDateTime, &QPushButton::clicked, this, [this] { PanelAppReadDateTimeClick(PanelAppReadDateTime); });
    connect(PanelAppSetDateTime, &QPushButton::clicked, this, [this] { PanelAppReadDateTimeClick(PanelAppSetDateTime); });
    connect(PanelAppReadShd, &QPushButton::clicked, this, [this] { PanelAppReadShdClick(); });
    connect(PanelAppWriteShd, &QPushButton::clicked, this, [this] { PanelAppWriteShdClick(); });
    connect(PanelAppRunUpdate, &QPushButton::clicked, this, [this] { PanelAppRunUpdateClick(); });
}

void TMain::connectHandlers()
{
    Hub->Attach();
    connect(Hub, &core::DeviceHub::deviceAccepted, this, [this](core::DeviceSession* s) { USB_CONNECT(s); });
    connect(Hub, &core::DeviceHub::deviceRemoved, this, [this](core::DeviceSession* s) { USB_DISCONNECT(s); });
    connect(Hub, &core::DeviceHub::versionUnread, this, [this] { ShowVersionUnread(); });
    connect(Hub, &core::DeviceHub::accessProblemChanged, this, [this](const QString& node) { ShowAccessProblem(node); });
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
            services_.ui->ShowMessage(QStringLiteral("Файл не загружен!"));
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
            services_.ui->ShowMessage(QStringLiteral(
                "Программа уже запущена или завершена некорректно!\n"
                "Если программа не запущена - завершите сеанс пользователя и повторите снова."));
        } else {
            unattendedStatus_ = core::ExitStatus::FileError; // no marker file could be made
            unattendedEnd_ = QStringLiteral("the single-instance marker could not be made (%1): no device was touched")
                                 .arg(marker_.Failure().replace(QLatin1Char('\n'), QStringLiteral("; ")));
            services_.ui->ShowMessage(
                QStringLiteral("Не удалось создать метку запущенной программы:\n%1").arg(marker_.Failure()));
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
        QMetaObject::invokeMethod(qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

bool TMain::Close()
{
    return close();
}

void TMain::Terminate()
{
    terminateRequested_ = true;
    if (services_.endsApplication)
        QMetaObject::invokeMethod(qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

void TMain::DetachDeviceEvents()
{
    Hub->Detach();
}

void TMain::Update()
{
    repaint();
}

void TMain::applyOuterSize()
{
    // The outer size of the window is 305 x 200; the client area is what the
    // frame leaves of it. Without a window manager there is no frame.
    const QRect frame = frameGeometry();
    const QRect client = geometry();
    const int dw = isVisible() ? frame.width() - client.width() : 0;
    const int dh = isVisible() ? frame.height() - client.height() : 0;
    setFixedSize(305 - dw, 200 - dh);
    layoutPanels();
}

void TMain::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (isMinimized())
        return;
    applyOuterSize();
    if (!shownOnce_) {
        // Centred on the desktop when first shown.
        shownOnce_ = true;
        if (const QScreen* screen = this->screen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
}

void TMain::layoutPanels()
{
    if (!ProgressBar)
        return;
    const int barHeight = ProgressBar->isVisibleTo(this) ? 10 : 0;
    ProgressBar->setGeometry(0, height() - 10, width(), 10);
    const QRect client(0, 0, width(), height() - barHeight);
    for (QWidget* p : {PanelNoDev, PanelBoot, PanelApp})
        if (p)
            p->setGeometry(client);
}

bool TMain::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ProgressBar && (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent))
        layoutPanels();
    return QWidget::eventFilter(watched, event);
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
        TrayIcon->showMessage(QStringLiteral("KD718 - Информация"), text, QSystemTrayIcon::Information, 15000);
}

bool TMain::Packaged() const
{
    return services_.settings.packaged || os::IsSystemProgramFolder(services_.programFolder);
}

QString TMain::DocumentFolder() const
{
    return Packaged() ? os::DocumentsFolder() : ProgramFolder();
}

void TMain::SetUpdateButtonsEnabled(bool enabled)
{
    PanelAppRunUpdate2->setEnabled(enabled && !Packaged());
    if (PanelAppRunUpdate)
        PanelAppRunUpdate->setEnabled(PanelAppRunUpdate2->isEnabled());
}

void TMain::SetPanelColor(QWidget* panel, const QColor& color)
{
    if (panel->palette().color(QPalette::Window) == color)
        return;
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, color);
    panel->setPalette(palette);
}

QColor TMain::PanelColor(const QWidget* panel)
{
    return panel->palette().color(QPalette::Window);
}

bool TMain::RunOnDevice(core::DeviceSession::Job job, core::DeviceSession::Done done)
{
    if (closeRequested_)
        return false;
    // The done callback is the window's: it runs only while the window lives.
    return Hub->Run(Device(), std::move(job), std::move(done), this);
}

} // namespace app
