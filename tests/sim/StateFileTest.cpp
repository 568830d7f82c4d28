// SPDX-License-Identifier: GPL-3.0-or-later
// The virtual KD718's state file: its keys and forms, the round trip, the
// write-back, and clear errors for malformed files.
#include "core/DeviceSession.h"
#include "device/Clock.h"
#include "sim/SimController.h"
#include "sim/StateFile.h"
#include "support/CliProcess.h"
#include "support/CoreSupport.h"
#include "schedule/ScheduleTransfer.h"
#include "schedule/ScheduleTable.h"
#include "device/Result.h"

#include <memory>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>

namespace {

TEST(StateFile, RoundTripKeepsEveryKey)
{
    sim::VirtualKD718 device;
    auto& s = device.state();
    s.boot = true;
    s.product = QStringLiteral("Other");
    s.vendor = QStringLiteral("v");
    s.type = 0x35;
    s.version = 0;
    s.id = 0xFFFFFFFFu;
    s.clockRunning = false;
    device.SetClock({0x30, 0x59, 0x23, 0x07, 0x31, 0x12, 0x99});
    s.schedule[959] = 0x12;
    s.flash[28671] = 0x00;
    s.latencyMs = 3;
    s.switchMs = 10;
    s.foreign = {{QStringLiteral("a"), QStringLiteral("b")}};
    s.port = QStringLiteral("1-1.4");
    const QByteArray json = sim::SerializeState(device);
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    EXPECT_EQ(o["clock"].toString(), QStringLiteral("30 59 23 07 31 12 99"));
    EXPECT_EQ(o["mode"].toString(), QStringLiteral("boot"));

    sim::VirtualKD718::State back;
    const auto result = sim::ParseState(json, QStringLiteral("f"), QStringLiteral("default"), back);
    ASSERT_TRUE(result.ok) << qPrintable(result.error);
    EXPECT_TRUE(back.boot);
    EXPECT_EQ(back.product, s.product);
    EXPECT_EQ(back.vendor, QStringLiteral("v"));
    EXPECT_EQ(back.type, 0x35);
    EXPECT_EQ(back.version, 0);
    EXPECT_EQ(back.id, 0xFFFFFFFFu);
    EXPECT_EQ(back.clock, s.clock);
    EXPECT_FALSE(back.clockRunning);
    EXPECT_EQ(back.schedule, s.schedule);
    EXPECT_EQ(back.flash, s.flash);
    EXPECT_EQ(back.latencyMs, 3);
    EXPECT_EQ(back.switchMs, 10);
    ASSERT_EQ(back.foreign.size(), 1u);
    EXPECT_EQ(back.foreign[0].product, QStringLiteral("b"));
    EXPECT_EQ(back.port, s.port);
    // A port that was not given is not written: the controller names one.
    sim::VirtualKD718 plain;
    EXPECT_FALSE(QJsonDocument::fromJson(sim::SerializeState(plain)).object().contains("port"));
}

// The flash takes memory only once written: its copies, comparisons and
// reads must not tell an untouched flash from one that reads the same.
TEST(StateFile, FlashIsCopiedAndComparedByItsBytes)
{
    sim::Flash untouched;
    EXPECT_TRUE(std::all_of(untouched.begin(), untouched.end(), [](uint8_t b) { return b == 0xFF; }));

    sim::Flash written;
    written[100] = 0x12;
    const sim::Flash copy = written;
    written[100] = 0x34;
    EXPECT_EQ(copy[100], 0x12) << "a copy has bytes of its own";
    EXPECT_FALSE(copy == written);

    written[100] = 0xFF; // every byte erased again, in memory of its own
    EXPECT_TRUE(written == untouched);
    EXPECT_TRUE(untouched == written);
    written.fill(0x00);
    EXPECT_FALSE(written == untouched);
    written.fill(0xFF);
    EXPECT_TRUE(written == untouched);

    sim::Flash assigned;
    assigned = copy;
    EXPECT_TRUE(assigned == copy);
    assigned = untouched;
    EXPECT_EQ(assigned[100], 0xFF);
}

TEST(StateFile, MalformedFilesNameTheProblem)
{
    struct Row {
        QByteArray json;
        const char* mentions;
    };
    const QByteArray zeros = QByteArray(2 * 28672, '0');
    const Row rows[] = {
        {"{\"mode\": ", "JSON"},
        {"[1, 2]", "object"},
        {"{\"mode\": \"APP\"}", "mode"},
        {"{\"type\": 256}", "type"},
        {"{\"version\": 1.5}", "version"},
        {"{\"id\": -1}", "id"},
        {"{\"clock\": \"30 59 23 07 31 12\"}", "clock"},
        {"{\"clock\": \"30 59 23 07 31 12 9G\"}", "clock"},
        {"{\"schedule\": \"FF\"}", "schedule"},
        {"{\"flash\": 5}", "flash"},
        {"{\"attached\": \"yes\"}", "attached"},
        {"{\"latency_ms\": -3}", "latency_ms"},
        {"{\"foreign\": [{\"vendor\": 1}]}", "foreign"},
        {"{\"latency\": 3}", "latency"},
        {"{\"port\": 4}", "port"},
        {"{\"port\": \"\"}", "port"},
        // A flash of the right length with one digit that is none.
        {"{\"flash\": \"" + zeros.left(zeros.size() - 1) + "g\"}", "flash"},
        {"{\"flash\": \"" + zeros + "0\"}", "flash"},
        // Good up to its last key: nothing of it is taken, the flash neither.
        {"{\"vendor\": \"other\", \"version\": 7, \"flash\": \"" + zeros + "\", \"foreign\": [{\"vendor\": 1}]}",
         "foreign"},
    };
    for (const Row& row : rows) {
        sim::VirtualKD718::State state;
        state.vendor = QStringLiteral("before");
        state.flash.fill(0x11);
        const auto result = sim::ParseState(row.json, QStringLiteral("/x/state.json"), QString(), state);
        EXPECT_FALSE(result.ok) << row.json.left(80).toStdString();
        EXPECT_EQ(state.vendor, QStringLiteral("before")) << "a refused file leaves the device as it was";
        EXPECT_EQ(state.version, 261);
        EXPECT_TRUE(std::all_of(state.flash.begin(), state.flash.end(), [](uint8_t b) { return b == 0x11; }));
        EXPECT_TRUE(result.error.contains(QStringLiteral("/x/state.json"))) << qPrintable(result.error);
        EXPECT_TRUE(result.error.contains(QString::fromLatin1(row.mentions))) << qPrintable(result.error);
    }
}

TEST(StateFile, WriterSavesChangesSoonAndAtOnceOnASwitch)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.json"));
    sim::VirtualKD718 device(testing_support::TestDeviceState());
    sim::StateWriter writer(path, device);
    const auto mode = [&] {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return QJsonDocument::fromJson(f.readAll()).object()["mode"].toString();
    };
    device.SwitchPersonality();
    writer.WaitForWrite(); // started at once, not batched
    EXPECT_EQ(mode(), QStringLiteral("boot")) << "written at once";

    // An ordinary change is batched: written within a short time.
    const uint8_t write[9] = {0, 0xF0, 5, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(device.HandleSetFeature(write, 9));
    const int before = writer.writes();
    EXPECT_TRUE(testing_support::WaitUntil([&] { return writer.writes() > before; }, 2000));
}

// Only a program that drives the device writes its file, and only what
// changed: a program that never sent anything (a second instance turned
// away, the updater) leaves the file as the running one wrote it; a second
// program driving the same file, and edits made meanwhile, are not written
// over.
TEST(StateFile, WriterNeverWritesAStaleCopy)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.json"));
    auto readMode = [&] {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return QJsonDocument::fromJson(f.readAll()).object()["mode"].toString();
    };
    sim::VirtualKD718 first(testing_support::TestDeviceState());
    ASSERT_TRUE(sim::SaveStateFile(path, first).ok);

    {
        // A program that loads the file but never drives the device.
        sim::VirtualKD718 idle;
        ASSERT_TRUE(sim::LoadStateFile(path, QStringLiteral("v"), idle).ok);
        sim::StateWriter idleWriter(path, idle);
        // Meanwhile the running program switches its device.
        sim::StateWriter writer(path, first);
        first.SwitchPersonality();
        writer.WaitForWrite();
        ASSERT_EQ(readMode(), QStringLiteral("boot"));
        idleWriter.Flush();
        EXPECT_EQ(idleWriter.writes(), 0) << "nothing changed, nothing written";

        // A second program that does drive the same file is refused: the
        // first holds the lock.
        sim::VirtualKD718 second;
        ASSERT_TRUE(sim::LoadStateFile(path, QStringLiteral("v"), second).ok);
        sim::StateWriter secondWriter(path, second);
        second.SwitchPersonality();
        secondWriter.WaitForWrite();
        EXPECT_EQ(secondWriter.writes(), 0);
        EXPECT_TRUE(secondWriter.error().contains(QStringLiteral("another program")))
            << qPrintable(secondWriter.error());
        EXPECT_EQ(readMode(), QStringLiteral("boot")) << "the stale copy never reaches the file";
    }

    {
        // A lock file that is a link planted beside the state file (or a
        // FIFO) is not followed: nothing is made where it points.
        const QString lock = path + QStringLiteral(".lock");
        const QString target = path + QStringLiteral(".elsewhere");
        for (const bool fifo : {false, true}) {
            SCOPED_TRACE(fifo ? "FIFO" : "link");
            QFile::remove(lock);
            if (fifo)
                ASSERT_EQ(::mkfifo(QFile::encodeName(lock).constData(), 0600), 0);
            else
                ASSERT_TRUE(QFile::link(target, lock));
            sim::VirtualKD718 planted;
            ASSERT_TRUE(sim::LoadStateFile(path, QStringLiteral("v"), planted).ok);
            sim::StateWriter plantedWriter(path, planted);
            planted.SwitchPersonality();
            plantedWriter.Flush();
            EXPECT_EQ(plantedWriter.writes(), 0);
            EXPECT_TRUE(plantedWriter.error().contains(fifo ? "is not a regular file" : "is a symbolic link"))
                << qPrintable(plantedWriter.error());
            EXPECT_FALSE(QFile::exists(target));
        }
        QFile::remove(lock);
    }

    // Edits made by hand while a program runs are not written over.
    sim::VirtualKD718 device;
    ASSERT_TRUE(sim::LoadStateFile(path, QStringLiteral("v"), device).ok);
    sim::StateWriter writer(path, device);
    QThread::msleep(20); // a modification time of its own
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
        f.close();
        o["version"] = 777;
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QJsonDocument(o).toJson());
    }
    device.SwitchPersonality();
    writer.WaitForWrite();
    EXPECT_EQ(writer.writes(), 0);
    EXPECT_TRUE(writer.error().contains(QStringLiteral("changed by someone else"))) << qPrintable(writer.error());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(f.readAll()).object()["version"].toInt(), 777);
}

// The device's work runs on a worker thread, so the file follows the device
// during a long operation too (a kill then leaves what the device holds).
TEST(StateFile, WrittenWhileAWorkerDrivesTheDevice)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.json"));
    auto state = testing_support::TestDeviceState();
    state.latencyMs = 3; // a schedule write of about 1.5 s
    sim::VirtualKD718 model(state);
    sim::StateWriter writer(path, model);
    auto device = std::make_shared<sim::SimHidDevice>(&model, state.vendor, QStringLiteral("KD718"));
    device->OpenFile();
    core::DeviceSession session(device);
    schedule::ScheduleTable table = schedule::EmptyScheduleTable();
    table.fill(0x12);
    bool done = false;
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(session.Run([&](device::Transport& link) { return schedule::WriteSchedule(link, table, {}); },
                            [&](const device::Result&) { done = true; }));
    ASSERT_TRUE(testing_support::WaitUntil([&] { return writer.writes() > 0 || done; }, 10000));
    EXPECT_FALSE(done) << "written before the operation ended";
    {
        // What the file holds then: the words written so far, the rest not yet.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QString written = QJsonDocument::fromJson(f.readAll()).object()["schedule"].toString();
        EXPECT_TRUE(written.startsWith(QStringLiteral("12121212"))) << qPrintable(written.left(16));
        EXPECT_NE(written, QStringLiteral("12").repeated(960)) << "not yet all of them";
    }
    ASSERT_TRUE(testing_support::WaitUntil([&] { return done; }, 20000));
    // Batched: twice a second, not once per change (240 of them).
    EXPECT_LE(writer.writes(), clock.elapsed() / sim::StateWriter::MinWriteSpacingMs + 2);
}

// The device sleeps out its latency without its lock, so that its state can
// be read (and written to its file) meanwhile: a schedule word is not yet
// changed while its transfer still runs.
TEST(StateFile, DeviceSleepsWithoutItsLock)
{
    auto state = testing_support::TestDeviceState();
    state.latencyMs = 400;
    sim::VirtualKD718 model(state);
    const uint8_t write[9] = {0, device::CMD_SHD_WRITE, 5, 0x12, 0x34, 0x56, 0x78, 0, 0};
    const auto word = [&] { return model.state().schedule[20]; };
    const uint8_t before = word();
    std::thread transfer([&] { model.HandleSetFeature(write, 9); });
    for (;;) {
        const auto lock = model.Lock();
        if (model.sends == 1)
            break;
    }
    {
        const auto lock = model.Lock();
        EXPECT_EQ(word(), before) << "the lock was only free once the transfer had ended";
    }
    transfer.join();
    EXPECT_EQ(word(), 0x12);
}

TEST(StateFile, ClockRunsFromWhenItWasLoaded)
{
    sim::VirtualKD718 device(testing_support::TestDeviceState());
    device.state().clockRunning = true;
    device.SetClock({0x59, 0x59, 0x23, 0x07, 0x31, 0x12, 0x99}); // Saturday 31/12/2099 23:59:59
    EXPECT_TRUE(testing_support::WaitUntil([&] { return device.ClockNow()[0] != 0x59; }, 3000));
    const auto now = device.ClockNow();
    EXPECT_EQ(now[2], 0x00);
    EXPECT_EQ(now[3], 0x01) << "Sunday follows Saturday";
    // Registers that are no clock reading stand still.
    device.SetClock({0x80, 0x07, 0x09, 0x03, 0x05, 0x03, 0x24});
    EXPECT_EQ(device.ClockNow()[0], 0x80);
}

} // namespace

namespace {

using testing_support::ReadFile;
using testing_support::WriteFile;

// Sets a file's modification time `secondsAgo` before now.
void modifiedAgo(const QString& path, double secondsAgo)
{
    const qint64 ms = QDateTime::currentMSecsSinceEpoch() - qint64(secondsAgo * 1000);
    const timespec times[2] = {{0, UTIME_OMIT}, {time_t(ms / 1000), long(ms % 1000) * 1000000L}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// A hand edit or deletion of the file while a program drives the device,
// before a write or while its temporary file is written: the file is left
// as the hand left it (a deleted one is not made again), the write is
// dropped with its temporary file, the writer says why and writes nothing
// more.
TEST(StateFile, WriterLeavesAFileChangedOrDeletedMeanwhile)
{
    struct Row {
        const char* what;
        bool whileWriting; // during the write, after its temporary file is complete
        std::function<void(const QString& path)> change;
        const char* mentions;
    };
    const auto editInPlace = [](const QString& path) {
        QByteArray bytes = ReadFile(path);
        const int at = bytes.indexOf("\"version\": 261");
        ASSERT_GE(at, 0);
        bytes.replace(at, 14, "\"version\": 777"); // the same length
        struct stat before;
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
        WriteFile(path, bytes);
        const timespec times[2] = {before.st_atim, before.st_mtim}; // its times put back
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    };
    const auto replace = [](const QString& path) { // as an editor saves
        QByteArray bytes = ReadFile(path);
        bytes.replace("\"version\": 261", "\"version\": 777");
        WriteFile(path + QStringLiteral(".new"), bytes);
        ASSERT_TRUE(
            ::rename(QFile::encodeName(path + QStringLiteral(".new")).constData(), QFile::encodeName(path).constData())
            == 0);
    };
    const auto remove = [](const QString& path) { ASSERT_TRUE(QFile::remove(path)); };
    const Row rows[] = {
        {"edited in place, same length, times put back", false, editInPlace, "changed by someone else"},
        {"edited in place while the write is under way", true, editInPlace, "changed by someone else"},
        {"replaced by an editor while the write is under way", true, replace, "changed by someone else"},
        {"deleted", false, remove, "deleted"},
        {"deleted while the write is under way", true, remove, "deleted"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("s.json"));
        sim::VirtualKD718 device;
        const auto loaded = sim::LoadStateFile(path, QStringLiteral("v"), device);
        ASSERT_TRUE(loaded.ok) << qPrintable(loaded.error);
        sim::StateWriter writer(path, device, &loaded.file);
        if (row.whileWriting)
            writer.beforeLastLook = [&] { row.change(path); };
        else
            row.change(path);
        device.SwitchPersonality(); // written at once: the write is refused
        device.SwitchPersonality(); // and nothing more is written
        writer.Flush();
        EXPECT_EQ(writer.writes(), 0);
        EXPECT_TRUE(writer.error().contains(QLatin1String(row.mentions))) << qPrintable(writer.error());
        EXPECT_TRUE(writer.error().contains(path)) << qPrintable(writer.error());
        const bool deleted = QByteArray(row.mentions) == "deleted";
        EXPECT_EQ(QFile::exists(path), !deleted) << "a deleted file is not made again";
        if (!deleted) {
            const QByteArray left = ReadFile(path);
            EXPECT_TRUE(left.contains("\"version\": 777")) << "the edit stays";
        }
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name),
                  deleted ? QStringList {"s.json.lock"} : QStringList({"s.json", "s.json.lock"}))
            << "no temporary file left";
    }
}

// What is not a regular file of a state file's size is refused by name,
// before it is read: nothing hangs on a FIFO or reads a file that never
// ends. A symbolic link to a regular file is followed.
TEST(StateFile, OnlyARegularFileOfAStateFileSizeIsRead)
{
    QTemporaryDir dir;
    const auto at = [&](const char* name) { return dir.filePath(QLatin1String(name)); };
    ASSERT_EQ(::mkfifo(QFile::encodeName(at("fifo")).constData(), 0600), 0);
    QByteArray big = "{}";
    big.append(QByteArray(int(sim::MaxStateFileSize), ' '));
    WriteFile(at("big"), big);
    QByteArray largest = "{\"version\": 5}";
    largest.append(QByteArray(int(sim::MaxStateFileSize) - largest.size(), ' '));
    WriteFile(at("largest.json"), largest);
    QDir(dir.path()).mkdir(QStringLiteral("folder.json"));
    struct Row {
        const char* name;
        const char* target;   // a symbolic link to it, or null
        const char* mentions; // null: read
    };
    const Row rows[] = {
        {"fifo", nullptr, "named pipe (FIFO), not a regular file"},
        {"link-to-fifo.json", "fifo", "named pipe (FIFO), not a regular file"},
        {"big", nullptr, "larger than 1048576 bytes"},
        {"link-to-big.json", "big", "larger than 1048576 bytes"},
        {"folder.json", nullptr, "a folder, not a regular file"},
        {"dangling.json", "nothing-here", "a symbolic link to nothing"},
        {"largest.json", nullptr, nullptr},
        {"link-to-largest.json", "largest.json", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = at(row.name);
        if (row.target) {
            ASSERT_TRUE(QFile::link(at(row.target), path));
        }
        sim::VirtualKD718 device;
        const auto result = sim::LoadStateFile(path, QStringLiteral("v"), device);
        if (!row.mentions) {
            EXPECT_TRUE(result.ok) << qPrintable(result.error);
            EXPECT_EQ(device.state().version, 5);
            continue;
        }
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.error.contains(path)) << qPrintable(result.error);
        EXPECT_TRUE(result.error.contains(QLatin1String(row.mentions))) << qPrintable(result.error);
        EXPECT_EQ(QFileInfo(path).isSymLink(), row.target != nullptr) << "left as it was";
    }
    // The link stays a link; the state is written to its target.
    sim::VirtualKD718 device;
    const auto loaded = sim::LoadStateFile(at("link-to-largest.json"), QStringLiteral("v"), device);
    ASSERT_TRUE(loaded.ok);
    {
        sim::StateWriter writer(at("link-to-largest.json"), device, &loaded.file);
        device.SwitchPersonality();
        writer.WaitForWrite();
        EXPECT_EQ(writer.writes(), 1) << qPrintable(writer.error());
    }
    EXPECT_TRUE(QFileInfo(at("link-to-largest.json")).isSymLink());
    EXPECT_TRUE(ReadFile(at("largest.json")).contains("\"boot\""));
}

// The registers in the file are the clock's reading when the file was
// written: a running clock has gone on by the time since, a stopped one
// has not.
TEST(StateFile, RunningClockGoesOnBetweenRuns)
{
    for (const bool running : {true, false}) {
        SCOPED_TRACE(running ? "running" : "stopped");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("s.json"));
        sim::VirtualKD718 before(testing_support::TestDeviceState());
        before.state().clockRunning = running;
        before.SetClock({0x00, 0x00, 0x23, 0x03, 0x31, 0x12, 0x26}); // Wednesday 31/12/2026 23:00:00
        ASSERT_TRUE(sim::SaveStateFile(path, before).ok);
        modifiedAgo(path, 3600 + 0.5); // written an hour ago
        sim::VirtualKD718 after;
        ASSERT_TRUE(sim::LoadStateFile(path, QStringLiteral("v"), after).ok);
        const auto now = after.ClockNow();
        if (running) {
            // 00:00:00 to 00:00:59 on Thursday 01/01/2027, however slow the machine
            EXPECT_EQ(now[1], 0x00);
            EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(now.data()) + 2, 5).toHex(), QByteArray("0004010127"));
        } else {
            EXPECT_EQ(now, before.state().clock);
        }
    }
}

// A file without the clock's registers (written by hand, say, long ago)
// gives a device whose clock reads the host's local time, running or not:
// not that time pushed on by the file's age.
TEST(StateFile, FileWithoutClockReadsTheHostsTime)
{
    for (const char* json : {"{\"mode\": \"app\"}", "{\"clock_running\": false}"}) {
        SCOPED_TRACE(json);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("s.json"));
        WriteFile(path, json);
        modifiedAgo(path, 2 * 3600); // two hours ago
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        sim::VirtualKD718 device;
        ASSERT_TRUE(sim::LoadStateFile(path, QStringLiteral("v"), device).ok);
        const auto r = device.ClockNow();
        const QDateTime after = QDateTime::currentDateTime().addSecs(1);
        bool ok = true;
        const QDateTime read(
            QDate(2000 + device::FromBcd(r[6], ok), device::FromBcd(r[5], ok), device::FromBcd(r[4], ok)),
            QTime(device::FromBcd(r[2], ok), device::FromBcd(r[1], ok), device::FromBcd(r[0], ok)));
        ASSERT_TRUE(ok && read.isValid());
        EXPECT_GE(read, before.addMSecs(-before.time().msec()));
        EXPECT_LE(read, after);
        EXPECT_EQ(r[3], device::DeviceDayOfWeek(read.date()));
    }
}

// The removal fault fires once: it is used up, and the state file no
// longer holds it, so the next start finds the device attached.
TEST(StateFile, RemovalFaultIsUsedUp)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.json"));
    sim::VirtualKD718 device(testing_support::TestDeviceState());
    device.state().removeAfterSends = 1;
    int removals = 0;
    device.onRemove = [&] { ++removals; };
    sim::StateWriter writer(path, device);
    const uint8_t info[9] = {0, device::CMD_GET_INFO, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i)
        device.HandleSetFeature(info, 9);
    EXPECT_EQ(removals, 1);
    EXPECT_EQ(device.state().removeAfterSends, -1);
    writer.Flush();
    const QJsonObject saved = QJsonDocument::fromJson(ReadFile(path)).object();
    EXPECT_FALSE(saved.contains("remove_after_sends")) << ReadFile(path).toStdString();
    EXPECT_TRUE(saved["attached"].toBool());
}

} // namespace
