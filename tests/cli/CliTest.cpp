// kd718 as a user runs it: a real process on the virtual KD718 of a state
// file, its output, its files and its exit status.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "core/Instance.h"
#include "platform/Os.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>
#include <memory>

namespace {

constexpr int FlashAreaSize = 28672;

struct Outcome {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

class Cli : public ::testing::Test {
public:
    Cli()
    {
        QDir(dir.path()).mkdir(QStringLiteral("run"));
        QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        writeState({{"mode", "app"}, {"switch_ms", 20}, {"clock_running", false},
                    {"clock", "45 07 09 03 05 03 24"}});
    }

    QString path(const QString& name) const { return QDir(dir.path()).filePath(name); }
    QString runtime() const { return path(QStringLiteral("run")); }
    QString stateFile() const { return path(QStringLiteral("device state.json")); }

    void writeState(const QJsonObject& state)
    {
        QFile file(stateFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(state).toJson());
    }
    void changeState(const char* key, const QJsonValue& value)
    {
        QJsonObject s = state();
        s[QLatin1String(key)] = value;
        writeState(s);
    }
    QJsonObject state() const
    {
        QFile file(stateFile());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QJsonDocument::fromJson(file.readAll()).object();
    }
    static void writeFile(const QString& name, const QByteArray& bytes)
    {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    Outcome run(const QStringList& arguments, const QByteArray& input = {})
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KD718_SIMULATOR"), simulator.isEmpty() ? stateFile() : simulator);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
        for (const auto& [name, value] : extraEnvironment)
            env.insert(name, value);
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(dir.path());
        process.start(qEnvironmentVariable("KD718_CLI"), arguments);
        EXPECT_TRUE(process.waitForStarted());
        if (!input.isEmpty())
            process.write(input);
        process.closeWriteChannel();
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << "kd718 " << arguments.join(' ').toStdString() << " did not end";
        }
        Outcome o;
        o.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        o.out = process.readAllStandardOutput();
        o.err = process.readAllStandardError();
        return o;
    }

    QTemporaryDir dir;
    std::unique_ptr<platform::InstanceMarker> holder;
    QString simulator; // KD718_SIMULATOR when not the one state file
    std::map<QString, QString> extraEnvironment;
};

TEST_F(Cli, InfoListAndClock)
{
    Outcome o = run({"info"});
    EXPECT_EQ(o.status, 0) << o.err.toStdString();
    EXPECT_TRUE(o.out.contains("application")) << o.out.toStdString();
    EXPECT_TRUE(o.out.contains("version 261")) << o.out.toStdString();
    EXPECT_TRUE(o.out.contains("id 300")) << o.out.toStdString();

    o = run({"--json", "list"});
    ASSERT_EQ(o.status, 0) << o.err.toStdString();
    const QJsonArray list = QJsonDocument::fromJson(o.out).array();
    ASSERT_EQ(list.size(), 1) << o.out.toStdString();
    EXPECT_EQ(list[0]["mode"].toString(), QStringLiteral("application"));
    EXPECT_EQ(list[0]["id"].toInt(), 300);
    EXPECT_EQ(list[0]["version"].toInt(), 261);

    o = run({"clock"});
    EXPECT_EQ(o.status, 0) << o.err.toStdString();
    EXPECT_EQ(o.out, QByteArray("09:07:45 05/03/2024 (3)\n"));

    o = run({"clock", "set", "2031-12-24T18:30:05"});
    EXPECT_EQ(o.status, 0) << o.err.toStdString();
    EXPECT_EQ(state()["clock"].toString(), QStringLiteral("05 30 18 04 24 12 31"));
}

TEST_F(Cli, ScheduleRoundTrip)
{
    const QByteArray text = "05/03/24 3 09:07:45 CH2 ON\r\n31/12/99 7 23:59:59 CH- OFF\r\n";
    writeFile(path("in.shd"), "# two entries\r\n" + text);
    Outcome o = run({"schedule", "write", path("in.shd")});
    EXPECT_EQ(o.status, 0) << o.err.toStdString();

    o = run({"schedule", "read", "-"});
    EXPECT_EQ(o.status, 0) << o.err.toStdString();
    EXPECT_EQ(o.out, text);

    o = run({"schedule", "read", path("out.shd")});
    EXPECT_EQ(o.status, 0) << o.err.toStdString();
    QFile saved(path("out.shd"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), text);

    // The same through stdin.
    o = run({"schedule", "write", "-"}, "01/01/30 2 00:00:00 CH1 ON\n");
    EXPECT_EQ(o.status, 0) << o.err.toStdString();
    EXPECT_EQ(run({"schedule", "read", "-"}).out, QByteArray("01/01/30 2 00:00:00 CH1 ON\r\n"));
}

TEST_F(Cli, FlashSwitchesProgramsAndComesBack)
{
    QByteArray image(1000, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char((i * 7 + 3) & 0xFF);
    writeFile(path("fw.cbin"), image);
    const Outcome o = run({"flash", path("fw.cbin")});
    ASSERT_EQ(o.status, 0) << o.err.toStdString();
    const QJsonObject s = state();
    EXPECT_EQ(s["mode"].toString(), QStringLiteral("app")) << "back in its application";
    const QByteArray flash = QByteArray::fromHex(s["flash"].toString().toLatin1());
    ASSERT_EQ(flash.size(), FlashAreaSize);
    EXPECT_EQ(flash.left(image.size()), image);
    EXPECT_EQ(flash.mid(image.size()), QByteArray(FlashAreaSize - image.size(), char(0xFF)));

    EXPECT_EQ(run({"boot"}).status, 0);
    EXPECT_EQ(state()["mode"].toString(), QStringLiteral("boot"));
    EXPECT_EQ(run({"clock"}).status, 1) << "the clock needs the application";
    EXPECT_EQ(run({"run"}).status, 0);
    EXPECT_EQ(state()["mode"].toString(), QStringLiteral("app"));
}

// A file up to the whole flash area is programmed, its last bytes not FF
// included: its first 28668 bytes, and the area's last four bytes FF. A longer
// one is refused before anything is sent.
TEST_F(Cli, FlashTakesFilesUpToTheWholeArea)
{
    const QString stale = QString::fromLatin1(QByteArray(FlashAreaSize, char(0x5A)).toHex().toUpper());
    const struct {
        int size;
        int status;
    } rows[] = {{28668, 0}, {28669, 0}, {28672, 0}, {28673, 4}, {40000, 4}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.size);
        changeState("flash", stale);
        QByteArray image(row.size, '\0');
        for (int i = 0; i < image.size(); ++i)
            image[i] = char((i * 7 + 3) & 0xFF);
        ASSERT_NE(image.right(4), QByteArray(4, '\xFF'));
        writeFile(path("fw.cbin"), image);
        const Outcome o = run({"flash", "fw.cbin"});
        EXPECT_EQ(o.status, row.status) << o.err.toStdString();
        const QJsonObject s = state();
        const QByteArray flash = QByteArray::fromHex(s["flash"].toString().toLatin1());
        EXPECT_EQ(s["mode"].toString(), QStringLiteral("app"));
        if (row.status == 0) {
            EXPECT_EQ(flash, image.left(FlashAreaSize - 4) + QByteArray(4, '\xFF'));
        } else {
            EXPECT_EQ(s["flash"].toString(), stale) << "nothing was sent";
            EXPECT_TRUE(o.err.contains("its " + QByteArray::number(row.size) + " bytes do not fit"))
                << o.err.toStdString();
        }
    }
}

// What each failure gives: its exit status and a message that names it.
TEST_F(Cli, Failures)
{
    writeFile(path("bad.shd"), "05/03/24 3 09:07:45 CH2 ON\r\n\r\n05/03/24 3 9:07:45 CH2 ON\r\n");
    struct Row {
        const char* name;
        std::function<void(Cli&)> before;
        QStringList arguments;
        int status;
        const char* message;
    } rows[] = {
        {"no command", {}, {}, 2, "no command"},
        {"unknown command", {}, {"frobnicate"}, 2, "not a command"},
        {"unknown option", {}, {"--fast", "info"}, 2, "unknown option"},
        {"bad date", {}, {"clock", "set", "tomorrow"}, 2, "not a date"},
        {"malformed .shd names its line", {}, {"schedule", "write", "bad.shd"}, 4, "line 3"},
        {"missing .cbin", {}, {"flash", "missing.cbin"}, 4, "missing.cbin"},
        {"missing .shd", {}, {"schedule", "write", "missing.shd"}, 4, "missing.shd"},
        {"no device", [](Cli& t) { t.changeState("attached", false); }, {"info"}, 3, "no KD718"},
        {"device failing mid-write", [](Cli& t) { t.changeState("fail_after_sends", 3 + 100); },
         {"schedule", "write", "good.shd"}, 1, "WriteScheduleWord(100)"},
        {"another program runs", [](Cli& t) {
             // Held as the window holds it.
             t.holder = std::make_unique<platform::InstanceMarker>(core::MarkerName, t.runtime());
             ASSERT_EQ(t.holder->TryAdd(), platform::InstanceMarker::Result::Taken);
         }, {"info"}, 5, "another KD718 program"},
        {"no folder can hold the marker", [](Cli& t) {
             // The runtime, temporary and home folders are all a plain file.
             writeFile(t.path("plain"), "x");
             for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "HOME"})
                 t.extraEnvironment[QString::fromLatin1(name)] = t.path("plain");
         }, {"info"}, 4, "single-instance marker could not be made"},
    };
    writeFile(path("good.shd"), "05/03/24 3 09:07:45 CH2 ON\r\n");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        writeState({{"mode", "app"}, {"switch_ms", 20}});
        holder.reset();
        extraEnvironment.clear();
        if (row.before)
            row.before(*this);
        const Outcome o = run(row.arguments);
        EXPECT_EQ(o.status, row.status) << o.err.toStdString();
        EXPECT_TRUE(o.err.contains(row.message)) << o.err.toStdString();
    }
}

} // namespace

namespace {

// A station: a folder of virtual KD718s, one state file each, run at once
// with --all.
class Station : public Cli {
public:
    Station()
    {
        QDir(dir.path()).mkdir(QStringLiteral("devices"));
        simulator = path(QStringLiteral("devices"));
        image = QByteArray(4096, '\0');
        for (int i = 0; i < image.size(); ++i)
            image[i] = char((i * 13 + 5) & 0xFF);
        writeFile(path("fw.cbin"), image);
    }
    QString deviceFile(int n) const { return QDir(simulator).filePath(QStringLiteral("kd%1.json").arg(n)); }
    // Device n (1..) with identifier 300 + n; the devices come back from a
    // switch in another order than they left (kd1 last).
    void addDevice(int n, QJsonObject extra = {})
    {
        QJsonObject s{{"mode", "app"}, {"id", 300 + n}, {"switch_ms", 240 - 60 * n}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            s[it.key()] = it.value();
        writeFileJson(deviceFile(n), s);
    }
    static void writeFileJson(const QString& name, const QJsonObject& o) { writeFile(name, QJsonDocument(o).toJson()); }
    QJsonObject device(int n) const
    {
        QFile file(deviceFile(n));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QJsonDocument::fromJson(file.readAll()).object();
    }
    // The device holds the image and runs its application again.
    bool programmed(int n) const
    {
        const QJsonObject s = device(n);
        const QByteArray flash = QByteArray::fromHex(s["flash"].toString().toLatin1());
        return s["mode"].toString() == QLatin1String("app") && flash.left(image.size()) == image
            && flash.mid(image.size()) == QByteArray(FlashAreaSize - image.size(), char(0xFF));
    }
    static QJsonObject rowOf(const QJsonArray& rows, int id)
    {
        for (const QJsonValue& r : rows)
            if (r["id"].toInt() == id)
                return r.toObject();
        return {};
    }

    QByteArray image;
};

// Four devices programmed at once; each is found again by its identifier
// after both of its restarts (at a new path, in another order than it left).
TEST_F(Station, FlashesEveryDeviceAndFollowsEachByIdentifier)
{
    for (int n = 1; n <= 4; ++n)
        addDevice(n);
    const Outcome o = run({"--all", "--json", "flash", "fw.cbin"});
    ASSERT_EQ(o.status, 0) << o.err.toStdString();
    const QJsonArray rows = QJsonDocument::fromJson(o.out).array();
    ASSERT_EQ(rows.size(), 4) << o.out.toStdString();
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        const QJsonObject row = rowOf(rows, 300 + n);
        EXPECT_EQ(row["result"].toString(), QStringLiteral("ok"));
        // Arrivals 1 (application), 2 (bootloader), 3 (application again).
        EXPECT_EQ(row["path"].toString().toStdString(), QStringLiteral("virtual:kd%1/3").arg(n).toStdString());
        EXPECT_TRUE(row["seconds"].isDouble());
        EXPECT_TRUE(programmed(n));
    }
}

// A device that goes silent and one that is unplugged mid-run fail alone;
// the run says how to redo only them, and that command finishes the job
// once they are fixed and plugged in again.
TEST_F(Station, FailedDevicesFailAloneAndCanBeRedone)
{
    addDevice(1);
    addDevice(2, {{"fail_after_sends", 800}});
    addDevice(3);
    addDevice(4, {{"remove_after_sends", 1000}});
    const Outcome o = run({"--all", "flash", "fw.cbin"});
    EXPECT_EQ(o.status, 1) << o.err.toStdString();
    const QList<QByteArray> lines = o.out.split('\n');
    ASSERT_GE(lines.size(), 5) << o.out.toStdString();
    EXPECT_TRUE(lines[0].startsWith("PATH")) << "a table";
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        const QByteArray line = lines[n].simplified();
        EXPECT_TRUE(line.startsWith(QStringLiteral("virtual:kd%1/").arg(n).toLatin1())) << line.toStdString();
        const QList<QByteArray> cells = line.split(' ');
        EXPECT_EQ(cells.value(1), QByteArray::number(300 + n));
        EXPECT_EQ(cells.value(2), n % 2 ? QByteArray("ok") : QByteArray("FAILED"));
        EXPECT_EQ(programmed(n), n % 2 == 1);
    }
    EXPECT_TRUE(lines[2].contains("could not be sent")) << "the silent device";
    EXPECT_TRUE(lines[4].contains("unplugged")) << "the device that left";
    const QByteArray redo = "kd718 --device 302 --device 304 flash fw.cbin";
    EXPECT_TRUE(o.err.contains(redo)) << o.err.toStdString();

    // Fixed and plugged in again (a new program start): only those two run.
    for (int n : {2, 4}) {
        QJsonObject s = device(n);
        s.remove("fail_after_sends");
        s.remove("remove_after_sends");
        writeFileJson(deviceFile(n), s);
    }
    const QJsonObject kd1Before = device(1);
    const Outcome again = run(QString::fromLatin1(redo).split(' ').mid(1));
    EXPECT_EQ(again.status, 0) << again.err.toStdString();
    EXPECT_EQ(again.out.count('\n'), 3) << "a header and two devices: " << again.out.toStdString();
    for (int n = 1; n <= 4; ++n)
        EXPECT_TRUE(programmed(n)) << n;
    EXPECT_EQ(device(1)["mode"], kd1Before["mode"]);
}

// Two devices with one identifier cannot be told apart after a restart:
// neither is touched, the others are; list and a single-device command say so.
TEST_F(Station, DevicesWithOneIdentifierAreLeftAlone)
{
    addDevice(1);
    addDevice(2, {{"id", 301}});
    addDevice(3);
    Outcome o = run({"list"});
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(o.err.contains("identifier 301 is reported by 2 devices")) << o.err.toStdString();

    auto bytes = [this](int n) {
        QFile file(deviceFile(n));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray twins[] = {bytes(1), bytes(2)};
    o = run({"--all", "--json", "flash", "fw.cbin"});
    EXPECT_EQ(o.status, 1) << o.err.toStdString();
    const QJsonArray rows = QJsonDocument::fromJson(o.out).array();
    ASSERT_EQ(rows.size(), 3) << o.out.toStdString();
    for (const QJsonValue& row : rows) {
        const bool twin = row["id"].toInt() == 301;
        EXPECT_EQ(row["result"].toString(), twin ? QStringLiteral("failed") : QStringLiteral("ok"));
        if (twin) {
            EXPECT_TRUE(row["error"].toString().contains(QStringLiteral("also reported by")));
        }
    }
    EXPECT_TRUE(programmed(3));
    EXPECT_EQ(bytes(1), twins[0]) << "never switched nor written";
    EXPECT_EQ(bytes(2), twins[1]);

    o = run({"--device", "301", "boot"});
    EXPECT_EQ(o.status, 2);
    EXPECT_TRUE(o.err.contains("choose one by its path")) << o.err.toStdString();
}

// Ctrl+C (SIGINT) in the middle of a station run: every device's task ends
// and is reported, and the next command may run (the marker is gone).
TEST_F(Station, InterruptEndsTheRunAndFreesTheDevices)
{
    for (int n = 1; n <= 2; ++n)
        addDevice(n, {{"latency_ms", 1}});
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KD718_SIMULATOR"), simulator);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(dir.path());
    process.start(qEnvironmentVariable("KD718_CLI"), {"--all", "--json", "flash", "fw.cbin"});
    ASSERT_TRUE(process.waitForStarted());
    QThread::msleep(1500); // somewhere in the run, which takes about 20 s
    ::kill(pid_t(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 1);
    const QJsonArray rows = QJsonDocument::fromJson(process.readAllStandardOutput()).array();
    ASSERT_EQ(rows.size(), 2);
    for (const QJsonValue& row : rows)
        EXPECT_EQ(row["result"].toString(), QStringLiteral("failed"));
    EXPECT_EQ(run({"list"}).status, 0) << "no marker left behind";
}

// Picking one device of several: by its path or by its identifier; without
// a choice, a command for one device names them all.
TEST_F(Station, OneDeviceOfSeveral)
{
    for (int n = 1; n <= 3; ++n)
        addDevice(n);
    struct Row {
        QStringList arguments;
        int status;
        const char* out;
        const char* err;
    } rows[] = {
        {{"info"}, 2, "", "virtual:kd3/1"},
        {{"--device", "virtual:kd2/1", "info"}, 0, "id 302", ""},
        {{"--device", "303", "info"}, 0, "virtual:kd3/1", ""},
        {{"--device", "309", "info"}, 3, "", "no KD718 at 309"},
        {{"--device", "301", "--device", "302", "clock"}, 2, "", "several --device"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments.join(' ').toStdString());
        const Outcome o = run(row.arguments);
        EXPECT_EQ(o.status, row.status) << o.err.toStdString();
        EXPECT_TRUE(o.out.contains(row.out)) << o.out.toStdString();
        EXPECT_TRUE(o.err.contains(row.err)) << o.err.toStdString();
    }
}

} // namespace
