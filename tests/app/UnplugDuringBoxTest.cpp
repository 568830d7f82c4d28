// SPDX-License-Identifier: GPL-3.0-or-later
// The device is unplugged while a box or dialog of a device operation is
// open. The box runs an event loop, as a real one does, so the removal is
// delivered inside it: nothing may run on the freed session afterwards (the
// sanitizer build catches a use after free), the waiting panel follows, and
// the device works again once it is plugged back in. With the device's
// worker thread and with operations run inline.
#include "support/Support.h"
#include "device/Result.h"

#include <QFile>

#include <gtest/gtest.h>

using testing_support::WindowRig;

namespace {

struct Case {
    const char* name;
    bool boot;       // the device starts in its bootloader
    int unplugAtBox; // the box (1 = first) during which the device leaves
    std::function<void(WindowRig&)> act;
};

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

const std::vector<Case>& cases()
{
    static const std::vector<Case> all = {
        {"clock set: the year box after the operation", false, 1,
         [](WindowRig& rig) {
             rig.clock.now = QDateTime(QDate(2101, 1, 2), QTime(3, 4, 5));
             rig.main->PanelAppSetDateTime->click();
         }},
        {"schedule read: the save dialog after the operation", false, 1,
         [](WindowRig& rig) {
             rig.ui.saveAnswers.push_back(rig.folder.filePath(QStringLiteral("out.shd")));
             rig.main->PanelAppReadShd->click();
         }},
        {"schedule read: the box of a failed save", false, 2,
         [](WindowRig& rig) {
             rig.ui.saveAnswers.push_back(rig.folder.filePath(QStringLiteral("missing/out.shd")));
             rig.main->PanelAppReadShd->click();
         }},
        {"schedule write: the open dialog", false, 1,
         [](WindowRig& rig) {
             const QString path = rig.folder.filePath(QStringLiteral("in.shd"));
             writeFile(path, "");
             rig.ui.openAnswers.push_back(path);
             rig.main->PanelAppWriteShd->click();
         }},
        {"schedule write: the box of dropped lines", false, 2,
         [](WindowRig& rig) {
             const QString path = rig.folder.filePath(QStringLiteral("in.shd"));
             writeFile(path, "; a comment\r\n");
             rig.ui.openAnswers.push_back(path);
             rig.main->PanelAppWriteShd->click();
         }},
        {"programming: the box for a missing image", true, 1,
         [](WindowRig& rig) { rig.main->PanelBootUpdateAPP->click(); }},
        {"firmware load: the question for a suspect file", true, 2,
         [](WindowRig& rig) {
             const QString path = rig.folder.filePath(QStringLiteral("fw.hex"));
             writeFile(path, ":10000000C05A\r\n");
             rig.ui.openAnswers.push_back(path);
             rig.ui.yesNoAnswers.push_back(true);
             rig.main->PanelBootLoadFile->click();
         }},
    };
    return all;
}

TEST(UnplugDuringBox, EveryBoxOfADeviceOperation)
{
    for (const bool worker : {false, true}) {
        for (const Case& c : cases()) {
            SCOPED_TRACE(std::string(c.name) + (worker ? ", worker thread" : ", inline"));
            auto state = WindowRig::DefaultState();
            state.boot = c.boot;
            WindowRig rig({}, state);
            if (worker) {
                rig.services.deviceWait = nullptr;
                rig.Restart();
            }
            rig.main->TimerHTTPGetVersion->stop();
            rig.Attach();
            ASSERT_TRUE(testing_support::WaitUntil(
                [&] { return rig.main->DeviceReady() && !rig.main->DeviceOperationRunning(); }));

            int box = 0;
            bool unplugged = false;
            rig.ui.duringBox = [&] {
                if (++box == c.unplugAtBox && !unplugged) {
                    unplugged = true;
                    rig.hid->Unplug();
                }
            };
            c.act(rig);
            ASSERT_TRUE(
                testing_support::WaitUntil([&] { return unplugged && !rig.main->DeviceOperationRunning(); }, 10000))
                << "boxes shown: " << box;
            WindowRig::Pump(5);
            rig.ui.duringBox = nullptr;
            EXPECT_FALSE(rig.main->DeviceReady());
            EXPECT_TRUE(rig.main->PanelNoDev->isVisibleTo(rig.main.get()));
            EXPECT_EQ(rig.main->Hub->OwnedSessions(), 0u) << "the removed device's session is gone";

            // Back again: accepted, and an operation runs on it.
            rig.hid->Plug();
            ASSERT_TRUE(testing_support::WaitUntil(
                [&] { return rig.main->DeviceReady() && !rig.main->DeviceOperationRunning(); }));
            bool ran = false;
            ASSERT_TRUE(rig.main->RunOnDevice([](device::Transport&) { return device::Result::Success(); },
                                              [&](const device::Result& r) { ran = r.ok(); }));
            EXPECT_TRUE(testing_support::WaitUntil([&] { return ran; }));
        }
    }
}

} // namespace
