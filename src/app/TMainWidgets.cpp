// SPDX-License-Identifier: GPL-3.0-or-later
// The window's widgets: the three panels, their labels and buttons, the
// fonts and colours of the device's tool, and the layout of the panels and
// the progress bar in the fixed-size window.
#include "app/TMain.h"
#include "app/WindowTexts.h"

#include <QFontDatabase>
#include <QImageReader>
#include <QPalette>
#include <QScreen>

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

namespace {

QFont windowFont()
{
    // MS Sans Serif where it exists, else a sans serif of similar metrics. The
    // first of them that is installed is named alone: for a family that is
    // missing, Qt asks fontconfig for its substitutes, which costs more than
    // the rest of the window's text together.
    static const QStringList families = [] {
        const QStringList wanted {QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
                                  QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")};
        for (const QString& family : wanted)
            if (QFontDatabase::hasFamily(family))
                return QStringList {family};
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

template<typename W> W* place(QWidget* parent, const char* name, int left, int top, int width, int height)
{
    auto* widget = new W(parent);
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

QLabel* label(QWidget* parent, const char* name, int l, int t, int w, int h, const QString& text, const QColor& color,
              bool bold = false, int pixels = 11)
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

QPushButton* button(QWidget* parent, const char* name, int l, int t, const ButtonText& text, const QColor* color)
{
    auto* btn = place<QPushButton>(parent, name, l, t, 140, 25);
    btn->setText(text.text);
    btn->setToolTip(text.hint);
    btn->setFocusPolicy(Qt::TabFocus);
    if (color)
        setTextColor(btn, *color);
    return btn;
}

const QColor clBlue {0, 0, 255};
const QColor clRed {255, 0, 0};
const QColor clTeal {0, 128, 128};
const QColor clBlack {0, 0, 0};
const QColor clMoneyGreen {192, 220, 192};
const QColor clYellow {255, 255, 0};
const QColor clSkyBlue {166, 202, 240};
const QColor clAppPanel {141, 254, 220};

QWidget* panel(QWidget* parent, const char* name, const QColor& color)
{
    auto* p = place<QWidget>(parent, name, 0, 0, 300, 170);
    p->setAutoFillBackground(true);
    TMain::SetPanelColor(p, color);
    p->hide();
    return p;
}

} // namespace

void TMain::buildWindow()
{
    setObjectName(QStringLiteral("Main"));
    setWindowTitle(QStringLiteral("KD718"));
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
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

void TMain::buildNoDevPanel()
{
    PanelNoDev = panel(this, "PanelNoDev", clYellow);
    PanelNoDev->setFont(pixelFont(13));
    setTextColor(PanelNoDev, clBlack);
    PanelNoDev->setToolTip(NoDevPanelHint());
    PanelNoDevLabel1 = label(PanelNoDev, "PanelNoDevLabel1", 56, 32, 187, 24, NoDevLine1(), clRed, true, 19);
    PanelNoDevLabel2 = label(PanelNoDev, "PanelNoDevLabel2", 72, 64, 157, 24, NoDevLine2(), clRed, true, 19);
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
    PanelNoDevUnattended->setText(UnattendedWaitText());
    PanelNoDevUnattended->hide();
    PanelAppRunUpdate2 = button(PanelNoDev, "PanelAppRunUpdate2", 78, 111, UpdateProgramButton(), &clBlue);
    PanelAppRunUpdate2->setFont(windowFont());
    PanelAppRunUpdate2->setEnabled(false);
}

void TMain::buildBootPanel()
{
    PanelBoot = panel(this, "PanelBoot", clSkyBlue);
    PanelBootLabel = label(PanelBoot, "PanelBootLabel", 8, 8, 216, 13, BootPanelTitle(), clBlue, true);
    PanelBootID = label(PanelBoot, "PanelBootID", 8, 24, 144, 13, IdentifierNotReadText(), clBlue);
    PanelBootSV = label(PanelBoot, "PanelBootSV", 8, 40, 126, 13, VersionNotReadText(), clBlue);
    PanelBootFileLabel = label(PanelBoot, "PanelBootFileLabel", 8, 56, 281, 13, ImageFileLabel(), clBlue);
    PanelBootFile = place<QLineEdit>(PanelBoot, "PanelBootFile", 8, 72, 281, 21);
    PanelBootFile->setText(QStringLiteral("KD718.cbin"));
    PanelBootFile->setReadOnly(true);
    PanelBootFile->setToolTip(ImageFileHint());
    {
        QPalette palette = PanelBootFile->palette();
        palette.setColor(QPalette::Base, clMoneyGreen);
        palette.setColor(QPalette::Text, clBlue);
        PanelBootFile->setPalette(palette);
    }
    PanelBootLoadFile = button(PanelBoot, "PanelBootLoadFile", 5, 104, LoadImageButton(), nullptr);
    PanelBootUpdateAPP = button(PanelBoot, "PanelBootUpdateAPP", 150, 104, ProgramButton(), &clBlue);
    PanelBootRunAPP = button(PanelBoot, "PanelBootRunAPP", 75, 135, SkipButton(), &clBlue);
}

void TMain::buildAppPanel()
{
    PanelApp = panel(this, "PanelApp", clAppPanel);
    PanelAppLabel = label(PanelApp, "PanelAppLabel", 8, 8, 153, 13, AppPanelTitle(), clTeal, true);
    PanelAppID = label(PanelApp, "PanelAppID", 8, 24, 144, 13, IdentifierNotReadText(), clTeal);
    PanelAppSV = label(PanelApp, "PanelAppSV", 8, 40, 126, 13, VersionNotReadText(), clTeal);
    PanelAppDataTime = label(PanelApp, "PanelAppDataTime", 8, 56, 140, 13, ClockNotReadText(), clTeal);
    PanelAppReadDateTime = button(PanelApp, "PanelAppReadDateTime", 5, 75, ReadClockButton(), &clBlue);
    PanelAppSetDateTime = button(PanelApp, "PanelAppSetDateTime", 150, 75, SetClockButton(), &clBlue);
    PanelAppReadShd = button(PanelApp, "PanelAppReadShd", 5, 105, ReadScheduleButton(), nullptr);
    PanelAppWriteShd = button(PanelApp, "PanelAppWriteShd", 150, 105, WriteScheduleButton(), nullptr);
    PanelAppRunBoot = button(PanelApp, "PanelAppRunBoot", 5, 135, ToBootloaderButton(), &clBlue);
    PanelAppRunUpdate = button(PanelApp, "PanelAppRunUpdate", 150, 135, UpdateProgramButton(), &clBlue);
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
    connect(PanelAppReadDateTime, &QPushButton::clicked, this,
            [this] { PanelAppReadDateTimeClick(PanelAppReadDateTime); });
    connect(PanelAppSetDateTime, &QPushButton::clicked, this,
            [this] { PanelAppReadDateTimeClick(PanelAppSetDateTime); });
    connect(PanelAppReadShd, &QPushButton::clicked, this, [this] { PanelAppReadShdClick(); });
    connect(PanelAppWriteShd, &QPushButton::clicked, this, [this] { PanelAppWriteShdClick(); });
    connect(PanelAppRunUpdate, &QPushButton::clicked, this, [this] { PanelAppRunUpdateClick(); });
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

} // namespace app
