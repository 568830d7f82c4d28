// SPDX-License-Identifier: GPL-3.0-or-later
// The window right after start (offscreen) and the start-up choices of the
// command line.
#include "support/Support.h"

#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using testing_support::WindowRig;

namespace {

// Builds the main window in a WindowRig and checks its first look, its start-up words, its icon
// and how it minimises, and how the update check and the update question fit around device
// operations. Widgets are reached as public members of app::TMain, and WindowRig::Pump runs
// between a show or hide and the checks that depend on it. The update tests swap the network for
// CountingHttp through the rig's services callback, so one counter tells whether a request went
// out. That object is declared before the rig, because the services hold its address and it has to
// outlive the window.
QColor textColor(const QWidget* w)
{
    // The Active group is named because the palette would otherwise answer for the widget's
    // current state, and a disabled or unfocused widget could give another colour.
    return w->palette().color(QPalette::Active, QPalette::WindowText);
}

// Push buttons paint their captions with the ButtonText role and labels with WindowText, so a
// button's colour has to be read from another role than textColor() uses.
QColor buttonText(const QWidget* w)
{
    return w->palette().color(QPalette::Active, QPalette::ButtonText);
}

TEST(Window, RightAfterStart)
{
    WindowRig rig;
    app::TMain& m = *rig.main;
    // isVisible() is true only when a widget's ancestors are shown too. Without this call the
    // check that PanelNoDev is visible would fail, and the checks for hidden panels would pass for
    // the wrong reason.
    m.show();
    WindowRig::Pump();
    EXPECT_EQ(m.windowTitle(), QStringLiteral("KD718 (V3)"));
    EXPECT_EQ(m.frameGeometry().size(), QSize(305, 200));
    EXPECT_EQ(m.minimumSize(), m.maximumSize()) << "not resizable";
    EXPECT_FALSE(m.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(m.windowFlags() & Qt::WindowMinimizeButtonHint);

    EXPECT_TRUE(m.PanelNoDev->isVisible());
    EXPECT_FALSE(m.PanelBoot->isVisible());
    EXPECT_FALSE(m.PanelApp->isVisible());
    EXPECT_FALSE(m.ProgressBar->isVisible());
    EXPECT_EQ(m.PanelNoDev->geometry(), m.rect()) << "the panel fills the client area";

    EXPECT_EQ(app::TMain::PanelColor(m.PanelNoDev), QColor(255, 255, 0));
    EXPECT_EQ(app::TMain::PanelColor(m.PanelBoot), QColor(166, 202, 240));
    EXPECT_EQ(app::TMain::PanelColor(m.PanelApp), QColor(141, 254, 220));
    EXPECT_EQ(app::TMain::PanelColor(&m), QColor(192, 220, 192));
    EXPECT_EQ(m.PanelNoDev->toolTip(), QStringLiteral("Ожидание подключения устройства..."));

    EXPECT_EQ(m.PanelNoDevLabel1->text(), QStringLiteral("Устройство KD718"));
    EXPECT_EQ(m.PanelNoDevLabel2->text(), QStringLiteral("не подключено!"));
    EXPECT_EQ(textColor(m.PanelNoDevLabel1), QColor(255, 0, 0));
    EXPECT_TRUE(m.PanelNoDevLabel1->font().bold());
    // pixelSize() gives -1 for a font that was sized in points, so this also holds the label to a
    // size in pixels, whatever the screen's resolution.
    EXPECT_EQ(m.PanelNoDevLabel1->font().pixelSize(), 19);
    EXPECT_EQ(m.PanelAppRunUpdate2->text(), QStringLiteral("Обновление ПО"));
    // Both update buttons start disabled; they become usable once a version check has announced an
    // update, as UpdateQuestion waits for below.
    EXPECT_FALSE(m.PanelAppRunUpdate2->isEnabled());
    EXPECT_FALSE(m.PanelAppRunUpdate->isEnabled());
    EXPECT_EQ(m.PanelAppRunUpdate2->geometry(), QRect(78, 111, 140, 25));
    EXPECT_EQ(m.PanelBootFile->text(), QStringLiteral("KD718.cbin"));
    EXPECT_TRUE(m.PanelBootFile->isReadOnly());
    EXPECT_EQ(m.PanelAppDataTime->text(), QStringLiteral("Дата и время не прочитано"));
    EXPECT_EQ(textColor(m.PanelAppLabel), QColor(0, 128, 128));
    EXPECT_EQ(textColor(m.PanelBootLabel), QColor(0, 0, 255));
    EXPECT_EQ(buttonText(m.PanelBootUpdateAPP), QColor(0, 0, 255));
}

// The window's text font is the one Qt picks from the list of wanted
// families, named alone: a list with a missing family sends Qt to
// fontconfig for that family's substitutes at every new size.
TEST(Window, TextFontIsTheFirstInstalledOfTheWantedFamilies)
{
    WindowRig rig;
    QFont wanted;
    // The families and their order have to agree with the window's own list, or the family picked
    // here could differ from the one the window picked.
    wanted.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                        QStringLiteral("DejaVu Sans")});
    wanted.setStyleHint(QFont::SansSerif);
    wanted.setPixelSize(11);
    // QFont only repeats the families asked for, while QFontInfo tells which one was really
    // matched.
    const QString picked = QFontInfo(wanted).family();
    if (!wanted.families().contains(picked))
        GTEST_SKIP() << "none of the wanted families is installed";
    // A window, a label, a button and a line edit stand for the different widget classes.
    // PanelNoDevLabel1 is also bold and larger, so it shows that a change of size or weight keeps
    // the single family.
    for (const QWidget* w : std::initializer_list<const QWidget*> {
             rig.main.get(), rig.main->PanelNoDevLabel1, rig.main->PanelAppRunUpdate2, rig.main->PanelBootFile}) {
        EXPECT_EQ(w->font().families(), QStringList {picked}) << qPrintable(w->objectName());
        EXPECT_EQ(QFontInfo(w->font()).family(), picked) << qPrintable(w->objectName());
    }
}

TEST(Window, ComponentsCarryTheirNames)
{
    WindowRig rig;
    const char* names[] = {"ProgressBar",          "PanelNoDev",
                           "PanelNoDevLabel1",     "PanelNoDevLabel2",
                           "PanelAppRunUpdate2",   "PanelBoot",
                           "PanelBootLabel",       "PanelBootID",
                           "PanelBootSV",          "PanelBootFile",
                           "PanelBootLoadFile",    "PanelBootUpdateAPP",
                           "PanelBootRunAPP",      "PanelApp",
                           "PanelAppLabel",        "PanelAppID",
                           "PanelAppSV",           "PanelAppDataTime",
                           "PanelAppReadDateTime", "PanelAppSetDateTime",
                           "PanelAppReadShd",      "PanelAppWriteShd",
                           "PanelAppRunBoot",      "PanelAppRunUpdate",
                           "TimerHTTPGetVersion",  "PROG"};
    // findChild() searches below the window and never returns the window itself, so its own name
    // needs a separate check.
    EXPECT_EQ(rig.main->objectName(), QStringLiteral("Main"));
    for (const char* name : names)
        EXPECT_NE(rig.main->findChild<QObject*>(QString::fromLatin1(name)), nullptr) << name;
}

// No label renders its text as rich text: some show outside text (a device
// path from a trace, a node without access), which must appear as written.
TEST(Window, LabelsArePlainText)
{
    WindowRig rig;
    // This and the next call come before findChildren(), which lists just the labels that exist at
    // that moment; one created later would escape the check.
    rig.main->BuildDevicePanels();
    rig.main->ShowAccessProblem(QStringLiteral("<b>/dev/hidraw0</b><img src=x>"));
    const QList<QLabel*> labels = rig.main->findChildren<QLabel*>();
    // With an empty list the loop below would pass without having checked a single label.
    ASSERT_FALSE(labels.isEmpty());
    // A QLabel starts as Qt::AutoText, which renders anything that looks like markup as rich text,
    // so each label needs PlainText set explicitly.
    for (const QLabel* label : labels)
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    EXPECT_TRUE(rig.main->PanelNoDevAccess->text().contains(QStringLiteral("<b>/dev/hidraw0</b>")));
}

TEST(Window, ButtonsOfThePanels)
{
    WindowRig rig;
    struct Row {
        QPushButton* button;
        QRect place;
        const char* text;
        const char* hint;
    };
    const app::TMain& m = *rig.main;
    // Places are relative to the button's panel. Two columns of 140 pixels start at 5 and 150,
    // which leaves a gap of 5 (5 + 140 = 145).
    const Row rows[] = {
        {m.PanelBootLoadFile, {5, 104, 140, 25}, "Загрузить", "Загрузка программы микроконтроллера из файла"},
        {m.PanelBootUpdateAPP, {150, 104, 140, 25}, "Обновить", "Начать обновление программы микроконтроллера"},
        {m.PanelBootRunAPP, {75, 135, 140, 25}, "Пропустить", "Пропустить обновление программы микроконтроллера"},
        {m.PanelAppReadDateTime, {5, 75, 140, 25}, "Прочитать дату и время", "Чтение даты и времени устройства"},
        {m.PanelAppSetDateTime,
         {150, 75, 140, 25},
         "Установить дату и время",
         "Установка текущей даты и времени устройства по времени компьютера"},
        {m.PanelAppReadShd,
         {5, 105, 140, 25},
         "Выгрузить расписание",
         "Чтение расписания из устройства и сохранение в файл"},
        {m.PanelAppWriteShd,
         {150, 105, 140, 25},
         "Загрузить расписание",
         "Загрузка расписания из файла и запись в устройство"},
        {m.PanelAppRunBoot, {5, 135, 140, 25}, "Обновление МК", "Переход к обновлению программы микроконтроллера"},
        {m.PanelAppRunUpdate,
         {150, 135, 140, 25},
         "Обновление ПО",
         "Загрузка обновления программы управления KD718.exe"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.button->geometry(), r.place) << r.text;
        // The expected strings are plain char literals with Cyrillic in UTF-8; reading them as
        // Latin-1 would garble each letter into two.
        EXPECT_EQ(r.button->text(), QString::fromUtf8(r.text));
        EXPECT_EQ(r.button->toolTip(), QString::fromUtf8(r.hint));
    }
}

TEST(Window, UpdateButtonsGoTogether)
{
    WindowRig rig;
    // The buttons start disabled, so the three passes show a switch on, a switch off and a switch
    // on again, not just a state that was there already.
    for (bool on : {true, false, true}) {
        rig.main->SetUpdateButtonsEnabled(on);
        EXPECT_EQ(rig.main->PanelAppRunUpdate->isEnabled(), on);
        EXPECT_EQ(rig.main->PanelAppRunUpdate2->isEnabled(), on);
    }
}

TEST(Window, ProgressBarTakesItsRowAtTheBottom)
{
    WindowRig rig;
    app::TMain& m = *rig.main;
    m.show();
    m.ProgressBar->show();
    WindowRig::Pump();
    // The bar takes the lowest 10 pixel rows over the full width, and the panel gives up the same
    // 10, so the two never overlap. Hiding the bar must give the rows back.
    EXPECT_EQ(m.ProgressBar->geometry(), QRect(0, m.height() - 10, m.width(), 10));
    EXPECT_EQ(m.PanelNoDev->height(), m.height() - 10);
    m.ProgressBar->hide();
    WindowRig::Pump();
    EXPECT_EQ(m.PanelNoDev->height(), m.height());
}

// The icon comes from the program's own resource: the window shows it, and
// the notification-area icon (where there is a notification area) is the
// same picture, never an empty one that nobody could see or click.
TEST(Window, HasTheProgramIcon)
{
    WindowRig rig;
    // A QIcon made from a file name is not null even when the file cannot be loaded. Asking for a
    // pixmap forces the load and shows whether there is a picture.
    EXPECT_FALSE(app::ProgramIcon().pixmap(32).isNull());
    EXPECT_FALSE(rig.main->windowIcon().isNull());
    EXPECT_FALSE(rig.main->windowIcon().pixmap(32).isNull());
    rig.main->CreateTrayIcon();
    if (rig.main->TrayIcon) {
        EXPECT_FALSE(rig.main->TrayIcon->icon().pixmap(32).isNull());
    }
}

TEST(Window, MinimisingWithoutANotificationAreaKeepsTheWindow)
{
    WindowRig rig;
    rig.main->CreateTrayIcon();
    if (rig.main->TrayIcon)
        GTEST_SKIP() << "a notification area exists here";
    rig.main->show();
    rig.main->showMinimized();
    WindowRig::Pump();
    // Qt counts a minimised window as visible and a hidden one as not, so this tells the two
    // apart.
    EXPECT_TRUE(rig.main->isVisible()) << "minimised, not hidden for good";
    rig.main->Balloon(QStringLiteral("x")); // skipped without a notification area
    rig.main->showNormal();
    WindowRig::Pump();
    EXPECT_TRUE(rig.main->isVisible());
}

TEST(StartUp, CommandLineWords)
{
    struct Row {
        QStringList arguments;
        bool prog;
    };
    // The word counts as the first argument alone and must match exactly: {"PROG", "x"} starts the
    // timer and {"x", "PROG"} does not, nor does "Prog" or "PROG " with a trailing space.
    // Lower-case "update" is an ordinary start too.
    const Row rows[] = {
        {{}, false},         {{"PROG"}, true},       {{"Prog"}, false},     {{"prog"}, false},
        {{"update"}, false}, {{"x", "PROG"}, false}, {{"PROG", "x"}, true}, {{"PROG "}, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.arguments.join(QLatin1Char(',')).toStdString());
        WindowRig rig(r.arguments);
        EXPECT_FALSE(rig.main->TerminateRequested());
        EXPECT_TRUE(rig.main->InstanceHeld());
        EXPECT_EQ(rig.main->PROG->isActive(), r.prog);
        EXPECT_EQ(rig.main->PROG->interval(), 100);
        EXPECT_TRUE(rig.main->TimerHTTPGetVersion->isActive());
        // The interval is in milliseconds, so the version check falls due ten seconds after start,
        // with or without PROG.
        EXPECT_EQ(rig.main->TimerHTTPGetVersion->interval(), 10000);
    }
}

TEST(StartUp, NormalStartRemovesALeftOverDownload)
{
    WindowRig rig;
    const QString version = rig.folder.path() + QStringLiteral("/version");
    {
        // The file object lives in its own block, so the file is written out and closed before the
        // restart looks for it.
        QFile f(version);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("left over");
    }
    // The rig's folder is known only once the rig exists, so the file is planted after the first
    // start and a second start has to remove it.
    rig.Restart();
    EXPECT_FALSE(QFile::exists(version));
}

TEST(StartUp, UpdateStartTakesNoMarkerAndKeepsTheDownload)
{
    // Declared before the rig, so the folder is deleted only after the window is gone.
    QTemporaryDir markers;
    WindowRig rig({QStringLiteral("UPDATE")}, WindowRig::DefaultState(), markers.path());
    EXPECT_FALSE(rig.main->InstanceHeld());
    EXPECT_TRUE(rig.main->TerminateRequested());
    EXPECT_FALSE(rig.main->TimerHTTPGetVersion->isActive());
    EXPECT_FALSE(rig.main->PROG->isActive());
    // The window is never shown here, so isVisible() would be false in any case. isVisibleTo()
    // asks whether the bar would appear if the window were shown.
    EXPECT_FALSE(rig.main->ProgressBar->isVisibleTo(rig.main.get()));
}

} // namespace

namespace {

// Counts the requests; the first, the version check, announces version 4.
struct CountingHttp : http::IHttpClient {
    // The answer comes from a zero timer, after Get() has returned, as a network reply would, and
    // the lambda keeps its own copy of the request for that. Later requests are accepted and
    // counted but never answered.
    bool Get(http::HttpRequest request) override
    {
        if (++gets == 1)
            QTimer::singleShot(0, [request] {
                // begin() may give no device to write to; the request is still ended, so the
                // caller is not left waiting.
                if (QIODevice* body = request.begin())
                    body->write("KD718\r\n4\r\n0A1B2C3D\r\nnote\r\n");
                http::HttpResult result;
                result.document = true;
                request.end(result);
            });
        return true;
    }
    void Cancel() override { }
    // Never busy, so a request that does not arrive was held back by the window and not by this
    // client.
    bool Busy() const override { return false; }
    int gets = 0;
};

TEST(StartUp, UpdateRequestsWaitForARunningDeviceOperation)
{
    CountingHttp http;
    WindowRig rig({}, WindowRig::DefaultState(), QString(), [&](app::Services& s) {
        s.http = &http;
        s.settings.updateServer = QStringLiteral("http://127.0.0.1:9"); // not the placeholder, which is never asked
    });
    testing_support::DuringDeviceOperation(rig, [&] {
        // Calls the timer's handler directly instead of waiting ten seconds for it.
        rig.main->TimerHTTPGetVersionTimer();
        EXPECT_EQ(http.gets, 0);
        // The timer has stopped although no request went out, so the one counted after the
        // operation cannot come from another tick of it.
        EXPECT_FALSE(rig.main->TimerHTTPGetVersion->isActive()) << "still once per run";
    });
    EXPECT_TRUE(testing_support::WaitUntil([&] { return http.gets == 1; }, 5000));
    // Leaves time for a wrongly repeated request to show up; the put-off check must go out once.
    QTest::qWait(1500);
    EXPECT_EQ(http.gets, 1);

    // The update buttons do nothing inside a device operation either.
    rig.main->SetUpdateButtonsEnabled(true);
    // The Yes is ready before the first click. Had the click inside the operation asked its
    // question, it would have used up this answer and gets would have risen to 2 too early.
    rig.ui.yesNoAnswers = {true};
    testing_support::DuringDeviceOperation(rig, [&] { rig.main->PanelAppRunUpdate2->click(); });
    EXPECT_TRUE(rig.ui.yesNoTexts.isEmpty());
    EXPECT_EQ(http.gets, 1);
    rig.main->PanelAppRunUpdate2->click();
    EXPECT_EQ(rig.ui.yesNoTexts.size(), 1);
    EXPECT_EQ(http.gets, 2);
}

} // namespace

namespace {

// The update question holds nothing up: while it is open the device buttons
// work, a second click on an update button asks no second question, and a
// Yes given while a device operation runs starts the download once the
// operation has ended.
TEST(UpdateQuestion, LeavesTheWindowUsable)
{
    CountingHttp http;
    WindowRig rig({}, WindowRig::DefaultState(), QString(), [&](app::Services& s) {
        s.http = &http;
        s.settings.updateServer = QStringLiteral("http://127.0.0.1:9");
    });
    rig.Attach();
    rig.main->TimerHTTPGetVersionTimer();
    ASSERT_TRUE(testing_support::WaitUntil([&] { return rig.main->PanelAppRunUpdate2->isEnabled(); }));

    rig.main->PanelAppRunUpdate2->click();
    // No answer was prepared, so the question stays open while click() has already returned.
    ASSERT_EQ(rig.ui.OpenQuestions(), 1);
    // The bytes are packed decimal in the order seconds, minutes, hours, weekday, day, month,
    // year: 0x45, 0x07, 0x09 read as 09:07:45, and 0x05, 0x03, 0x24 as 05/03/2024, with weekday 3
    // in brackets.
    rig.device->SetClock({0x45, 0x07, 0x09, 3, 0x05, 0x03, 0x24});
    rig.main->PanelAppReadDateTime->click();
    EXPECT_EQ(rig.main->PanelAppDataTime->text(), QStringLiteral("09:07:45 05/03/2024 (3)"))
        << "the device buttons work";
    rig.main->PanelAppRunUpdate->click();
    EXPECT_EQ(rig.ui.yesNoTexts.size(), 1) << "one question at a time";
    EXPECT_EQ(http.gets, 1);

    testing_support::DuringDeviceOperation(rig, [&] {
        EXPECT_TRUE(rig.ui.AnswerOpenQuestion(true));
        // The Yes takes effect on the buttons at once, while the download itself waits for the
        // operation to end.
        EXPECT_FALSE(rig.main->PanelAppRunUpdate2->isEnabled());
        EXPECT_EQ(http.gets, 1) << "no download inside a device operation";
    });
    EXPECT_TRUE(testing_support::WaitUntil([&] { return http.gets == 2; }));

    // No: nothing more, and the buttons can ask again.
    WindowRig again({}, WindowRig::DefaultState(), QString(), [&](app::Services& s) {
        s.http = &http;
        s.settings.updateServer = QStringLiteral("http://127.0.0.1:9");
    });
    // The counter is shared with the first window. Back at 0, the next request is again the first
    // one and gets the version answer, without which the buttons would stay disabled.
    http.gets = 0;
    again.main->TimerHTTPGetVersionTimer();
    ASSERT_TRUE(testing_support::WaitUntil([&] { return again.main->PanelAppRunUpdate2->isEnabled(); }));
    again.main->PanelAppRunUpdate2->click();
    EXPECT_TRUE(again.ui.AnswerOpenQuestion(false));
    // Gives a download started by mistake time to be counted.
    QTest::qWait(50);
    EXPECT_EQ(http.gets, 1);
    again.main->PanelAppRunUpdate2->click();
    EXPECT_EQ(again.ui.OpenQuestions(), 1);
}

} // namespace
