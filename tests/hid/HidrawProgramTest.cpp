// KD718.exe itself, without the virtual device, on a mocked KD718: started
// inside the mock environment under Xvfb it finds the device through hidapi
// and udev, shows its panel, reads and sets the clock, switches to the
// bootloader and back (the device re-enumerates each time), returns to the
// waiting panel on removal, and names a node it may not open.
// Panels are told apart by their colours in screenshots; clicks go through
// xdotool, as a user's would.
#include "hid/MockHidraw.h"

#include "BuildSettings.h"
#include "support/Support.h"

#include <QDate>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>


using testing_support::WaitUntil;

namespace {

const QColor Yellow{255, 255, 0};
const QColor AppPanel{141, 254, 220};
const QColor BootPanel{166, 202, 240};
const QColor Success{106, 255, 106};

QString run(const QString& program, const QStringList& arguments)
{
    QProcess p;
    p.start(program, arguments);
    p.waitForFinished(20000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

class HidrawProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        exe = qEnvironmentVariable("KD718_EXE");
        ASSERT_FALSE(exe.isEmpty()) << "KD718_EXE names the program";
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "runs under xvfb-run";
    }
    void TearDown() override { Stop(); }

    mockhid::MockHidraw& AddKD718()
    {
        mockhid::DeviceSpec spec;
        spec.vendor = QStringLiteral(KD718_VENDOR_STRING_DEFAULT);
        spec.kd718 = mockhid::Testbed::KD718State();
        return bed.Add(spec);
    }

    // Starts the program in the mock environment (the testbed's variables and
    // the preload are inherited). `asUser`: without root's override of file
    // rights, so that a refused node is refused to it.
    void Start(bool asUser = false)
    {
        mockhid::PrepareChild(program, runtime.path(), asUser);
        QProcessEnvironment env = program.processEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        program.setProcessEnvironment(env);
        program.setProgram(exe);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start();
        ASSERT_TRUE(program.waitForStarted());
        ASSERT_TRUE(WaitUntil([&] {
            window = run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"),
                                                     QStringLiteral("^KD718 \\(V3\\)$")})
                         .section(QLatin1Char('\n'), 0, 0);
            return !window.isEmpty() || program.state() == QProcess::NotRunning;
        }, 30000) && !window.isEmpty()) << "the window did not appear";
    }
    // Ends the program before the testbed goes: its open handles must be
    // closed first.
    void Stop()
    {
        if (program.state() == QProcess::NotRunning)
            return;
        program.terminate();
        if (!program.waitForFinished(15000)) {
            program.kill();
            program.waitForFinished(5000);
        }
    }
    QImage Shot() const
    {
        QProcess p;
        p.start(QStringLiteral("import"), {QStringLiteral("-window"), window, QStringLiteral("png:-")});
        p.waitForFinished(20000);
        return QImage::fromData(p.readAllStandardOutput(), "PNG");
    }
    QColor Pixel(int x, int y) const
    {
        const QImage shot = Shot();
        return shot.valid(x, y) ? shot.pixelColor(x, y) : QColor();
    }
    bool WaitColour(int x, int y, const QColor& colour, int timeoutMs = 20000) const
    {
        return WaitUntil([&] { return Pixel(x, y) == colour; }, timeoutMs);
    }
    void Click(int x, int y) const
    {
        run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                                        QString::number(x), QString::number(y), QStringLiteral("click"),
                                        QStringLiteral("1")});
    }
    // Clicks again every few seconds until `done` holds.
    bool ClickUntil(int x, int y, const std::function<bool()>& done) const
    {
        for (int i = 0; i < 10 && !done(); ++i) {
            Click(x, y);
            WaitUntil(done, 3000);
        }
        return done();
    }
    std::string Seen(int x, int y) const
    {
        const QColor c = Pixel(x, y);
        return QStringLiteral("rgb(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue()).toStdString();
    }

    mockhid::Testbed bed;
    QTemporaryDir runtime;
    QString exe;
    QProcess program;
    QString window;
};

int countCommand(const std::vector<mockhid::Transfer>& transfers, uint8_t command)
{
    int n = 0;
    for (const auto& t : transfers)
        n += t.set && t.request.size() == 9 && t.request[1] == command && t.result == 9;
    return n;
}

TEST_F(HidrawProgram, ClockPersonalitySwitchesAndRemoval)
{
    auto& kd = AddKD718();
    kd.switchMs = 300;
    kd.Plug();
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(WaitColour(295, 190, AppPanel)) << Seen(295, 190);

    // Установить дату и время: the device clock now holds the host's year,
    // the panel turns green.
    Click(220, 87);
    EXPECT_TRUE(WaitColour(295, 190, Success)) << Seen(295, 190);
    const int year = QDate::currentDate().year() % 100;
    EXPECT_EQ(kd.State().clock[6], uint8_t(((year / 10) << 4) | (year % 10)));

    // Прочитать дату и время: seven registers read (the panel stays green).
    kd.ClearTransfers();
    Click(75, 87);
    EXPECT_TRUE(WaitUntil([&] { return countCommand(kd.Transfers(), 0xD0) == 7; }, 20000));

    // Обновление МК: the device leaves and comes back as its bootloader. A
    // click while the read still runs does nothing, so it is repeated.
    ASSERT_TRUE(ClickUntil(75, 147, [&] { return kd.State().boot; }));
    EXPECT_TRUE(WaitColour(295, 190, BootPanel)) << Seen(295, 190);

    // Пропустить: back to the application, whose panel keeps the colour of
    // its last operation.
    ASSERT_TRUE(ClickUntil(145, 147, [&] { return !kd.State().boot; }));
    EXPECT_TRUE(WaitColour(295, 190, Success)) << Seen(295, 190);

    // Unplugged: the waiting panel; plugged again: the application panel.
    kd.Unplug();
    EXPECT_TRUE(WaitColour(10, 160, Yellow)) << Seen(10, 160);
    kd.Plug();
    EXPECT_TRUE(WaitColour(295, 190, Success)) << Seen(295, 190);
    Stop();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
}

TEST_F(HidrawProgram, NodeWithoutRightsIsNamedOnTheWaitingPanel)
{
    auto& kd = AddKD718();
    kd.RefuseOpen(true);
    kd.Plug();
    ASSERT_NO_FATAL_FAILURE(Start(true));
    // The line is red text on the yellow panel, below the update button.
    auto redInNote = [&] {
        const QImage shot = Shot();
        int red = 0;
        for (int y = 140; y < 170; ++y)
            for (int x = 10; x < 290; ++x)
                red += shot.valid(x, y) && shot.pixelColor(x, y).red() > 200 && shot.pixelColor(x, y).green() < 80;
        return red;
    };
    EXPECT_TRUE(WaitColour(10, 160, Yellow)) << Seen(10, 160);
    EXPECT_TRUE(WaitUntil([&] { return redInNote() > 50; }, 20000));
    EXPECT_TRUE(kd.Transfers().empty());

    // The rights come (a udev rule and `udevadm trigger`): the device is
    // taken without replugging.
    kd.RefuseOpen(false);
    bed.Event(kd, "change");
    EXPECT_TRUE(WaitColour(295, 190, AppPanel)) << Seen(295, 190);
}

} // namespace
