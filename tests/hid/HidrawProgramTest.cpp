// SPDX-License-Identifier: GPL-3.0-or-later
// KD718.exe itself, without the virtual device, on a mocked KD718: started
// inside the mock environment under Xvfb it finds the device through hidapi
// and udev, shows its panel, reads and sets the clock, switches to the
// bootloader and back (the device re-enumerates each time), returns to the
// waiting panel on removal, and names a node it may not open; a device
// unplugged while a box of one of its operations is open leaves the program
// running, back on the waiting panel, and it takes the device again. The
// bench window kd718-station programs two mocked KD718s on two USB ports.
// Panels are told apart by their colours in screenshots; clicks go through
// xdotool, as a user's would.
#include "hid/MockHidraw.h"

#include "BuildSettings.h"
#include "support/Support.h"

#include <QDate>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using testing_support::WaitUntil;

namespace {

const QColor Yellow {255, 255, 0};
const QColor AppPanel {141, 254, 220};
const QColor BootPanel {166, 202, 240};
const QColor Success {106, 255, 106};

QString run(const QString& program, const QStringList& arguments)
{
    QProcess p;
    // A tool of the system talks to the X server only: it gets neither the
    // sanitizer nor the mocked devices preloaded into this test.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("LD_PRELOAD"));
    p.setProcessEnvironment(env);
    p.start(program, arguments);
    p.waitForFinished(20000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QString xdotool(const QStringList& arguments)
{
    return run(QStringLiteral("xdotool"), arguments);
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
        program.setArguments(arguments);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start();
        ASSERT_TRUE(program.waitForStarted());
        ASSERT_TRUE(WaitUntil(
                        [&] {
                            window = run(QStringLiteral("xdotool"),
                                         {QStringLiteral("search"), QStringLiteral("--name"), windowTitle})
                                         .section(QLatin1Char('\n'), 0, 0);
                            return !window.isEmpty() || program.state() == QProcess::NotRunning;
                        },
                        30000)
                    && !window.isEmpty())
            << "the window did not appear";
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
        run(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(x), QString::number(y),
             QStringLiteral("click"), QStringLiteral("1")});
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
    // A visible window titled `title` other than the main window: a message
    // box or a file dialog (none: empty).
    QString Box(const QString& title) const
    {
        const QStringList shown = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                           QStringLiteral("--name"), QLatin1Char('^') + title + QLatin1Char('$')})
                                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString& id : shown)
            if (id != window)
                return id;
        return {};
    }
    // The waiting panel: yellow, with the red lines "Устройство KD718 / не
    // подключено!" at its top (a busy panel is yellow too, with dark text).
    bool WaitingShown() const
    {
        const QImage shot = Shot();
        if (!shot.valid(10, 160) || shot.pixelColor(10, 160) != Yellow)
            return false;
        int red = 0;
        for (int y = 25; y < 95; ++y)
            for (int x = 0; x < shot.width(); ++x)
                red += shot.pixelColor(x, y).red() > 200 && shot.pixelColor(x, y).green() < 80;
        return red > 100;
    }
    std::string Seen(int x, int y) const
    {
        const QColor c = Pixel(x, y);
        return QStringLiteral("rgb(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue()).toStdString();
    }

    mockhid::Testbed bed;
    QTemporaryDir runtime;
    QString exe;
    QStringList arguments;
    QString windowTitle = QStringLiteral("^KD718 \\(V3\\)$"); // a pattern for the main window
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

// A device pulled while a box that one of its operations opened is open: the
// box waits for Return, the removal is handled meanwhile. Return then ends the
// box; the program goes on without the device, and takes it again when it
// comes back. Two boxes: the question-less "Файл не загружен!" before a
// programming run, and the save dialog that a finished schedule read opens
// (its table, read before the unplug, is still saved).
TEST_F(HidrawProgram, UnplugWhileABoxOfAnOperationIsOpen)
{
    struct Row {
        const char* box;
        const char* title; // the box's window title
        bool boot;         // the device starts in its bootloader
        int x, y;          // the button that opens the box
        bool savesTable;   // Return saves the table read into the typed file
    };
    const Row rows[] = {
        {"Файл не загружен!", "KD718", true, 225, 116, false},
        {"save dialog after a schedule read", "Сохранить как", false, 75, 117, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.box);
        mockhid::DeviceSpec spec;
        spec.vendor = QStringLiteral(KD718_VENDOR_STRING_DEFAULT);
        spec.kd718 = mockhid::Testbed::KD718State();
        spec.kd718->boot = row.boot;
        auto& kd = bed.Add(spec); // one device per row, each on a node of its own
        kd.Plug();
        ASSERT_NO_FATAL_FAILURE(Start());
        ASSERT_TRUE(WaitColour(295, 190, row.boot ? BootPanel : AppPanel)) << Seen(295, 190);

        // The box opens; the window and the box are moved apart, so that
        // the window's pixels are its own.
        Click(row.x, row.y);
        // Off the button at once, before its tooltip (a window too) shows.
        xdotool({QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("599")});
        QString box;
        ASSERT_TRUE(WaitUntil([&] { return !(box = Box(QString::fromUtf8(row.title))).isEmpty(); }, 30000)) << "no box";
        xdotool({QStringLiteral("windowmove"), window, QStringLiteral("495"), QStringLiteral("400")});
        xdotool({QStringLiteral("windowmove"), box, QStringLiteral("0"), QStringLiteral("0")});
        xdotool({QStringLiteral("windowsize"), box, QStringLiteral("400"), QStringLiteral("300")});

        // Unplugged while the box is open: the waiting panel behind it.
        kd.Unplug();
        EXPECT_TRUE(WaitUntil([&] { return WaitingShown(); }, 20000)) << Seen(10, 160);

        const QString saved = runtime.filePath(QStringLiteral("table.shd"));
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), box});
        if (row.savesTable) {
            xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")});
            xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), saved});
        }
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        EXPECT_TRUE(WaitUntil([&] { return Box(QString::fromUtf8(row.title)).isEmpty(); }, 20000))
            << "the box stayed open";
        EXPECT_EQ(program.state(), QProcess::Running);
        EXPECT_TRUE(WaitingShown()) << Seen(10, 160);
        if (row.savesTable) {
            QFile file(saved);
            EXPECT_TRUE(WaitUntil([&] { return file.size() > 0; }, 20000)) << "the table read was not saved";
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll().count("\r\n"), 4) << "the sample table's four lines";
            file.remove();
        }

        // Plugged again: taken and working. The bootloader starts the
        // application first; then the clock is read.
        kd.Plug();
        if (row.boot) {
            ASSERT_TRUE(WaitUntil([&] { return !WaitingShown(); }, 20000)) << Seen(295, 190);
            ASSERT_TRUE(ClickUntil(145, 147, [&] { return !kd.State().boot; }));
        }
        ASSERT_TRUE(WaitUntil([&] { return !WaitingShown(); }, 20000)) << Seen(295, 190);
        kd.ClearTransfers();
        EXPECT_TRUE(ClickUntil(75, 87, [&] { return countCommand(kd.Transfers(), 0xD0) == 7; }));
        EXPECT_TRUE(WaitColour(295, 190, Success)) << Seen(295, 190);

        // Ends cleanly (under the sanitizers a report would end it with 1).
        Stop();
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
        kd.Unplug();
        window.clear();
    }
}

// kd718-station on two mocked KD718s on two USB ports: both are identified
// through hidapi and udev, F5 programs both at once (each restarts twice, a
// new node each time, and is found again on its port), both rows turn green,
// and a termination request ends the program with status 0.
TEST_F(HidrawProgram, StationProgramsTheDevicesOnBothPorts)
{
    exe = qEnvironmentVariable("KD718_STATION");
    ASSERT_FALSE(exe.isEmpty()) << "KD718_STATION names the program";
    windowTitle = QStringLiteral("^KD718 — стенд$");
    QByteArray image;
    for (int i = 0; i < 300; ++i)
        image.append(char((i * 7 + 1) & 0xFF));
    const QString file = runtime.filePath(QStringLiteral("fw.cbin"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(image);
    }
    arguments = {file};
    std::vector<mockhid::MockHidraw*> nodes;
    for (const char* port : {"1-1.1", "1-1.2"}) {
        mockhid::DeviceSpec spec;
        spec.vendor = QStringLiteral(KD718_VENDOR_STRING_DEFAULT);
        spec.kd718 = mockhid::Testbed::KD718State();
        spec.port = QString::fromLatin1(port);
        nodes.push_back(&bed.Add(spec));
        nodes.back()->switchMs = 100;
        nodes.back()->Plug();
    }
    ASSERT_NO_FATAL_FAILURE(Start());
    // Identified: type, version and identifier read from each node.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return countCommand(nodes[0]->Transfers(), 0x1D) >= 3 && countCommand(nodes[1]->Transfers(), 0x1D) >= 3;
        },
        20000));

    // The rows of the table, as the bench window's own end-to-end run finds
    // them (the port column).
    const int x = 50, rows[] = {126, 156};
    auto rowsAre = [&](const QColor& colour) {
        const QImage shot = Shot();
        return std::all_of(std::begin(rows), std::end(rows),
                           [&](int y) { return shot.valid(x, y) && shot.pixelColor(x, y) == colour; });
    };
    ASSERT_TRUE(WaitUntil([&] { return rowsAre(Qt::white); }, 20000)) << Seen(x, rows[0]) << Seen(x, rows[1]);
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    xdotool({QStringLiteral("key"), QStringLiteral("F5")});
    EXPECT_TRUE(WaitUntil([&] { return rowsAre(Success); }, 30000)) << Seen(x, rows[0]) << Seen(x, rows[1]);
    for (mockhid::MockHidraw* node : nodes) {
        SCOPED_TRACE(node->Port().toStdString());
        const sim::VirtualKD718::State state = node->State();
        EXPECT_FALSE(state.boot);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(state.flash.data()), image.size()), image);
    }
    Stop();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

} // namespace
