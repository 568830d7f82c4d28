// SPDX-License-Identifier: GPL-3.0-or-later
// An installed program (built for a package, or lying in a system program
// folder) never writes into its own folder and never updates itself, and its
// file dialogs open in the user's documents folder.
#include "os/Files.h"
#include "support/Support.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using testing_support::WindowRig;

namespace {

// HOME points to a temporary folder while the test runs.
class TemporaryHome {
public:
    // Both variables are saved before they are replaced. The object has to exist before the window
    // is built, so that any lookup of the user's folders already sees the temporary home.
    TemporaryHome() : savedHome_(qgetenv("HOME")), savedConfig_(qgetenv("XDG_CONFIG_HOME"))
    {
        qputenv("HOME", QFile::encodeName(home.path()));
        // No user-dirs.dirs: the documents folder is HOME/Documents.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral(".config"))));
    }
    ~TemporaryHome()
    {
        qputenv("HOME", savedHome_);
        // A null value means that the variable was not set, which is different from set but empty,
        // so it is removed again instead of being set to nothing.
        if (savedConfig_.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", savedConfig_);
    }
    // Gives the path without creating the folder. A test that wants a documents folder has to make
    // it, and the fallback test relies on its absence.
    QString Documents() const { return home.filePath(QStringLiteral("Documents")); }

    QTemporaryDir home;

private:
    QByteArray savedHome_, savedConfig_;
};

// A failed ASSERT leaves just this helper; the calling test is marked as failed but carries on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The folders of the three file dialogs, in the order firmware, schedule
// save, schedule open.
QStringList dialogFolders(WindowRig& rig)
{
    // Old requests are dropped so that the list holds the folders of the three calls below. No
    // answers are queued, so each dialog is cancelled and nothing is loaded or written.
    rig.ui.openRequests.clear();
    rig.ui.saveRequests.clear();
    rig.main->PanelBootLoadFileClick();
    rig.main->PanelAppReadShdClick();
    rig.main->PanelAppWriteShdClick();
    QStringList folders;
    // Open requests are collected before save requests, so the list runs firmware, schedule open,
    // schedule save. The callers expect the same folder three times and do not depend on the
    // order.
    for (const auto* requests : {&rig.ui.openRequests, &rig.ui.saveRequests})
        for (const auto& request : *requests)
            folders << request.folder;
    return folders;
}

TEST(Packaged, NoUpdateNoWriteInTheProgramFolderDialogsInDocuments)
{
    TemporaryHome home;
    ASSERT_TRUE(QDir().mkpath(home.Documents()));
    struct Row {
        const char* name;
        bool packagedBuild;
        QString programFolder; // empty: a temporary folder of the user's
        bool packaged;
    };
    // Either sign is enough by itself: the build setting with a folder of the user's, or a system
    // folder without the setting. The last row has neither and shows the normal behaviour for
    // comparison.
    const Row rows[] = {
        {"built for a package", true, QString(), true},
        {"lying in /usr/bin", false, QStringLiteral("/usr/bin"), true},
        {"lying in /usr/local/bin", false, QStringLiteral("/usr/local/bin"), true},
        {"a copy of the user's", false, QString(), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir userFolder;
        const QString programFolder = row.programFolder.isEmpty() ? userFolder.path() : row.programFolder;
        const QString leftOver = QDir(userFolder.path()).filePath(QStringLiteral("version"));
        // The file is written just for rows whose program folder is the temporary one, so the test
        // does not write into a real system folder.
        if (row.programFolder.isEmpty())
            writeFile(leftOver, "a file the user keeps there");
        WindowRig rig({}, WindowRig::DefaultState(), QString(), [&](app::Services& services) {
            services.settings.packaged = row.packagedBuild;
            services.programFolder = programFolder;
        });
        rig.Attach();
        app::TMain& m = *rig.main;

        EXPECT_EQ(m.Packaged(), row.packaged);
        EXPECT_EQ(m.TimerHTTPGetVersion->isActive(), !row.packaged) << "the version check runs";
        if (row.programFolder.isEmpty()) {
            // An ordinary copy clears a file of this name from its folder at the start, while a
            // packaged one must leave it there.
            EXPECT_EQ(QFile::exists(leftOver), row.packaged) << "a file named version in the program folder";
        }
        // Asks for enabled buttons explicitly, to show that a packaged program keeps them disabled
        // even then.
        m.SetUpdateButtonsEnabled(true);
        EXPECT_EQ(m.PanelAppRunUpdate->isEnabled(), !row.packaged);
        EXPECT_EQ(m.PanelAppRunUpdate2->isEnabled(), !row.packaged);
        // Calls the handler directly, past the disabled button, so the handler has to refuse by
        // itself: a packaged program does not even ask the question.
        m.PanelAppRunUpdateClick();
        EXPECT_EQ(rig.ui.yesNoTexts.size(), row.packaged ? 0 : 1) << "the update question";

        const QString expected = row.packaged ? home.Documents() : programFolder;
        EXPECT_EQ(dialogFolders(rig), QStringList({expected, expected, expected}));
    }
}

// The temporary home has no Documents folder here, and the dialogs then fall back to the home
// folder itself.
TEST(Packaged, DialogsOpenInTheHomeFolderWithoutADocumentsFolder)
{
    TemporaryHome home;
    WindowRig rig({}, WindowRig::DefaultState(), QString(),
                  [](app::Services& services) { services.settings.packaged = true; });
    rig.Attach();
    EXPECT_EQ(dialogFolders(rig), QStringList({home.home.path(), home.home.path(), home.home.path()}));
}

TEST(Packaged, UpdateStartLeavesTheProgramFolderAlone)
{
    QTemporaryDir markers;
    const auto packaged = [](app::Services& services) { services.settings.packaged = true; };
    WindowRig rig({QStringLiteral("UPDATE")}, WindowRig::DefaultState(), markers.path(), packaged);
    // What a self-update would have left: a download and the program file.
    const QString download = rig.folder.filePath(QStringLiteral("version"));
    const QString program = rig.folder.filePath(QStringLiteral("KD718.exe"));
    writeFile(download, "a download that is no signed program");
    writeFile(program, "the installed program");
    // The folder exists only once the rig is built, so the files are put there afterwards and a
    // second start with the same argument meets them.
    rig.Restart({QStringLiteral("UPDATE")});
    // The update start still ends the program when packaged; what it must not do is replace or
    // remove files on the way.
    EXPECT_TRUE(rig.main->TerminateRequested());
    EXPECT_TRUE(QFile::exists(download)) << "nothing is removed";
    QFile file(program);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The content is compared because a replaced program file would still exist under the same
    // name.
    EXPECT_EQ(file.readAll(), QByteArray("the installed program"));
}

TEST(Packaged, SystemProgramFolders)
{
    // The trailing slash and the ".." rows show that a path is normalised before it is compared.
    // The match is on the whole folder: lying somewhere below /usr is not enough, as /usr/lib
    // shows, and neither is a last part named bin, as in a home folder.
    const struct {
        const char* folder;
        bool system;
    } rows[] = {
        {"/usr/bin", true},
        {"/usr/bin/", true},
        {"/usr/local/bin", true},
        {"/bin", true},
        {"/usr/sbin", true},
        {"/usr/bin/../bin", true},
        {"/usr", false},
        {"/usr/lib", false},
        {"/usr/src/kd718/build", false},
        {"/home/someone/bin", false},
        {"/tmp", false},
        {"", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.folder);
        EXPECT_EQ(os::IsSystemProgramFolder(QString::fromLatin1(row.folder)), row.system);
    }
}

} // namespace
