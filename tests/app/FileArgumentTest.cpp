// SPDX-License-Identifier: GPL-3.0-or-later
// A start with a file as its first argument (the desktop entry opens *.cbin
// and *.shd files with the window): an image is loaded as "Загрузить" loads
// the file chosen, a schedule file is offered by "Загрузить расписание", and
// nothing reaches the device until a button is clicked.
#include "support/Support.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testing_support::WindowRig;

namespace {

QString writeFile(const QTemporaryDir& dir, const char* name, const QByteArray& bytes)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

TEST(FileArgument, ImageIsLoadedAsTheLoadButtonLoadsIt)
{
    QTemporaryDir dir;
    const QString image = writeFile(dir, "fw.CBIN", QByteArray(4096, char(0x8e)));
    const QString text = writeFile(dir, "hex.cbin", ":10000000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00\n");
    struct Row {
        QString argument;
        bool loaded;
        int questions; // the load's question box, as after "Загрузить"
    };
    const Row rows[] = {
        {image, true, 0},
        {text, false, 1},                                      // answered with the default, No
        {dir.filePath(QStringLiteral("gone.cbin")), false, 0}, // a box says why
        {dir.filePath(QStringLiteral("notes.txt")), false, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.argument.toStdString());
        WindowRig rig({r.argument});
        const auto flashBefore = rig.device->state().flash;
        rig.Attach();
        rig.ui.yesNoAnswers.push_back(false);
        WindowRig::Pump();
        EXPECT_FALSE(rig.main->PROG->isActive());
        EXPECT_EQ(rig.main->ImageLoaded(), r.loaded);
        EXPECT_EQ(rig.ui.yesNoTexts.size(), r.questions);
        if (r.loaded) {
            EXPECT_EQ(rig.main->PanelBootFile->text(), r.argument);
        }
        EXPECT_FALSE(rig.device->state().boot) << "nothing was sent to switch it";
        EXPECT_TRUE(rig.device->state().flash == flashBefore) << "nothing was programmed";
    }
}

TEST(FileArgument, ScheduleFileIsOfferedUntilOneIsChosen)
{
    QTemporaryDir dir;
    const QString week = writeFile(dir, "week.shd", "");
    WindowRig rig({week});
    rig.Attach();
    WindowRig::Pump();
    EXPECT_FALSE(rig.main->ImageLoaded());
    const QByteArray tableBefore(reinterpret_cast<const char*>(rig.device->state().schedule.data()),
                                 int(rig.device->state().schedule.size()));

    rig.ui.openAnswers.push_back(std::nullopt); // the dialog is cancelled: nothing is written
    rig.main->PanelAppWriteShdClick();
    ASSERT_EQ(rig.ui.openRequests.size(), 1u);
    EXPECT_EQ(rig.ui.openRequests[0].folder, dir.path());
    EXPECT_EQ(rig.ui.openRequests[0].fileName, QStringLiteral("week.shd"));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(rig.device->state().schedule.data()),
                         int(rig.device->state().schedule.size())),
              tableBefore);

    rig.ui.openAnswers.push_back(std::nullopt);
    rig.main->PanelAppWriteShdClick();
    EXPECT_EQ(rig.ui.openRequests.back().fileName, QStringLiteral("week.shd")) << "offered again after a cancel";
    EXPECT_EQ(rig.main->OfferedScheduleFile(), week);
}

} // namespace
