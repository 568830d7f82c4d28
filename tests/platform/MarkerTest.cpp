// The single-instance marker: taken atomically by exactly one of several
// programs started at the same moment (real processes), and the window's
// start-up around it: the duplicate message, the second look after one
// second, the removal on close.
#include "support/Support.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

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
            runs.back()->start(helper, {folder.path(), app::MarkerName, startAt});
        }
        int took = 0, refused = 0;
        for (auto& p : runs) {
            ASSERT_TRUE(p->waitForFinished(20000));
            const QByteArray out = p->readAllStandardOutput().trimmed();
            took += out == "took";
            refused += out == "refused";
        }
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

TEST(SingleInstance, MarkerLeftByAKilledInstanceRefusesEveryStart)
{
    QTemporaryDir markers;
    QFile stale(markers.path() + QLatin1Char('/') + app::MarkerName);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    for (int i = 0; i < 2; ++i) {
        WindowRig start({}, WindowRig::DefaultState(), markers.path());
        EXPECT_EQ(start.ui.messages, QStringList{Duplicate});
    }
    EXPECT_TRUE(stale.exists());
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
