// SPDX-License-Identifier: GPL-3.0-or-later
// The bench window on virtual KD718s: its rows as devices come and go, and
// its actions on real device workers.
#include "schedule/ScheduleFormat.h"
#include "sim/SimController.h"
#include "sim/VirtualKD718.h"
#include "station/StationWindow.h"
#include "support/CoreSupport.h"
#include "device/Identification.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTableView>
#include <QTemporaryDir>

#include <deque>
#include <memory>

namespace {

using station::Action;
using station::BenchModel;
using testing_support::WaitUntil;

class ScriptedStationUi : public station::StationUi {
public:
    std::optional<QString> OpenFile(QWidget*, const QString&, const QString&, const QString&) override
    {
        return openAnswer;
    }
    std::optional<QString> ChooseFolder(QWidget*, const QString&, const QString&) override { return folderAnswer; }
    void ShowMessage(QWidget*, const QString& text) override { messages << text; }
    bool AskYesNo(QWidget*, const QString& text, const QString&, bool) override
    {
        questions << text;
        return answer;
    }
    std::optional<QString> openAnswer;
    std::optional<QString> folderAnswer;
    QStringList messages;
    QStringList questions;
    bool answer = true;
};

sim::VirtualKD718::State device(uint32_t id, const QString& port)
{
    sim::VirtualKD718::State s;
    s.vendor = testing_support::TestVendor();
    s.id = id;
    s.port = port;
    s.switchMs = 20;
    s.clockRunning = false;
    s.flash.fill(0xFF);
    s.schedule.fill(0xFF);
    return s;
}

// A bench on virtual devices named a, b, c ... as the program builds it.
class Rig {
public:
    explicit Rig(const std::vector<sim::VirtualKD718::State>& states)
    {
        std::vector<sim::VirtualKD718*> pointers;
        QStringList names;
        for (const auto& s : states) {
            models.push_back(std::make_unique<sim::VirtualKD718>(s));
            pointers.push_back(models.back().get());
            names << QString(QChar(char16_t(u'a' + names.size())));
        }
        hid = std::make_unique<sim::SimController>(pointers, names);
        hub = std::make_unique<core::DeviceHub>(*hid, testing_support::TestVendor(), core::Acceptance::All);
        bench = std::make_unique<station::Bench>(*hub, &clock);
        window = std::make_unique<station::StationWindow>(*bench, ui);
        hub->Attach();
        hid->Start();
        EXPECT_TRUE(WaitUntil([&] { return model().rowCount() == int(states.size()) && !hub->Busy(); }));
    }
    ~Rig()
    {
        window.reset();
        hub->Detach();
        hub->StopAll();
        hub->JoinAll();
        bench.reset();
        hub.reset();
    }
    BenchModel& model() { return bench->model(); }
    QString text(int row, int column) { return model().index(row, column).data().toString(); }
    const station::BenchRow& row(int index) { return model().Row(index); }
    // Rows come in the order the devices identified: found by identifier.
    int at(uint32_t id)
    {
        for (int i = 0; i < model().rowCount(); ++i)
            if (row(i).id == id)
                return i;
        ADD_FAILURE() << "no row of " << id;
        return 0;
    }
    bool idle() { return bench->Working() == 0 && !hub->Busy(); }

    std::vector<std::unique_ptr<sim::VirtualKD718>> models;
    std::unique_ptr<sim::SimController> hid;
    std::unique_ptr<core::DeviceHub> hub;
    testing_support::FixedClock clock;
    ScriptedStationUi ui;
    std::unique_ptr<station::Bench> bench;
    std::unique_ptr<station::StationWindow> window;
};

// An image of three pages that is no text.
QString imageFile(const QTemporaryDir& dir, QByteArray& bytes)
{
    bytes.clear();
    for (int i = 0; i < 300; ++i)
        bytes.append(char((i * 7 + 1) & 0xFF));
    const QString path = dir.filePath(QStringLiteral("fw.cbin"));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

TEST(StationBench, RowsFollowTheDevicesAsTheyComeAndGo)
{
    auto mute = device(309, QStringLiteral("1-1.9"));
    mute.failAfterSends = 1; // answers its type, not its version
    Rig rig({device(301, QStringLiteral("1-1.1")), device(302, QString()), mute});
    EXPECT_EQ(rig.text(rig.at(301), BenchModel::Port), QStringLiteral("1-1.1"));
    EXPECT_EQ(rig.text(rig.at(301), BenchModel::Identifier), QStringLiteral("301"));
    EXPECT_EQ(rig.text(rig.at(301), BenchModel::Personality), QStringLiteral("приложение"));
    EXPECT_EQ(rig.text(rig.at(301), BenchModel::Version), QStringLiteral("261"));
    EXPECT_EQ(rig.text(rig.at(301), BenchModel::State), QStringLiteral("готово к работе"));
    EXPECT_EQ(rig.text(rig.at(302), BenchModel::Port), QStringLiteral("—")); // no port known
    // Seen but not identified: on the bench all the same, red, with the reason.
    EXPECT_EQ(rig.text(1, BenchModel::Port), QStringLiteral("1-1.9"));
    EXPECT_EQ(rig.text(1, BenchModel::State), QStringLiteral("не опознано"));
    EXPECT_TRUE(rig.text(1, BenchModel::Outcome).startsWith(QStringLiteral("не опознано: чтение версии ПО: ")))
        << rig.text(1, BenchModel::Outcome).toStdString();

    // Gone: kept greyed; back: the same row again, not a second one.
    rig.hid->Unplug();
    ASSERT_TRUE(WaitUntil([&] { return !rig.row(rig.at(301)).present; }));
    EXPECT_EQ(rig.text(rig.at(301), BenchModel::State), QStringLiteral("отключено"));
    EXPECT_EQ(rig.model().index(rig.at(301), 0).data(Qt::BackgroundRole).value<QColor>(), station::RowAway);
    rig.hid->Plug();
    ASSERT_TRUE(WaitUntil([&] { return rig.row(rig.at(301)).present && rig.idle(); }));
    EXPECT_EQ(rig.model().rowCount(), 3);

    // Clearing takes only the rows of devices that are away (and the one
    // that never identified).
    rig.hid->Unplug();
    ASSERT_TRUE(WaitUntil([&] { return !rig.row(rig.at(301)).present; }));
    rig.model().ClearAway();
    ASSERT_EQ(rig.model().rowCount(), 1);
    EXPECT_EQ(rig.text(0, BenchModel::Identifier), QStringLiteral("302"));
}

TEST(StationBench, ProgramsEveryDeviceAtOnceAndWordsAFailureFromItsData)
{
    auto failing = device(303, QStringLiteral("1-1.3"));
    failing.failAfterSends = 260; // stops answering while the first pages are written
    auto pulled = device(304, QStringLiteral("1-1.4"));
    pulled.removeAfterSends = 100; // unplugged while its pages are erased
    Rig rig({device(301, QStringLiteral("1-1.1")), device(302, QStringLiteral("1-1.2")), failing, pulled});
    QTemporaryDir dir;
    QByteArray bytes;
    ASSERT_TRUE(rig.window->LoadImage(imageFile(dir, bytes)));

    rig.window->Act(Action::Program); // nothing selected: every row
    EXPECT_EQ(rig.bench->Working(), 4);
    EXPECT_EQ(rig.row(rig.at(301)).state, station::RowState::Busy);
    EXPECT_EQ(rig.model().index(rig.at(301), BenchModel::State).data(Qt::BackgroundRole).value<QColor>(), station::RowBusy);
    ASSERT_TRUE(WaitUntil([&] { return rig.idle(); }, 30000));

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const station::BenchRow& row = rig.row(rig.at(301 + uint32_t(i)));
        EXPECT_EQ(row.state, station::RowState::Done);
        EXPECT_EQ(row.outcome, QStringLiteral("запрограммировано, версия ПО 261"));
        EXPECT_EQ(row.mode, device::Mode::Application);
        EXPECT_TRUE(row.present); // the row followed the device across both restarts
        const auto lock = rig.models[size_t(i)]->Lock();
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(rig.models[size_t(i)]->state().flash.data()), bytes.size()),
                  bytes);
    }
    EXPECT_EQ(rig.model().rowCount(), 4);
    const station::BenchRow& gone = rig.row(rig.at(304));
    EXPECT_EQ(gone.state, station::RowState::Failed);
    EXPECT_FALSE(gone.present);
    EXPECT_TRUE(gone.outcome.startsWith(QStringLiteral("стирание, стр. "))) << gone.outcome.toStdString();
    EXPECT_TRUE(gone.outcome.contains(QStringLiteral("устройство отключено"))) << gone.outcome.toStdString();
    EXPECT_EQ(rig.text(rig.at(304), BenchModel::State), QStringLiteral("отключено (ошибка)"));
    EXPECT_EQ(rig.model().index(rig.at(304), 0).data(Qt::BackgroundRole).value<QColor>(), station::RowFailure);
    const int failed = rig.at(303);
    const QString outcome = rig.row(failed).outcome;
    EXPECT_EQ(rig.row(failed).state, station::RowState::Failed);
    EXPECT_EQ(rig.model().index(failed, 0).data(Qt::BackgroundRole).value<QColor>(), station::RowFailure);
    EXPECT_TRUE(outcome.contains(QRegularExpression(QStringLiteral("^(запись |проверка )?стр\\. \\d+(, слово \\d+)?: устройство "))))
        << outcome.toStdString();
}

TEST(StationBench, ActsOnTheSelectedRowsAndRefusesWhatADeviceCannotDo)
{
    auto boot = device(304, QStringLiteral("1-1.4"));
    boot.boot = true;
    // Two devices that report one identifier with no port to tell them apart.
    Rig rig({device(301, QStringLiteral("1-1.1")), boot, device(305, QString()), device(305, QString())});

    // No image: the window's box, and nothing starts.
    rig.window->Act(Action::Program);
    EXPECT_EQ(rig.ui.messages, QStringList{QStringLiteral("Файл не загружен!")});
    EXPECT_EQ(rig.bench->Working(), 0);

    // The clock of the selected row only, set to the host's time.
    rig.window->Table()->selectRow(rig.at(301));
    ASSERT_EQ(rig.window->Targets().size(), 1u);
    rig.window->Act(Action::SetClock);
    ASSERT_TRUE(WaitUntil([&] { return rig.idle(); }));
    EXPECT_EQ(rig.row(rig.at(301)).outcome, QStringLiteral("время установлено: 09:07:45 05.03.2024"));
    {
        const auto lock = rig.models[0]->Lock();
        EXPECT_EQ(rig.models[0]->ClockNow(), sim::VirtualKD718::ClockFrom(rig.clock.now));
    }
    EXPECT_EQ(rig.row(rig.at(304)).state, station::RowState::Idle);

    // Read back against a host clock 125 s ahead of the one it was set to.
    rig.clock.now = rig.clock.now.addSecs(125);
    rig.window->Act(Action::ReadClock);
    ASSERT_TRUE(WaitUntil([&] { return rig.idle(); }));
    EXPECT_EQ(rig.text(rig.at(301), BenchModel::Clock), QStringLiteral("−125 с"));
    EXPECT_TRUE(rig.row(rig.at(301)).outcome.endsWith(QStringLiteral(", от времени ПК −125 с")))
        << rig.row(rig.at(301)).outcome.toStdString();
    EXPECT_EQ(rig.text(rig.at(304), BenchModel::Clock), QStringLiteral("—")); // never read

    rig.window->Table()->clearSelection();
    rig.window->Act(Action::SetClock);
    ASSERT_TRUE(WaitUntil([&] { return rig.idle(); }));
    EXPECT_EQ(rig.row(rig.at(304)).outcome, QStringLiteral("не выполнено: нужен режим «приложение»"));
    for (int i = 0; i < rig.model().rowCount(); ++i) {
        if (rig.row(i).id != 305u)
            continue;
        EXPECT_EQ(rig.row(i).state, station::RowState::Failed);
        EXPECT_TRUE(rig.row(i).outcome.startsWith(QStringLiteral("не выполнено: тот же идентификатор"))) << i;
    }

    rig.window->Table()->selectRow(rig.at(301));
    rig.window->Act(Action::ToApplication);
    EXPECT_EQ(rig.row(rig.at(301)).outcome, QStringLiteral("приложение уже работает"));
}

TEST(StationBench, TwinsOnTwoPortsAreEachServedOnTheirOwnRow)
{
    Rig rig({device(306, QStringLiteral("1-1.1")), device(306, QStringLiteral("1-1.2"))});
    rig.window->Act(Action::ToBootloader);
    ASSERT_TRUE(WaitUntil([&] { return rig.idle(); }, 10000));
    ASSERT_EQ(rig.model().rowCount(), 2);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rig.row(i).outcome, QStringLiteral("загрузчик запущен"));
        EXPECT_EQ(rig.row(i).port, QStringLiteral("1-1.%1").arg(i + 1)); // each followed on its own port
        EXPECT_TRUE(rig.row(i).present);
        const auto lock = rig.models[size_t(i)]->Lock();
        EXPECT_TRUE(rig.models[size_t(i)]->state().boot);
    }
}

TEST(StationBench, WritesComparesAndReadsTheSchedulesOfEveryDevice)
{
    Rig rig({device(301, QStringLiteral("1-1.1")), device(302, QStringLiteral("1-1.2"))});
    QTemporaryDir dir;
    const auto sample = sim::VirtualKD718::SampleSchedule();
    const QStringList lines = schedule::FormatScheduleTable(sample.data());
    const QString file = dir.filePath(QStringLiteral("site.shd"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write((lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toLatin1());
    }
    rig.window->Act(Action::WriteSchedule); // none chosen yet
    EXPECT_EQ(rig.ui.messages, QStringList{QStringLiteral("Файл расписания не выбран!")});
    ASSERT_TRUE(rig.window->LoadSchedule(file));

    rig.window->Act(Action::WriteSchedule);
    ASSERT_TRUE(WaitUntil([&] { return rig.idle(); }));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(rig.row(i).outcome, QStringLiteral("расписание записано"));
        const auto lock = rig.models[size_t(i)]->Lock();
        EXPECT_EQ(rig.models[size_t(i)]->state().schedule, sample);
    }

    // One device changed at its third entry: only its row differs.
    {
        const auto lock = rig.models[1]->Lock();
        rig.models[1]->state().schedule[2 * 8] ^= 0x01;
    }
    rig.window->Act(Action::CompareSchedule);
    ASSERT_TRUE(WaitUntil([&] { return rig.idle(); }));
    EXPECT_EQ(rig.row(rig.at(301)).outcome, QStringLiteral("расписание совпадает с файлом site.shd"));
    EXPECT_EQ(rig.row(rig.at(302)).outcome,
              QStringLiteral("расписание отличается от файла site.shd: записей 1, первая — запись 3"));
    EXPECT_EQ(rig.row(rig.at(302)).state, station::RowState::Failed);

    // Read into a folder as <identifier>.shd; a folder that cannot hold
    // them fails each row with the window's message.
    rig.ui.folderAnswer = dir.path();
    rig.window->Act(Action::ReadSchedule);
    ASSERT_TRUE(WaitUntil([&] { return rig.idle(); }));
    for (const char* name : {"301.shd", "302.shd"}) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name;
        EXPECT_EQ(QString::fromLatin1(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts).size(),
                  lines.size());
    }
    EXPECT_EQ(rig.row(rig.at(301)).outcome, QStringLiteral("расписание сохранено: ") + dir.filePath(QStringLiteral("301.shd")));
    rig.ui.folderAnswer = dir.filePath(QStringLiteral("missing"));
    rig.window->Act(Action::ReadSchedule);
    ASSERT_TRUE(WaitUntil([&] { return rig.idle(); }));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(rig.row(i).state, station::RowState::Failed);
        EXPECT_FALSE(rig.row(i).outcome.isEmpty());
    }
}

TEST(StationBench, ClosingWhileDevicesWorkAsksOnceAndStopsBetweenTransactions)
{
    auto slow = [](uint32_t id, const QString& port) {
        auto s = device(id, port);
        s.latencyMs = 1;
        return s;
    };
    Rig rig({slow(301, QStringLiteral("1-1.1")), slow(302, QStringLiteral("1-1.2"))});
    QTemporaryDir dir;
    QByteArray bytes;
    ASSERT_TRUE(rig.window->LoadImage(imageFile(dir, bytes)));
    rig.window->show();

    rig.ui.answer = false; // "no": the work goes on
    rig.window->Act(Action::Program);
    ASSERT_TRUE(WaitUntil([&] { return rig.row(0).progress > 5 && rig.row(1).progress > 5; }, 20000));
    rig.window->close();
    EXPECT_TRUE(rig.window->isVisible());
    EXPECT_EQ(rig.bench->Working(), 2);

    rig.ui.answer = true;
    rig.window->close();
    rig.window->close(); // while they stop: not asked again
    EXPECT_EQ(rig.ui.questions.size(), 2);
    ASSERT_TRUE(WaitUntil([&] { return rig.idle(); }, 20000));
    EXPECT_FALSE(rig.window->isVisible()); // closed once the last one stopped
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rig.row(i).state, station::RowState::Failed);
        EXPECT_TRUE(rig.row(i).outcome.contains(QStringLiteral("остановлено при закрытии программы")))
            << rig.row(i).outcome.toStdString();
        // Every request the device took was answered: no transfer was cut.
        const auto lock = rig.models[size_t(i)]->Lock();
        EXPECT_EQ(rig.models[size_t(i)]->sends.load(), rig.models[size_t(i)]->fetches);
    }
}

} // namespace
