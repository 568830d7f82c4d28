// SPDX-License-Identifier: GPL-3.0-or-later
// The single-instance marker: taken atomically by exactly one of several
// programs started at the same moment (real processes), free as soon as its
// holder is gone, the folders it falls back to, and the window's start-up
// around it: the duplicate message, the second look after one second, the
// removal on close.
#include "support/CliProcess.h"
#include "support/Support.h"
#include "os/InstanceMarker.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using testing_support::WindowRig;

namespace {

const QString Duplicate = QStringLiteral(
    "Программа уже запущена или завершена некорректно!\n"
    "Если программа не запущена - завершите сеанс пользователя и повторите снова.");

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
            runs.back()->start(helper, {QStringLiteral("race"), folder.path(), app::MarkerName, startAt});
        }
        int took = 0, refused = 0;
        for (auto& p : runs) {
            while (!p->canReadLine() && p->waitForReadyRead(20000)) {
            }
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

TEST(SingleInstance, SecondStartShowsTheMessageAndEndsWhileTheFirstRuns)
{
    QTemporaryDir markers;
    WindowRig first({}, WindowRig::DefaultState(), markers.path());
    ASSERT_TRUE(first.main->InstanceHeld());
    const QString markerPath = first.main->marker().Path();
    const QByteArray markerContent = [&] { QFile f(markerPath); f.open(QIODevice::ReadOnly); return f.readAll(); }();

    WindowRig second({}, WindowRig::DefaultState(), markers.path());
    EXPECT_EQ(second.ui.messages, QStringList{Duplicate});
    EXPECT_EQ(second.wait.waits, std::vector<uint32_t>{1000}) << "one second, then a second look";
    EXPECT_TRUE(second.main->TerminateRequested());
    EXPECT_FALSE(second.main->InstanceHeld());
    EXPECT_FALSE(second.main->TimerHTTPGetVersion->isActive());
    // Its device events are detached: an arrival reaches nothing.
    second.hid->Start();
    WindowRig::Pump();
    EXPECT_FALSE(second.main->DeviceReady());

    // The first is untouched, also after the second window is gone.
    second.main.reset();
    EXPECT_TRUE(first.main->InstanceHeld());
    QFile f(markerPath);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), markerContent);
}

TEST(SingleInstance, StartWhileTheFirstIsClosingTakesOver)
{
    QTemporaryDir markers;
    auto first = std::make_unique<WindowRig>(QStringList{}, WindowRig::DefaultState(), markers.path());
    // The new instance finds the marker; during its one-second wait the first
    // instance closes.
    // instance closes: a queued call that runs inside the second's wait.
    WindowRig* closing = first.get();
    QTimer::singleShot(0, [closing] { closing->main->close(); });
    WindowRig second({}, WindowRig::DefaultState(), markers.path());
    EXPECT_EQ(second.wait.waits, std::vector<uint32_t>{1000});
    EXPECT_TRUE(second.ui.messages.isEmpty());
    EXPECT_TRUE(second.main->InstanceHeld());
    EXPECT_FALSE(second.main->TerminateRequested());
    EXPECT_TRUE(second.main->TimerHTTPGetVersion->isActive());

    WindowRig third({}, WindowRig::DefaultState(), markers.path());
    EXPECT_EQ(third.ui.messages, QStringList{Duplicate});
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
        runs.back()->start(helper, {QStringLiteral("churn"), folder.path(), app::MarkerName, until});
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

// Another process holds the marker: while it lives, a start shows the
// duplicate message after its second look; once it is killed, the next start
// takes the marker at once.
TEST(SingleInstance, OnlyALiveHolderRefusesAStart)
{
    const QString helper = qEnvironmentVariable("MARKER_RACE");
    ASSERT_FALSE(helper.isEmpty());
    struct Row {
        const char* holder;
        bool killed;
        QStringList messages;
        std::vector<uint32_t> waits;
    };
    const Row rows[] = {
        {"alive", false, {Duplicate}, {1000}},
        {"killed (SIGKILL)", true, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.holder);
        QTemporaryDir markers;
        QProcess holder;
        holder.start(helper, {QStringLiteral("hold"), markers.path(), app::MarkerName});
        ASSERT_TRUE(holder.waitForReadyRead(20000));
        ASSERT_EQ(holder.readAllStandardOutput().trimmed(), "took");
        if (row.killed) {
            holder.kill();
            ASSERT_TRUE(holder.waitForFinished(10000));
        }
        {
            WindowRig start({}, WindowRig::DefaultState(), markers.path());
            EXPECT_EQ(start.ui.messages, row.messages);
            EXPECT_EQ(start.wait.waits, row.waits);
            EXPECT_EQ(start.main->InstanceHeld(), row.killed);
            EXPECT_EQ(start.main->TerminateRequested(), !row.killed);
        }
        holder.kill();
        holder.waitForFinished(10000);
    }
}

// Folders that cannot hold the marker: the marker goes to the next folder;
// with no further folder it fails and says where and why, and a window start
// shows that and ends instead of claiming a running instance.
TEST(InstanceMarker, UnusableFolderFallsBackToTheNext)
{
    struct Row {
        const char* what;
        std::function<QString(const QString& base)> make; // returns the folder
        const char* reason;
    };
    const auto inBase = [](const QString& base, const char* name) { return base + QLatin1Char('/') + QLatin1String(name); };
    const Row rows[] = {
        {"missing", [&](const QString& b) { return inBase(b, "gone"); }, "No such file or directory"},
        {"a file", [&](const QString& b) {
             QFile f(inBase(b, "file"));
             f.open(QIODevice::WriteOnly);
             return f.fileName();
         }, "not a folder"},
        {"writable by others", [&](const QString& b) {
             const QString d = inBase(b, "open");
             QDir().mkdir(d);
             ::chmod(QFile::encodeName(d).constData(), 0777);
             return d;
         }, "other users may write to the folder"},
        {"marker name is a folder", [&](const QString& b) {
             const QString d = inBase(b, "dir");
             QDir().mkpath(d + QLatin1Char('/') + app::MarkerName);
             return d;
         }, "Is a directory"},
        {"marker name is a link", [&](const QString& b) {
             const QString d = inBase(b, "link");
             QDir().mkdir(d);
             QFile::link(inBase(b, "elsewhere"), d + QLatin1Char('/') + app::MarkerName);
             return d;
         }, "Too many levels of symbolic links"},
        {"read-only (not for root)", [&](const QString& b) {
             const QString d = inBase(b, "readonly");
             QDir().mkdir(d);
             ::chmod(QFile::encodeName(d).constData(), 0500);
             return d;
         }, "Permission denied"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (::geteuid() == 0 && QByteArray(row.reason) == "Permission denied")
            continue;
        QTemporaryDir base, next;
        const QString bad = row.make(base.path());

        os::InstanceMarker marker(app::MarkerName, QStringList{bad, next.path()});
        EXPECT_EQ(marker.TryAdd(), os::InstanceMarker::Result::Taken);
        EXPECT_EQ(marker.Path(), next.path() + QLatin1Char('/') + app::MarkerName);

        os::InstanceMarker alone(app::MarkerName, bad);
        EXPECT_EQ(alone.TryAdd(), os::InstanceMarker::Result::Failed);
        EXPECT_TRUE(alone.Failure().startsWith(bad + QStringLiteral(": "))) << qPrintable(alone.Failure());
        EXPECT_TRUE(alone.Failure().endsWith(QLatin1String(row.reason))) << qPrintable(alone.Failure());

        WindowRig start({}, WindowRig::DefaultState(), bad);
        EXPECT_EQ(start.ui.messages,
                  QStringList{QStringLiteral("Не удалось создать метку запущенной программы:\n") + alone.Failure()});
        EXPECT_TRUE(start.wait.waits.empty()) << "no second look: nobody holds it";
        EXPECT_TRUE(start.main->TerminateRequested());
        ::chmod(QFile::encodeName(bad).constData(), 0700);
    }
}

TEST(InstanceMarker, HeldInTheFirstFolderIsNotTakenInTheNext)
{
    QTemporaryDir first, next;
    os::InstanceMarker holder(app::MarkerName, first.path());
    ASSERT_EQ(holder.TryAdd(), os::InstanceMarker::Result::Taken);
    os::InstanceMarker other(app::MarkerName, QStringList{first.path(), next.path()});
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
        {"no runtime folder, temporary one others may read", false, 0700, 0755, tmpFolder,
         "its mode must be 700)"},
    };
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR"), savedTmp = qgetenv("TMPDIR"), savedHome = qgetenv("HOME");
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

        os::InstanceMarker marker(app::MarkerName);
        if (row.failure) {
            EXPECT_EQ(marker.TryAdd(), os::InstanceMarker::Result::Failed);
            EXPECT_TRUE(marker.Failure().startsWith(row.expected + QStringLiteral(": "))) << qPrintable(marker.Failure());
            EXPECT_TRUE(marker.Failure().endsWith(QLatin1String(row.failure))) << qPrintable(marker.Failure());
            EXPECT_FALSE(QFile::exists(cacheFolder)) << "no further folder";
            continue;
        }
        EXPECT_EQ(marker.TryAdd(), os::InstanceMarker::Result::Taken) << qPrintable(marker.Failure());
        EXPECT_EQ(marker.Path(), row.expected + QLatin1Char('/') + app::MarkerName);
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(row.expected).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0077, 0u) << "a folder made here is private";
    }
    ::chmod(QFile::encodeName(runtime.path()).constData(), 0700);
    for (const auto& [name, value] : {std::pair{"XDG_RUNTIME_DIR", savedRuntime}, {"TMPDIR", savedTmp}, {"HOME", savedHome}}) {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
}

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
        {"a folder open to all", [&](const QString& folder, const QString&) {
             QDir().mkdir(folder);
             mode(folder, 01777);
         }, 4, "other users may write to the folder"},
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
            EXPECT_FALSE(QFile::exists(base.path() + QStringLiteral("/elsewhere/") + app::MarkerName));
            continue;
        }
        struct stat st;
        ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        // While a program holds the marker there, a second start is turned away.
        QProcess holder;
        holder.setProcessEnvironment(env);
        holder.start(helper, {QStringLiteral("hold"), QString(), app::MarkerName});
        ASSERT_TRUE(holder.waitForReadyRead(20000));
        ASSERT_EQ(holder.readAllStandardOutput().trimmed(), "took");
        run(5, "another KD718 program is running");
        holder.kill();
        holder.waitForFinished(10000);
    }
}

TEST(SingleInstance, ClosingTheWindowRemovesTheMarker)
{
    QTemporaryDir markers;
    WindowRig rig({}, WindowRig::DefaultState(), markers.path());
    const QString path = rig.main->marker().Path();
    ASSERT_TRUE(QFile::exists(path));
    rig.main->close();
    EXPECT_FALSE(QFile::exists(path));
    WindowRig next({}, WindowRig::DefaultState(), markers.path());
    EXPECT_TRUE(next.ui.messages.isEmpty());
    EXPECT_TRUE(next.main->InstanceHeld());
}

} // namespace
