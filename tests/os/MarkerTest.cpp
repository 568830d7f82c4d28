// SPDX-License-Identifier: GPL-3.0-or-later
// The single-instance marker: taken atomically by exactly one of several
// programs started at the same moment (real processes), free as soon as its
// holder is gone, and the folders it falls back to.
#include "core/Instance.h"
#include "os/InstanceMarker.h"
#include "os/UnusableMarkerFolders.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using core::MarkerName;

namespace {

TEST(InstanceMarker, ExactlyOneOfSimultaneousStartsTakesIt)
{
    const QString helper = qEnvironmentVariable("MARKER_RACE");
    ASSERT_FALSE(helper.isEmpty());
    for (int round = 0; round < 3; ++round) {
        QTemporaryDir folder;
        const QString startAt = QString::number(QDateTime::currentMSecsSinceEpoch() + 700);
        std::vector<std::unique_ptr<QProcess>> runs;
        for (int i = 0; i < 8; ++i) {
            runs.push_back(std::make_unique<QProcess>());
            runs.back()->start(helper, {QStringLiteral("race"), folder.path(), MarkerName, startAt});
        }
        int took = 0, refused = 0;
        for (auto& p : runs) {
            while (!p->canReadLine() && p->waitForReadyRead(20000)) { }
            const QByteArray out = p->readLine().trimmed();
            took += out == "took";
            refused += out == "refused";
        }
        for (auto& p : runs)
            p->closeWriteChannel();
        for (auto& p : runs)
            ASSERT_TRUE(p->waitForFinished(20000));
        EXPECT_EQ(took, 1);
        EXPECT_EQ(refused, 7);
    }
}

// A marker is released and taken again over and over by several processes:
// never do two of them hold it at once, also when one takes the file just as
// its holder removes it.
TEST(InstanceMarker, NeverHeldTwiceWhileTakenAndReleasedOverAndOver)
{
    const QString helper = qEnvironmentVariable("MARKER_RACE");
    ASSERT_FALSE(helper.isEmpty());
    QTemporaryDir folder;
    const QString until = QString::number(QDateTime::currentMSecsSinceEpoch() + 2000);
    std::vector<std::unique_ptr<QProcess>> runs;
    for (int i = 0; i < 4; ++i) {
        runs.push_back(std::make_unique<QProcess>());
        runs.back()->start(helper, {QStringLiteral("churn"), folder.path(), MarkerName, until});
    }
    int entries = 0;
    for (auto& p : runs) {
        ASSERT_TRUE(p->waitForFinished(30000));
        const QList<QByteArray> words = p->readAllStandardOutput().trimmed().split(' ');
        ASSERT_EQ(words.size(), 4);
        entries += words[1].toInt();
        EXPECT_EQ(words[3].toInt(), 0) << "overlaps";
    }
    EXPECT_GT(entries, 4);
}

// Folders that cannot hold the marker: the marker goes to the next folder;
// with no further folder it fails and says where and why.
TEST(InstanceMarker, UnusableFolderFallsBackToTheNext)
{
    for (const testing_support::UnusableMarkerFolder& row : testing_support::UnusableMarkerFolders()) {
        SCOPED_TRACE(row.what);
        if (row.skippedForRoot && ::geteuid() == 0)
            continue;
        QTemporaryDir base, next;
        const QString bad = row.make(base.path());

        os::InstanceMarker marker(MarkerName, QStringList {bad, next.path()});
        EXPECT_EQ(marker.TryAdd(), os::InstanceMarker::Result::Taken);
        EXPECT_EQ(marker.Path(), next.path() + QLatin1Char('/') + MarkerName);

        os::InstanceMarker alone(MarkerName, bad);
        EXPECT_EQ(alone.TryAdd(), os::InstanceMarker::Result::Failed);
        EXPECT_TRUE(alone.Failure().startsWith(bad + QStringLiteral(": "))) << qPrintable(alone.Failure());
        EXPECT_TRUE(alone.Failure().endsWith(QLatin1String(row.reason))) << qPrintable(alone.Failure());
        ::chmod(QFile::encodeName(bad).constData(), 0700);
    }
}

TEST(InstanceMarker, HeldInTheFirstFolderIsNotTakenInTheNext)
{
    QTemporaryDir first, next;
    os::InstanceMarker holder(MarkerName, first.path());
    ASSERT_EQ(holder.TryAdd(), os::InstanceMarker::Result::Taken);
    os::InstanceMarker other(MarkerName, QStringList {first.path(), next.path()});
    EXPECT_EQ(other.TryAdd(), os::InstanceMarker::Result::Busy);
    EXPECT_TRUE(QDir(next.path()).isEmpty());
    holder.Remove();
    EXPECT_FALSE(QFile::exists(holder.Path()));
    EXPECT_EQ(other.TryAdd(), os::InstanceMarker::Result::Taken);
}

// Where the marker lives without a folder given: the session's runtime
// folder, else a private folder of the user under the temporary folder,
// made when missing. A temporary folder that is not the user's own is a
// failure, not a reason to look further (~/.cache is not used).
TEST(InstanceMarker, DefaultFolders)
{
    QTemporaryDir runtime, tmp, home;
    const QString uid = QString::number(::getuid());
    const QString tmpFolder = tmp.path() + QStringLiteral("/kd718-") + uid;
    const QString cacheFolder = home.path() + QStringLiteral("/.cache/kd718");
    struct Row {
        const char* what;
        bool runtimeSet;
        mode_t runtimeMode;
        mode_t tmpFolderMode; // 0: missing
        QString expected;
        const char* failure; // the end of the reason, when the marker fails
    };
    const Row rows[] = {
        {"runtime folder", true, 0700, 0, runtime.path(), nullptr},
        {"no runtime folder", false, 0700, 0, tmpFolder, nullptr},
        {"runtime folder others may write", true, 0777, 0, tmpFolder, nullptr},
        {"no runtime folder, temporary one others may write", false, 0700, 0777, tmpFolder,
         "other users may write to the folder"},
        {"no runtime folder, temporary one others may read", false, 0700, 0755, tmpFolder, "its mode must be 700)"},
    };
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR"), savedTmp = qgetenv("TMPDIR"),
                     savedHome = qgetenv("HOME");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QDir(tmpFolder).removeRecursively();
        ::chmod(QFile::encodeName(runtime.path()).constData(), row.runtimeMode);
        if (row.tmpFolderMode) {
            QDir().mkdir(tmpFolder);
            ::chmod(QFile::encodeName(tmpFolder).constData(), row.tmpFolderMode);
        }
        if (row.runtimeSet)
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        else
            qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", QFile::encodeName(tmp.path()));
        qputenv("HOME", QFile::encodeName(home.path()));

        os::InstanceMarker marker(MarkerName);
        if (row.failure) {
            EXPECT_EQ(marker.TryAdd(), os::InstanceMarker::Result::Failed);
            EXPECT_TRUE(marker.Failure().startsWith(row.expected + QStringLiteral(": ")))
                << qPrintable(marker.Failure());
            EXPECT_TRUE(marker.Failure().endsWith(QLatin1String(row.failure))) << qPrintable(marker.Failure());
            EXPECT_FALSE(QFile::exists(cacheFolder)) << "no further folder";
            continue;
        }
        EXPECT_EQ(marker.TryAdd(), os::InstanceMarker::Result::Taken) << qPrintable(marker.Failure());
        EXPECT_EQ(marker.Path(), row.expected + QLatin1Char('/') + MarkerName);
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(row.expected).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0077, 0u) << "a folder made here is private";
    }
    ::chmod(QFile::encodeName(runtime.path()).constData(), 0700);
    for (const auto& [name, value] :
         {std::pair {"XDG_RUNTIME_DIR", savedRuntime}, {"TMPDIR", savedTmp}, {"HOME", savedHome}}) {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
}

} // namespace
