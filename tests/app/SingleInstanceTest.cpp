// SPDX-License-Identifier: GPL-3.0-or-later
// The window's start-up around the single-instance marker: the duplicate
// message, the second look after one second, a folder that cannot hold the
// marker, the removal on close.
#include "os/InstanceMarker.h"
#include "os/UnusableMarkerFolders.h"
#include "support/Support.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <gtest/gtest.h>

#include <unistd.h>

using testing_support::WindowRig;

namespace {

const QString Duplicate
    = QStringLiteral("Программа уже запущена или завершена некорректно!\n"
                     "Если программа не запущена - завершите сеанс пользователя и повторите снова.");

TEST(SingleInstance, SecondStartShowsTheMessageAndEndsWhileTheFirstRuns)
{
    QTemporaryDir markers;
    WindowRig first({}, WindowRig::DefaultState(), markers.path());
    ASSERT_TRUE(first.main->InstanceHeld());
    const QString markerPath = first.main->marker().Path();
    const QByteArray markerContent = [&] {
        QFile f(markerPath);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();

    WindowRig second({}, WindowRig::DefaultState(), markers.path());
    EXPECT_EQ(second.ui.messages, QStringList {Duplicate});
    EXPECT_EQ(second.wait.waits, std::vector<uint32_t> {1000}) << "one second, then a second look";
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
    auto first = std::make_unique<WindowRig>(QStringList {}, WindowRig::DefaultState(), markers.path());
    // The new instance finds the marker; during its one-second wait the first
    // instance closes.
    // instance closes: a queued call that runs inside the second's wait.
    WindowRig* closing = first.get();
    QTimer::singleShot(0, [closing] { closing->main->close(); });
    WindowRig second({}, WindowRig::DefaultState(), markers.path());
    EXPECT_EQ(second.wait.waits, std::vector<uint32_t> {1000});
    EXPECT_TRUE(second.ui.messages.isEmpty());
    EXPECT_TRUE(second.main->InstanceHeld());
    EXPECT_FALSE(second.main->TerminateRequested());
    EXPECT_TRUE(second.main->TimerHTTPGetVersion->isActive());

    WindowRig third({}, WindowRig::DefaultState(), markers.path());
    EXPECT_EQ(third.ui.messages, QStringList {Duplicate});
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

// A folder that cannot hold the marker: a window start shows where and why
// and ends instead of claiming a running instance.
TEST(SingleInstance, UnusableMarkerFolderIsShownAndEndsTheStart)
{
    for (const testing_support::UnusableMarkerFolder& row : testing_support::UnusableMarkerFolders()) {
        SCOPED_TRACE(row.what);
        if (row.skippedForRoot && ::geteuid() == 0)
            continue;
        QTemporaryDir base;
        const QString bad = row.make(base.path());
        os::InstanceMarker alone(app::MarkerName, bad);
        ASSERT_EQ(alone.TryAdd(), os::InstanceMarker::Result::Failed);

        WindowRig start({}, WindowRig::DefaultState(), bad);
        EXPECT_EQ(start.ui.messages,
                  QStringList {QStringLiteral("Не удалось создать метку запущенной программы:\n") + alone.Failure()});
        EXPECT_TRUE(start.wait.waits.empty()) << "no second look: nobody holds it";
        EXPECT_TRUE(start.main->TerminateRequested());
        ::chmod(QFile::encodeName(bad).constData(), 0700);
    }
}

} // namespace
