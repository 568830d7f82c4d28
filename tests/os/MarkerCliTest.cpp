// SPDX-License-Identifier: GPL-3.0-or-later
// kd718's single-instance marker as real processes: the folder it uses
// without a session runtime folder.
#include "core/Instance.h"
#include "support/CliProcess.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

using core::MarkerName;

namespace {

// kd718 without a session runtime folder, as real processes: the marker
// folder under the temporary folder is used only when it is the user's own;
// anything another user could have planted there (a symbolic link, a folder
// of theirs, a folder open to others) stops the program with status 4 and
// the reason, rather than letting it run unguarded. A folder that it made
// itself guards a second start (status 5).
TEST(InstanceMarker, CommandLineWithoutRuntimeFolderUsesOnlyItsOwnFolder)
{
    const QString cli = qEnvironmentVariable("KD718_CLI");
    const QString helper = qEnvironmentVariable("MARKER_RACE");
    ASSERT_FALSE(cli.isEmpty());
    ASSERT_FALSE(helper.isEmpty());
    struct Row {
        const char* what;
        std::function<void(const QString& folder, const QString& base)> plant;
        int status;
        const char* mentions;
    };
    const auto mode = [](const QString& path, mode_t m) { ::chmod(QFile::encodeName(path).constData(), m); };
    const Row rows[] = {
        {"nothing there: made", [](const QString&, const QString&) {}, 0, ""},
        {"a symbolic link to a private folder",
         [&](const QString& folder, const QString& base) {
             QDir().mkdir(base + QStringLiteral("/elsewhere"));
             mode(base + QStringLiteral("/elsewhere"), 0700);
             QFile::link(base + QStringLiteral("/elsewhere"), folder);
         },
         4, "a symbolic link, not a folder of this user"},
        {"a folder of another user",
         [&](const QString& folder, const QString&) {
             QDir().mkdir(folder);
             mode(folder, 0700);
             ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 12345, 12345), 0);
         },
         4, "the folder belongs to another user"},
        {"a folder open to all",
         [&](const QString& folder, const QString&) {
             QDir().mkdir(folder);
             mode(folder, 01777);
         },
         4, "other users may write to the folder"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (::geteuid() != 0 && QByteArray(row.mentions).contains("another user"))
            continue; // only root can give a folder to another user
        QTemporaryDir base;
        const QString folder = base.path() + QStringLiteral("/kd718-") + QString::number(::getuid());
        row.plant(folder, base.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        env.insert(QStringLiteral("TMPDIR"), base.path());
        env.insert(QStringLiteral("KD718_SIMULATOR"), base.path() + QStringLiteral("/state.json"));
        const auto run = [&](int expectedStatus, const char* mentions) {
            QProcess kd718;
            kd718.setProcessEnvironment(env);
            testing_support::StartCli(kd718, {QStringLiteral("list")});
            const testing_support::ProcessOutcome o = testing_support::FinishProcess(kd718, {QStringLiteral("list")});
            EXPECT_EQ(o.status, expectedStatus) << o.err.toStdString();
            EXPECT_TRUE(o.err.contains(mentions)) << o.err.toStdString();
        };
        run(row.status, row.mentions);
        if (row.status != 0) {
            EXPECT_FALSE(QFile::exists(base.path() + QStringLiteral("/elsewhere/") + MarkerName));
            continue;
        }
        struct stat st;
        ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        // While a program holds the marker there, a second start is turned away.
        QProcess holder;
        holder.setProcessEnvironment(env);
        holder.start(helper, {QStringLiteral("hold"), QString(), MarkerName});
        ASSERT_TRUE(holder.waitForReadyRead(20000));
        ASSERT_EQ(holder.readAllStandardOutput().trimmed(), "took");
        run(5, "another KD718 program is running");
        holder.kill();
        holder.waitForFinished(10000);
    }
}

} // namespace
