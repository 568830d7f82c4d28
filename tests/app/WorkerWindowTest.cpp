// SPDX-License-Identifier: GPL-3.0-or-later
// The window on the core's real worker threads: it keeps answering while a
// worker programs the device.
#include "support/Support.h"

#include <QFile>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using testing_support::WindowRig;

namespace {

// The window with real worker threads: it keeps handling events while a run
// programs the device, and a close during the run ends it early.
TEST(CoreWindow, AnswersAndClosesDuringAProgrammingRun)
{
    auto state = WindowRig::DefaultState();
    state.boot = true;
    state.latencyMs = 1;
    WindowRig rig({}, state);
    rig.services.deviceWait = nullptr; // worker threads, real waits
    rig.Restart();
    rig.main->TimerHTTPGetVersion->stop();
    rig.Attach();
    ASSERT_TRUE(
        testing_support::WaitUntil([&] { return rig.main->PanelBoot->isVisible() || rig.main->DeviceReady(); }));

    QByteArray bytes(28668, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7 + 1) & 0xFF); // binary, as an image is
    const QString path = rig.folder.filePath(QStringLiteral("fw.cbin"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    rig.ui.openAnswers.push_back(path);
    rig.main->PanelBootLoadFile->click();
    ASSERT_TRUE(rig.main->ImageLoaded());

    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    rig.main->PanelBootUpdateAPP->click();
    EXPECT_TRUE(rig.main->DeviceOperationRunning()) << "the click returns at once; the worker programs";
    QTest::qWait(300);
    EXPECT_GT(ticks, 5) << "GUI-thread timers fire while the worker programs";
    EXPECT_GT(rig.main->ProgressBar->Position(), 0) << "progress arrives from the worker";

    const int sendsAtClose = rig.device->sends;
    rig.main->close();
    EXPECT_FALSE(rig.main->isVisible());
    // Brought back (from the tray, by the desktop) before the operation
    // ends: the close still takes effect once it is over.
    rig.main->showNormal();
    ASSERT_TRUE(testing_support::WaitUntil([&] { return !rig.main->DeviceOperationRunning(); }, 10000));
    EXPECT_LT(rig.device->sends - sendsAtClose, 40) << "no further page after the close";
    EXPECT_TRUE(testing_support::WaitUntil([&] { return !rig.main->InstanceHeld(); }, 5000))
        << "the marker goes once the operation is over";
    EXPECT_FALSE(rig.main->isVisible()) << "closed, not left with dead buttons";
}

} // namespace
