// SPDX-License-Identifier: GPL-3.0-or-later
// The window on the program's choice of HID backend, end to end through a
// state file: the window on the virtual KD718 shows the panel of the file's
// mode, a switch passes through the waiting panel to the other one, and the
// state file then says the new mode.
#include "wiring/HidBackend.h"
#include "support/Support.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using testing_support::WaitUntil;

namespace {

// Runs the real window on a virtual device whose state lives in a temporary file. A test prepares
// the file with writeState or leaves it missing, then builds a Program, which makes the backend,
// shows the window and starts the controller. Panels change some time later, so the tests poll for
// them with WaitUntil, and readState shows what reached the disk.
QJsonObject readState(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QJsonDocument::fromJson(f.readAll()).object();
}

void writeState(const QString& path, const QJsonObject& o)
{
    QFile f(path);
    // ASSERT_TRUE returns only from this helper, so after a failed open the calling test still
    // runs on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QJsonDocument(o).toJson());
}

struct Program {
    explicit Program(const QString& stateFile)
        : backend(wiring::MakeHidBackend(stateFile, QStringLiteral("test.vendor")))
    {
        // `services` keeps plain pointers to members of this object, so a Program has to stay
        // where it was built.
        services.ui = &ui;
        services.hid = backend.controller.get();
        services.clock = &clock;
        services.processes = &processes;
        services.programFolder = folder.path();
        services.markerFolder = markers.path();
        services.settings.vendorString = QStringLiteral("test.vendor");
        // A state file that was refused leaves no controller. `main` then stays null, which is why
        // each test checks it before touching a panel.
        if (backend.controller) {
            main = std::make_unique<app::TMain>(services);
            main->show();
            backend.controller->Start();
        }
    }
    // The window goes first, while the backend and the services it points to are still alive.
    ~Program() { main.reset(); }
    QTemporaryDir folder, markers;
    testing_support::ScriptedUi ui;
    testing_support::FixedClock clock;
    testing_support::RecordingStarter processes;
    app::Services services = [] {
        app::Services s;
        s.endsApplication = false;
        return s;
    }();
    wiring::HidBackend backend;
    std::unique_ptr<app::TMain> main;
};

TEST(Backend, StateFileModeChoosesThePanel)
{
    struct Row {
        const char* mode;
        bool boot;
    };
    for (const Row row : {Row {"app", false}, Row {"boot", true}}) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("state.json"));
        // The version and the id are the same in both rows, so the two labels checked below must
        // read alike in either mode. An id of 0 is shown as "ДЕМО".
        writeState(path, {{"mode", row.mode}, {"version", 7}, {"id", 0}});
        Program p(path);
        ASSERT_TRUE(p.main) << qPrintable(p.backend.error);
        QWidget* expected = row.boot ? p.main->PanelBoot : p.main->PanelApp;
        EXPECT_TRUE(WaitUntil([&] { return expected->isVisible(); }));
        EXPECT_FALSE(p.main->PanelNoDev->isVisible());
        EXPECT_EQ(p.main->PanelAppSV->text(), QStringLiteral("Верися ПО : 7"));
        EXPECT_EQ(p.main->PanelBootID->text(), QStringLiteral("Идентификатор : ДЕМО"));
    }
}

TEST(Backend, SwitchLeadsThroughTheWaitingPanelAndIsWrittenBack)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("state.json"));
    // The 300 ms switch leaves time for the polling to catch the waiting panel. Keys that are not
    // given are left to the loader.
    writeState(path, {{"mode", "app"}, {"switch_ms", 300}});
    Program p(path);
    ASSERT_TRUE(p.main);
    ASSERT_TRUE(WaitUntil([&] { return p.main->PanelApp->isVisible(); }));
    p.main->PanelAppRunBoot->click();
    // The waiting panel has to be looked for before the boot panel, since it is gone once the
    // switch is over.
    EXPECT_TRUE(WaitUntil([&] { return p.main->PanelNoDev->isVisible(); }));
    EXPECT_TRUE(WaitUntil([&] { return p.main->PanelBoot->isVisible(); }));
    // Nothing is flushed here, so the new mode must be in the file by the time the boot panel
    // shows.
    EXPECT_EQ(readState(path)["mode"].toString(), QStringLiteral("boot"));
}

TEST(Backend, MissingStateFileIsCreatedWithDefaults)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("new.json"));
    Program p(path);
    ASSERT_TRUE(p.main);
    // The file is read without waiting, so it must exist as soon as Program is built.
    const QJsonObject o = readState(path);
    EXPECT_EQ(o["mode"].toString(), QStringLiteral("app"));
    EXPECT_EQ(o["vendor"].toString(), QStringLiteral("test.vendor"));
    EXPECT_EQ(o["version"].toInt(), 261);
    EXPECT_EQ(o["id"].toInt(), 300);
    EXPECT_EQ(o["type"].toInt(), 52);
    EXPECT_EQ(o["latency_ms"].toInt(), 0);
    EXPECT_EQ(o["switch_ms"].toInt(), 300);
    EXPECT_TRUE(o["attached"].toBool());
    EXPECT_EQ(o["flash"].toString(), QString(57344, QLatin1Char('F')));
    EXPECT_EQ(o["schedule"].toString().size(), 1920);
    EXPECT_TRUE(WaitUntil([&] { return p.main->PanelApp->isVisible(); }));
}

} // namespace
