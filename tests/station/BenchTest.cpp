// SPDX-License-Identifier: GPL-3.0-or-later
// The bench window on virtual KD718s: its rows as devices come and go, and
// its actions on real device workers.
#include "schedule/ScheduleFormat.h"
#include "sim/SimController.h"
#include "sim/VirtualKD718.h"
#include "station/StationWindow.h"
#include "bench/StationLog.h"
#include "support/CliProcess.h"
#include "support/CoreSupport.h"
#include "device/Identification.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTableView>
#include <QTableWidget>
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
    std::optional<QString> ChooseLogFile(QWidget*, const QString&, const QString&, const QString&) override
    {
        return logAnswer;
    }
    bool OpenFolder(const QString& folder) override
    {
        opened << folder;
        return true;
    }
    std::optional<QString> openAnswer;
    std::optional<QString> folderAnswer;
    std::optional<QString> logAnswer;
    QStringList opened; // folders shown in a file manager (none is started)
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
    explicit Rig(const std::vector<sim::VirtualKD718::State>& states, QStringList names = {})
    {
        std::vector<sim::VirtualKD718*> pointers;
        for (const auto& s : states) {
            models.push_back(std::make_unique<sim::VirtualKD718>(s));
            pointers.push_back(models.back().get());
            if (names.size() < qsizetype(models.size()))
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
    // A further device plugged in while the bench runs; its slot.
    size_t plug(const sim::VirtualKD718::State& state, const QString& name)
    {
        models.push_back(std::make_unique<sim::VirtualKD718>(state));
        return hid->AddDevice(models.back().get(), name);
    }
    bool programmed(size_t model, const QByteArray& bytes)
    {
        const auto lock = models[model]->Lock();
        return QByteArray(reinterpret_cast<const char*>(models[model]->state().flash.data()), bytes.size()) == bytes;
    }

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
    EXPECT_EQ(rig.model().index(rig.at(301), BenchModel::State).data(Qt::BackgroundRole).value<QColor>(),
              station::RowBusy);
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
    EXPECT_TRUE(outcome.contains(
        QRegularExpression(QStringLiteral("^(запись |проверка )?стр\\. \\d+(, слово \\d+)?: устройство "))))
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
    EXPECT_EQ(rig.ui.messages, QStringList {QStringLiteral("Файл не загружен!")});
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
    EXPECT_EQ(rig.ui.messages, QStringList {QStringLiteral("Файл расписания не выбран!")});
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
    EXPECT_EQ(rig.row(rig.at(301)).outcome,
              QStringLiteral("расписание сохранено: ") + dir.filePath(QStringLiteral("301.shd")));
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

QList<QByteArray> logLines(const QString& file)
{
    return testing_support::ReadFile(file).split('\n');
}

// Events run for a moment longer: an arrival that would be taken again is
// taken on the next turn of the loop.
void settle(Rig& rig)
{
    WaitUntil([] { return false; }, 200);
    EXPECT_TRUE(rig.idle());
}

// Line mode programs each device once per plug, as kd718 --each: the one
// attached when it is switched on, each one plugged in meanwhile (several at
// once), never again for its own two restarts, again once it is unplugged
// and plugged in; a device that fails, or is never identified, counts as
// failed; switched off, it lets the running one finish and takes no more.
TEST(StationLine, TakesEachPlugOnceAndCountsDoneAndFailed)
{
    Rig rig({device(301, QStringLiteral("1-1.1"))});
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("line.jsonl"));
    ASSERT_TRUE(rig.window->OpenLog(log));
    rig.window->SetLineMode(true); // no image yet
    EXPECT_EQ(rig.ui.messages, QStringList {QStringLiteral("Файл не загружен!")});
    EXPECT_FALSE(rig.bench->LineOn());
    QByteArray bytes;
    const QString image = imageFile(dir, bytes);
    ASSERT_TRUE(rig.window->LoadImage(image));

    rig.window->SetLineMode(true);
    EXPECT_TRUE(rig.bench->LineOn());
    EXPECT_EQ(rig.bench->Working(), 1); // the device already attached
    EXPECT_EQ(rig.window->LineCount(), QStringLiteral("готово 0, ошибок 0"));
    const size_t second = rig.plug(device(302, QStringLiteral("1-1.2")), QStringLiteral("b"));
    auto failing = device(303, QStringLiteral("1-1.3"));
    failing.failAfterSends = 260; // stops answering while its pages are written
    rig.plug(failing, QStringLiteral("c"));
    auto mute = device(309, QStringLiteral("1-1.9"));
    mute.failAfterSends = 1; // never identified
    rig.plug(mute, QStringLiteral("m"));
    ASSERT_TRUE(WaitUntil([&] { return rig.bench->LineDone() + rig.bench->LineFailed() == 4 && rig.idle(); }, 20000))
        << rig.window->LineCount().toStdString();
    settle(rig);
    EXPECT_EQ(rig.window->LineCount(), QStringLiteral("готово 2, ошибок 2"));
    EXPECT_TRUE(rig.programmed(0, bytes));
    EXPECT_TRUE(rig.programmed(1, bytes));
    EXPECT_EQ(rig.row(rig.at(301)).outcome, QStringLiteral("запрограммировано, версия ПО 261"));
    EXPECT_EQ(rig.row(rig.at(303)).state, station::RowState::Failed);
    // Each device in the log once, as kd718 --each flash logs it.
    QList<QByteArray> lines = logLines(log);
    ASSERT_EQ(lines.size(), 5) << testing_support::ReadFile(log).toStdString(); // and the last newline
    QMap<QString, QString> results;
    for (int i = 0; i < 4; ++i) {
        const QJsonObject e = QJsonDocument::fromJson(lines[i]).object();
        EXPECT_EQ(e["command"].toString(), QStringLiteral("flash ") + image);
        results[e["port"].toString()] = e["result"].toString();
        if (e["port"] == QStringLiteral("1-1.9")) {
            EXPECT_TRUE(e["id"].isNull());
            EXPECT_TRUE(e["error"].toString().startsWith(QLatin1String("not identified: "))) << lines[i].toStdString();
        }
    }
    const QMap<QString, QString> expected {{QStringLiteral("1-1.1"), QStringLiteral("ok")},
                                           {QStringLiteral("1-1.2"), QStringLiteral("ok")},
                                           {QStringLiteral("1-1.3"), QStringLiteral("failed")},
                                           {QStringLiteral("1-1.9"), QStringLiteral("failed")}};
    EXPECT_EQ(results, expected);
    EXPECT_EQ(rig.window->Visits()->rowCount(), 4);

    // Plugged in again: a new plug. Switched off while it works: it ends
    // and counts, and a device plugged in afterwards is left alone.
    rig.hid->UnplugAt(0);
    ASSERT_TRUE(WaitUntil([&] { return !rig.row(rig.at(301)).present; }));
    rig.hid->PlugAt(0);
    ASSERT_TRUE(WaitUntil([&] { return rig.bench->Working() == 1; }));
    rig.window->SetLineMode(false);
    EXPECT_FALSE(rig.bench->LineOn());
    ASSERT_TRUE(WaitUntil([&] { return rig.idle(); }, 20000));
    EXPECT_EQ(rig.window->LineCount(), QStringLiteral("готово 3, ошибок 2"));
    rig.hid->UnplugAt(second);
    ASSERT_TRUE(WaitUntil([&] { return !rig.row(rig.at(302)).present; }));
    rig.hid->PlugAt(second);
    ASSERT_TRUE(WaitUntil([&] { return rig.row(rig.at(302)).present && rig.idle(); }));
    settle(rig);
    EXPECT_EQ(rig.window->LineCount(), QStringLiteral("готово 3, ошибок 2"));
    EXPECT_EQ(logLines(log).size(), 6);
}

// The list of the last visits: read back from the log when it is chosen,
// newest first, a new one on top as a device is done; the log's folder is
// opened through the desktop (here, the test's opener).
TEST(StationLog, ShowsTheLastVisitsAndOpensTheFolder)
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("bench.jsonl"));
    QByteArray bytes;
    for (uint32_t id = 1; id <= 60; ++id) {
        bench::StationRecord r;
        r.command = QStringLiteral("flash /srv/KD718.cbin");
        r.path = QStringLiteral("/dev/hidraw%1").arg(id);
        r.port = QStringLiteral("1-1.%1").arg(id);
        r.id = id;
        r.result = id == 60 ? bench::LogResult::Failed : bench::LogResult::Ok;
        r.error = id == 60 ? QStringLiteral("erasing page 3: the device did not answer") : QString();
        bytes += bench::StationLogLine(r, QDateTime::currentDateTimeUtc(), QStringLiteral("bench-1"));
    }
    testing_support::WriteFile(log, bytes + "a line of something else\n");

    Rig rig({device(301, QStringLiteral("1-1.1"))});
    QTableWidget* visits = rig.window->Visits();
    rig.window->OpenLogFolder(); // no log yet
    EXPECT_EQ(rig.ui.messages, QStringList {QStringLiteral("Журнал не ведётся")});
    rig.ui.logAnswer = log;
    rig.window->ChooseLog();
    ASSERT_EQ(visits->rowCount(), station::Bench::VisitsKept);
    EXPECT_EQ(visits->item(0, 1)->text(), QStringLiteral("1-1.60"));
    EXPECT_EQ(visits->item(0, 2)->text(), QStringLiteral("60"));
    EXPECT_EQ(visits->item(0, 3)->text(), QStringLiteral("программирование"));
    EXPECT_EQ(visits->item(0, 4)->text(), QStringLiteral("ошибка"));
    EXPECT_EQ(visits->item(0, 4)->toolTip(), QStringLiteral("erasing page 3: the device did not answer"));
    EXPECT_EQ(visits->item(1, 4)->text(), QStringLiteral("выполнено"));
    EXPECT_EQ(visits->item(49, 2)->text(), QStringLiteral("11"));

    rig.window->Act(Action::ReadClock);
    ASSERT_TRUE(WaitUntil([&] { return rig.idle(); }));
    EXPECT_EQ(visits->rowCount(), station::Bench::VisitsKept);
    EXPECT_EQ(visits->item(0, 2)->text(), QStringLiteral("301"));
    EXPECT_EQ(visits->item(0, 3)->text(), QStringLiteral("чтение времени"));
    EXPECT_EQ(visits->item(1, 2)->text(), QStringLiteral("60"));
    EXPECT_TRUE(testing_support::ReadFile(log).startsWith(bytes + "a line of something else\n"));

    rig.window->OpenLogFolder();
    EXPECT_EQ(rig.ui.opened, QStringList {dir.path()});

    // A log that cannot be opened: said, and none is kept.
    rig.ui.messages.clear();
    rig.ui.logAnswer = dir.path();
    rig.window->ChooseLog();
    ASSERT_EQ(rig.ui.messages.size(), 1);
    EXPECT_TRUE(rig.ui.messages[0].startsWith(QStringLiteral("Не удалось открыть журнал ") + dir.path()))
        << rig.ui.messages[0].toStdString();
    EXPECT_FALSE(rig.bench->Logging());
    EXPECT_EQ(visits->rowCount(), 0);
}

// kd718 --log and the window append to one file: each line whole, in turn,
// and the window's line for a device is kd718's for it (but for the time).
TEST(StationLog, SharesItsFileWithKd718)
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("shared.jsonl"));
    const QString devices = dir.filePath(QStringLiteral("devices"));
    ASSERT_TRUE(QDir().mkpath(devices));
    auto kd718 = [&] {
        QProcess process;
        process.setProcessEnvironment(
            testing_support::ProgramEnvironment(devices, testing_support::MakeRuntimeFolder(dir.path())));
        const QStringList arguments {QStringLiteral("--all"), QStringLiteral("--log"), log, QStringLiteral("clock"),
                                     QStringLiteral("set")};
        testing_support::StartCli(process, arguments);
        const testing_support::ProcessOutcome o = testing_support::FinishProcess(process, arguments);
        EXPECT_EQ(o.status, 0) << o.err.toStdString();
    };
    testing_support::WriteFileIn(devices, QStringLiteral("kd1.json"), R"({"id": 301, "switch_ms": 20})");
    kd718();
    const QByteArray first = testing_support::ReadFile(log);

    {
        auto state = device(301, QString());
        state.port.reset(); // its name, as a state file's device has
        Rig rig({state}, {QStringLiteral("kd1")});
        ASSERT_TRUE(rig.window->OpenLog(log));
        ASSERT_EQ(rig.window->Visits()->rowCount(), 1); // kd718's
        EXPECT_EQ(rig.window->Visits()->item(0, 3)->text(), QStringLiteral("установка времени"));
        rig.window->Act(Action::SetClock);
        ASSERT_TRUE(WaitUntil([&] { return rig.idle(); }));
    }
    kd718();

    const QByteArray all = testing_support::ReadFile(log);
    EXPECT_TRUE(all.startsWith(first));
    QList<QByteArray> lines = all.split('\n');
    ASSERT_EQ(lines.size(), 4) << all.toStdString();
    EXPECT_TRUE(lines[3].isEmpty());
    QJsonObject objects[3];
    for (int i = 0; i < 3; ++i) {
        objects[i] = QJsonDocument::fromJson(lines[i]).object();
        EXPECT_TRUE(objects[i]["time"].isString()) << lines[i].toStdString();
        objects[i].remove(QStringLiteral("time"));
    }
    EXPECT_EQ(objects[1], objects[0]) << lines[1].toStdString() << "\n" << lines[0].toStdString();
    EXPECT_EQ(objects[2], objects[0]);
}

} // namespace
