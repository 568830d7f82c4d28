// kd718 as a user runs it: a real process on the virtual KD718 of a state
// file, its output, its files and its exit status.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "core/Instance.h"
#include "platform/Os.h"

#include <gtest/gtest.h>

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
        env.insert(QStringLiteral("KD718_SIMULATOR"), stateFile());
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
