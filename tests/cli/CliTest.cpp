// SPDX-License-Identifier: GPL-3.0-or-later
// kd718 as a user runs it: a real process on the virtual KD718 of a state
// file, its output, its files and its exit status.
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include "core/Instance.h"
#include "os/InstanceMarker.h"
#include "support/CliProcess.h"
#include "support/CoreSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace {

constexpr int FlashAreaSize = 28672;

bool hasCyrillic(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.script() == QChar::Script_Cyrillic; });
}

using Outcome = testing_support::ProcessOutcome;

class Cli : public ::testing::Test {
public:
    Cli()
    {
        testing_support::MakeRuntimeFolder(dir.path());
        writeState({{"mode", "app"}, {"switch_ms", 20}, {"clock_running", false}, {"clock", "45 07 09 03 05 03 24"}});
    }

    QString path(const QString& name) const { return QDir(dir.path()).filePath(name); }
    QString runtime() const { return path(QStringLiteral("run")); }
    QString stateFile() const { return path(QStringLiteral("device state.json")); }

    void writeState(const QJsonObject& state)
    {
        testing_support::WriteFile(stateFile(), QJsonDocument(state).toJson());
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
    static void writeFile(const QString& name, const QByteArray& bytes) { testing_support::WriteFile(name, bytes); }

    Outcome run(const QStringList& arguments, const QByteArray& input = {})
    {
        return runChunks(arguments, input.isEmpty() ? QList<QByteArray> {} : QList<QByteArray> {input});
    }
    void prepare(QProcess& process)
    {
        QProcessEnvironment env
            = testing_support::ProgramEnvironment(simulator.isEmpty() ? stateFile() : simulator, runtime());
        for (const auto& [name, value] : extraEnvironment)
            env.insert(name, value);
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(dir.path());
    }
    // stdin written in the chunks given, each after the one before has
    // been taken and a pause, as a slow writer does.
    Outcome runChunks(const QStringList& arguments, const QList<QByteArray>& chunks)
    {
        QProcess process;
        prepare(process);
        testing_support::StartCli(process, arguments);
        for (int i = 0; i < chunks.size(); ++i) {
            if (i > 0)
                QThread::msleep(300);
            process.write(chunks[i]);
            process.waitForBytesWritten(10000);
        }
        return testing_support::FinishProcess(process, arguments);
    }
    // kd718 started by the shell, with its redirections: kd718 is "$0".
    Outcome runShell(const QString& script, const QStringList& arguments = {})
    {
        QProcess process;
        prepare(process);
        process.start(QStringLiteral("/bin/sh"),
                      QStringList {QStringLiteral("-c"), script, qEnvironmentVariable("KD718_CLI")} + arguments);
        EXPECT_TRUE(process.waitForStarted());
        return testing_support::FinishProcess(process, QStringList {script});
    }
    QTemporaryDir dir;
    std::unique_ptr<os::InstanceMarker> holder;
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

// Ctrl+C while the device restarts after a programming that ended well says
// so: the firmware is in place, only the wait was cut short.
TEST_F(Cli, InterruptAfterProgrammingSaysItEndedWell)
{
    writeState({{"mode", "boot"}, {"switch_ms", 60000}});
    QByteArray image(300, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char((i * 7 + 3) & 0xFF);
    writeFile(path("fw.cbin"), image);
    QProcess process;
    prepare(process);
    testing_support::StartCli(process, {"--json", "flash", "fw.cbin"});
    // The switch to the application is written at once; its return takes a minute.
    ASSERT_TRUE(testing_support::WaitUntil([&] { return state()["mode"].toString() == QLatin1String("app"); }, 30000));
    ::kill(pid_t(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitCode(), 1);
    const QJsonObject o = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    EXPECT_TRUE(o["message"].toString().contains("interrupted after programming had ended well"))
        << o["message"].toString().toStdString();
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

// On a terminal, flash draws one bar: "flashing" rising to 100 % (0..50
// erasing, 50..100 writing; a one-page image has nothing to count while
// writing and stays at 50), then "pause" where the programming left it.
TEST_F(Cli, FlashProgressOnATerminal)
{
    const struct {
        int size;
        int last; // the bar's end
    } rows[] = {{1000, 100}, {100, 50}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.size);
        QByteArray image(row.size, '\0');
        for (int i = 0; i < image.size(); ++i)
            image[i] = char((i * 7 + 3) & 0xFF);
        writeFile(path("fw.cbin"), image);
        // script gives kd718 a terminal as its stderr.
        QProcess process;
        prepare(process);
        process.start(
            QStringLiteral("script"),
            {QStringLiteral("-qec"), QStringLiteral("\"$KD718_CLI\" flash fw.cbin"), QStringLiteral("/dev/null")});
        const Outcome o = testing_support::FinishProcess(process, {"flash"});
        ASSERT_EQ(o.status, 0) << o.out.toStdString();
        std::vector<std::pair<QString, int>> drawn; // phase, percent
        for (const QByteArray& line : QByteArray(o.out).replace('\n', '\r').split('\r')) {
            const QString text = QString::fromUtf8(line);
            const qsizetype bar = text.indexOf(QLatin1Char('['));
            if (bar > 0 && text.endsWith(QLatin1Char('%')))
                drawn.emplace_back(text.left(bar).trimmed(),
                                   text.section(QLatin1Char(']'), -1).chopped(1).trimmed().toInt());
        }
        ASSERT_GE(drawn.size(), 3u) << o.out.toStdString();
        int before = -1;
        for (size_t i = 0; i + 1 < drawn.size(); ++i) {
            EXPECT_EQ(drawn[i].first, QStringLiteral("flashing"));
            EXPECT_GT(drawn[i].second, before) << "each line a step further";
            before = drawn[i].second;
        }
        EXPECT_EQ(drawn[drawn.size() - 2].second, row.last);
        EXPECT_EQ(drawn.back(), std::make_pair(QStringLiteral("pause"), row.last));
    }
}

// The habits of a command line: options after the command, "--" ending
// them, -v for the log, plain progress lines when stderr is no terminal, a
// bar as wide as the terminal, and no colours with NO_COLOR or TERM=dumb.
TEST_F(Cli, CommandLineHabits)
{
    Outcome o = run({"info", "--json"});
    EXPECT_EQ(o.status, 0) << o.err.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(o.out).object()["status"].toInt(), 0) << o.out.toStdString();

    o = run({"schedule", "read", "--", "-v.shd"});
    EXPECT_EQ(o.status, 0) << o.err.toStdString();
    EXPECT_TRUE(QFile::exists(path("-v.shd"))) << "a file name after --";

    o = run({"-v", "info"});
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(o.err.contains("kd718.sim: ")) << o.err.toStdString();
    EXPECT_FALSE(run({"info"}).err.contains("kd718.sim: "));

    o = run({"schedule", "write", "--", "-v.shd"});
    EXPECT_EQ(o.status, 0) << o.err.toStdString();
    for (const char* line : {"kd718: writing 10%\n", "kd718: writing 50%\n", "kd718: writing 90%\n"})
        EXPECT_TRUE(o.err.contains(line)) << line << o.err.toStdString();
    EXPECT_EQ(o.err.count("kd718: writing 5"), 1) << "a line every 10 %";
    EXPECT_FALSE(o.err.contains('\r'));

    // On a terminal (script gives kd718 one) of 60 columns.
    auto onTerminal = [this](const QString& command) {
        QProcess process;
        prepare(process);
        process.start(QStringLiteral("script"), {QStringLiteral("-qec"), command, QStringLiteral("/dev/null")});
        return testing_support::FinishProcess(process, {command});
    };
    o = onTerminal(QStringLiteral("stty cols 60; \"$KD718_CLI\" schedule read out.shd"));
    ASSERT_EQ(o.status, 0) << o.out.toStdString();
    const QList<QByteArray> drawn = QByteArray(o.out).replace('\n', '\r').split('\r');
    EXPECT_TRUE(std::any_of(drawn.begin(), drawn.end(), [](const QByteArray& l) {
        return l.startsWith("reading") && l.size() == 59;
    })) << o.out.toStdString();
    EXPECT_TRUE(onTerminal(QStringLiteral("\"$KD718_CLI\" --all info")).out.contains("\033[32m")) << "coloured";
    // No colours; a dumb terminal gets no cursor movement either.
    for (const auto& [setting, none] : {std::pair {"NO_COLOR=1", "\033[3"}, std::pair {"TERM=dumb", "\033["}}) {
        o = onTerminal(QStringLiteral("%1 \"$KD718_CLI\" --all info").arg(QLatin1String(setting)));
        EXPECT_EQ(o.status, 0) << setting;
        EXPECT_FALSE(o.out.contains(none)) << setting << o.out.toStdString();
    }
}

// What each failure gives: its exit status and a message in English that
// names it.
TEST_F(Cli, Failures)
{
    writeFile(path("bad.shd"), "05/03/24 3 09:07:45 CH2 ON\r\n\r\n05/03/24 3 9:07:45 CH2 ON\r\n");
    writeFile(path("utf16.shd"), QByteArray::fromHex("fffe300035002f00"));
    writeFile(path("empty.cbin"), {});
    writeFile(path("hex.cbin"), ":10000000C05AC05AC05AC05AC05AC05AC05AC05A00\r\n");
    QDir(dir.path()).mkdir(QStringLiteral("folder"));
    struct Row {
        const char* name;
        std::function<void(Cli&)> before;
        QStringList arguments;
        int status;
        const char* message;
        QByteArray input = {}; // stdin
    } rows[] = {
        {"no command", {}, {}, 2, "no command"},
        {"unknown command", {}, {"frobnicate"}, 2, "not a command"},
        {"unknown option", {}, {"--fast", "info"}, 2, "unknown option"},
        {"bad date", {}, {"clock", "set", "tomorrow"}, 2, "not a date"},
        {"--wait beyond a day", {}, {"--wait=86401", "info"}, 2, "--wait takes"},
        {"--wait whose milliseconds overflow", {}, {"--wait=2147484", "info"}, 2, "--wait takes"},
        {"--wait below zero", {}, {"--wait=-1", "info"}, 2, "--wait takes"},
        {"--max-offset of another command", {}, {"--max-offset", "60", "info"}, 2, "--max-offset works with clock"},
        {"--max-offset that is no number", {}, {"--max-offset=soon", "clock"}, 2, "--max-offset takes"},
        {"malformed .shd names its line", {}, {"schedule", "write", "bad.shd"}, 4, "line 3"},
        {"missing .cbin", {}, {"flash", "missing.cbin"}, 4, "missing.cbin"},
        {"missing .shd", {}, {"schedule", "write", "missing.shd"}, 4, "missing.shd"},
        {"UTF-16 .shd", {}, {"schedule", "write", "utf16.shd"}, 4, "utf16.shd is UTF-16 LE"},
        {"UTF-16 on stdin",
         {},
         {"schedule", "write", "-"},
         4,
         "standard input is UTF-16 LE",
         QByteArray::fromHex("fffe300035002f00")},
        {"malformed stdin names its line",
         {},
         {"schedule", "write", "-"},
         4,
         "standard input, line 2",
         "# a comment\n05/03/24 3 9:07:45 CH2 ON\n"},
        {"a folder as .shd", {}, {"schedule", "write", "folder"}, 4, "folder: it is a folder"},
        {"a folder as .cbin", {}, {"flash", "folder"}, 4, "folder: it is a folder"},
        {"empty .cbin", {}, {"flash", "empty.cbin"}, 4, "the file is empty"},
        {"Intel HEX as .cbin", {}, {"flash", "hex.cbin"}, 4, "Intel HEX"},
        {"schedule saved into a missing folder",
         {},
         {"schedule", "read", "no folder/out.shd"},
         4,
         "saving the schedule to no folder/out.shd: the folder"},
        {"no device", [](Cli& t) { t.changeState("attached", false); }, {"info"}, 3, "no KD718"},
        {"device failing mid-write",
         [](Cli& t) { t.changeState("fail_after_sends", 3 + 100); },
         {"schedule", "write", "good.shd"},
         1,
         "WriteScheduleWord(100)"},
        {"another program runs",
         [](Cli& t) {
             // Held as the window holds it.
             t.holder = std::make_unique<os::InstanceMarker>(core::MarkerName, t.runtime());
             ASSERT_EQ(t.holder->TryAdd(), os::InstanceMarker::Result::Taken);
         },
         {"info"},
         5,
         "another KD718 program"},
        {"no folder can hold the marker",
         [](Cli& t) {
             // The runtime, temporary and home folders are all a plain file.
             writeFile(t.path("plain"), "x");
             for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "HOME"})
                 t.extraEnvironment[QString::fromLatin1(name)] = t.path("plain");
         },
         {"info"},
         4,
         "single-instance marker could not be made"},
    };
    writeFile(path("good.shd"), "05/03/24 3 09:07:45 CH2 ON\r\n");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        writeState({{"mode", "app"}, {"switch_ms", 20}});
        holder.reset();
        extraEnvironment.clear();
        if (row.before)
            row.before(*this);
        const Outcome o = run(row.arguments, row.input);
        EXPECT_EQ(o.status, row.status) << o.err.toStdString();
        EXPECT_TRUE(o.err.contains(row.message)) << o.err.toStdString();
        EXPECT_FALSE(hasCyrillic(QString::fromUtf8(o.out + o.err))) << o.err.toStdString();
        // With --json the same outcome is one JSON object on stdout.
        const Outcome json = run(QStringList {"--json"} + row.arguments, row.input);
        EXPECT_EQ(json.status, row.status) << json.err.toStdString();
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(json.out, &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << "stdout: " << json.out.toStdString();
        EXPECT_EQ(document["result"].toString(), QStringLiteral("failed"));
        EXPECT_EQ(document["status"].toInt(), row.status);
        EXPECT_TRUE(document["message"].toString().contains(QLatin1String(row.message))) << json.out.toStdString();
        EXPECT_FALSE(hasCyrillic(QString::fromUtf8(json.out + json.err))) << json.out.toStdString();
    }
}

// The schedule from stdin as from a file: read to its end however the
// writer cuts it, with the file's size limit and byte-order-mark rules.
TEST_F(Cli, ScheduleFromStdinAsFromAFile)
{
    QByteArray lines120;
    for (int i = 0; i < 120; ++i)
        lines120
            += QStringLiteral("%1/03/24 3 09:07:45 CH2 ON\r\n").arg(i % 28 + 1, 2, 10, QLatin1Char('0')).toLatin1();
    const QByteArray two = "05/03/24 3 09:07:45 CH2 ON\r\n31/12/99 7 23:59:59 CH1 OFF\r\n";
    const QByteArray tooLong = QByteArray(1100 * 1024, '#') + "\r\n" + two;
    struct Row {
        const char* name;
        QList<QByteArray> chunks; // through a pipe; one chunk: also through "<"
        int status;
        QByteArray stored; // the schedule read back after a success
        const char* message;
    } rows[] = {
        {"two lines in two writes", {two.left(28), two.mid(28)}, 0, two, ""},
        {"120 lines cut mid-line", {lines120.left(1000), lines120.mid(1000)}, 0, lines120, ""},
        {"a UTF-8 byte-order mark", {"\xEF\xBB\xBF" + two}, 0, two, ""},
        {"longer than a schedule file", {tooLong}, 4, {}, "1048576"},
        {"UTF-16",
         {QByteArray("0\x00"
                     "5\x00",
                     4)},
         4,
         {},
         "UTF-16 LE"},
        // Valid, but the device's whole table is emptied: said on stderr.
        {"only a comment",
         {"# nothing yet\r\n"},
         0,
         {},
         "holds no schedule entry: a write empties the device's whole table"},
    };
    const QByteArray before = "01/01/30 2 00:00:00 CH1 ON\r\n";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QByteArray all;
        for (const QByteArray& c : row.chunks)
            all += c;
        writeFile(path("input.shd"), all);
        enum Way { Pipe, Redirect, File };
        for (const Way way : {Pipe, Redirect, File}) {
            SCOPED_TRACE(way);
            ASSERT_EQ(run({"schedule", "write", "-"}, before).status, 0);
            const Outcome o = way == Pipe ? runChunks({"schedule", "write", "-"}, row.chunks)
                : way == Redirect         ? runShell(QStringLiteral("exec \"$0\" schedule write - < input.shd"))
                                          : run({"schedule", "write", "input.shd"});
            EXPECT_EQ(o.status, row.status) << o.err.toStdString();
            EXPECT_TRUE(o.err.contains(row.message)) << o.err.toStdString();
            EXPECT_EQ(o.err.contains("no schedule entry"), row.status == 0 && row.stored.isEmpty())
                << o.err.toStdString();
            EXPECT_EQ(run({"schedule", "read", "-"}).out, row.status == 0 ? row.stored : before)
                << "a refused input leaves the device as it was";
        }
    }
}

// A marker that another program holds gets a second look a second later, as
// in the window: freed meanwhile, it is taken and the command runs; still
// held, the command is refused with status 5; Ctrl+C meanwhile ends kd718 as
// an interrupted command.
TEST_F(Cli, HeldMarkerGetsASecondLook)
{
    struct Row {
        const char* name;
        std::function<void(Cli&, QProcess&)> atFirstLook;
        int status;
        const char* mentions; // on stdout for a success, else on stderr
    } rows[] = {
        {"freed meanwhile", [](Cli& t, QProcess&) { t.holder.reset(); }, 0, "version 261"},
        {"still held", [](Cli&, QProcess&) {}, 5, "another KD718 program"},
        {"Ctrl+C meanwhile", [](Cli&, QProcess& p) { ::kill(pid_t(p.processId()), SIGINT); }, 1, "interrupted"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        holder = std::make_unique<os::InstanceMarker>(core::MarkerName, runtime());
        ASSERT_EQ(holder->TryAdd(), os::InstanceMarker::Result::Taken);
        QProcess process;
        extraEnvironment[QStringLiteral("QT_LOGGING_RULES")] = QStringLiteral("kd718.app.info=true");
        prepare(process);
        extraEnvironment.clear();
        testing_support::StartCli(process, {"info"});
        process.setReadChannel(QProcess::StandardError);
        QByteArray err;
        while (!err.contains("a second look") && process.waitForReadyRead(30000))
            err += process.readAllStandardError();
        ASSERT_TRUE(err.contains("a second look")) << err.toStdString();
        row.atFirstLook(*this, process);
        Outcome o = testing_support::FinishProcess(process, {"info"});
        o.err.prepend(err);
        EXPECT_EQ(o.status, row.status) << o.err.toStdString();
        EXPECT_TRUE((row.status == 0 ? o.out : o.err).contains(row.mentions)) << o.err.toStdString();
        holder.reset();
    }
    EXPECT_EQ(run({"info"}).status, 0) << "no marker left behind";
}

// schedule read writes into a regular file or a new one, and follows a link
// only to a regular file; a FIFO (standing in for a device node), a socket,
// a folder or a link to one of them is left as it was, with status 4.
TEST_F(Cli, ScheduleReadWritesOnlyIntoRegularFiles)
{
    writeFile(path("in.shd"), "05/03/24 3 09:07:45 CH2 ON\r\n");
    ASSERT_EQ(run({"schedule", "write", "in.shd"}).status, 0);
    const QByteArray saved = "05/03/24 3 09:07:45 CH2 ON\r\n";
    const QByteArray fifo = QFile::encodeName(path("fifo"));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray socketName = QFile::encodeName(path("socket"));
    ASSERT_LT(size_t(socketName.size()), sizeof address.sun_path);
    memcpy(address.sun_path, socketName.constData(), size_t(socketName.size()));
    ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    QDir(dir.path()).mkdir(QStringLiteral("folder"));
    writeFile(path("old.shd"), "old");
    QFile::link(path("old.shd"), path("to-old.shd"));
    QFile::link(path("fifo"), path("to-fifo"));
    QFile::link(path("nothing"), path("to-nothing"));
    struct Row {
        const char* target;
        int status;
        const char* written; // the file that holds the schedule after a success
    } rows[] = {
        {"new.shd", 0, "new.shd"}, {"old.shd", 0, "old.shd"}, {"to-old.shd", 0, "old.shd"}, {"fifo", 4, nullptr},
        {"socket", 4, nullptr},    {"folder", 4, nullptr},    {"to-fifo", 4, nullptr},      {"to-nothing", 4, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.target);
        const QFileInfo before(path(row.target));
        const Outcome o = run({"schedule", "read", row.target});
        EXPECT_EQ(o.status, row.status) << o.err.toStdString();
        const QFileInfo after(path(row.target));
        EXPECT_EQ(after.isSymLink(), before.isSymLink()) << "a link stays a link";
        if (row.written) {
            QFile file(path(row.written));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), saved);
        } else {
            EXPECT_TRUE(o.err.contains("regular file")) << o.err.toStdString();
            EXPECT_EQ(after.isFile(), before.isFile());
            EXPECT_EQ(after.isDir(), before.isDir());
        }
    }
    struct stat info { };
    ASSERT_EQ(::lstat(fifo.constData(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    ::close(socket);
}

// Data that cannot be written to stdout is status 4 with a message, whether
// stdout is full or closed.
TEST_F(Cli, StdoutThatCannotBeWritten)
{
    for (const char* command : {"list", "--json info", "schedule read -", "--version"}) {
        for (const char* redirection : {">/dev/full", ">&-"}) {
            SCOPED_TRACE(std::string(command) + " " + redirection);
            const Outcome o
                = runShell(QStringLiteral("exec \"$0\" %1 %2").arg(QLatin1String(command), QLatin1String(redirection)));
            EXPECT_EQ(o.status, 4) << o.err.toStdString();
            EXPECT_TRUE(o.err.contains("standard output could not be written")) << o.err.toStdString();
        }
    }
    EXPECT_EQ(run({"list"}).status, 0) << "the marker is gone";
}

// A time with an offset or Z is set as the host's local time it means.
TEST_F(Cli, ClockSetConvertsOffsetsToLocalTime)
{
    extraEnvironment[QStringLiteral("TZ")] = QStringLiteral("XYZ-3"); // three hours east of UTC, all year
    struct Row {
        const char* given;
        const char* registers;
    } rows[] = {
        {"2026-12-16T12:00:00", "00 00 12 04 16 12 26"},
        {"2026-12-16T12:00:00Z", "00 00 15 04 16 12 26"},
        {"2026-12-16T12:00:00+05:00", "00 00 10 04 16 12 26"},
        {"2026-12-16T23:30:00-01:00", "00 30 03 05 17 12 26"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.given);
        const Outcome o = run({"clock", "set", row.given});
        EXPECT_EQ(o.status, 0) << o.err.toStdString();
        EXPECT_EQ(state()["clock"].toString(), QLatin1String(row.registers));
    }
}

// Ctrl+C, SIGTERM, a closed terminal (SIGHUP) or Ctrl+\ (SIGQUIT) while
// stdin keeps kd718 waiting ends it at once with status 1 and its outcome,
// and nothing reaches the device.
TEST_F(Cli, SignalWhileReadingStdin)
{
    const QByteArray before = run({"schedule", "read", "-"}).out;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(signal);
        QProcess process;
        extraEnvironment[QStringLiteral("QT_LOGGING_RULES")] = QStringLiteral("kd718.app.debug=true");
        prepare(process);
        extraEnvironment.clear();
        testing_support::StartCli(process, {"--json", "schedule", "write", "-"});
        process.setReadChannel(QProcess::StandardError);
        process.write("05/03/24 3 09:07:45 CH2 ON\r\n"); // and then nothing, the pipe kept open
        QByteArray err;
        while (!err.contains("reading the schedule from standard input") && process.waitForReadyRead(30000))
            err += process.readAllStandardError();
        ASSERT_TRUE(err.contains("reading the schedule")) << err.toStdString();
        ::kill(pid_t(process.processId()), signal);
        ASSERT_TRUE(process.waitForFinished(30000)) << "ended without stdin being closed";
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 1);
        EXPECT_EQ(QJsonDocument::fromJson(process.readAllStandardOutput())["status"].toInt(), 1);
    }
    EXPECT_EQ(run({"schedule", "read", "-"}).out, before);
}

// A signal at a step of the start (taking the marker, reading the virtual
// device's state file, between the marker and the command) ends kd718 as an
// interrupted command: status 1, its marker removed, the device untouched.
TEST_F(Cli, SignalDuringTheStart)
{
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    ASSERT_FALSE(strace.isEmpty()) << "strace is needed (scripts/install-deps.sh)";
    const QByteArray before = run({"schedule", "read", "-"}).out;
    struct Row {
        const char* call;
        const char* signal;
        bool onStateFile; // only the calls on the state file
    } rows[] = {
        {"flock", "SIGINT", false},
        {"openat", "SIGINT", true},
        {"openat", "SIGTERM", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.call) + " " + row.signal);
        QProcess process;
        prepare(process);
        testing_support::LeaksUncheckedUnderStrace(process);
        QStringList arguments {"-qq", "-f", "-o", "/dev/null", "-e", QStringLiteral("trace=%1").arg(row.call)};
        if (row.onStateFile)
            arguments << "-P" << stateFile();
        arguments << "-e" << QStringLiteral("inject=%1:signal=%2:when=1").arg(row.call, row.signal)
                  << qEnvironmentVariable("KD718_CLI") << "--json"
                  << "schedule"
                  << "write" << path("none.shd");
        writeFile(path("none.shd"), "05/03/24 3 09:07:45 CH2 ON\r\n");
        process.start(strace, arguments);
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 1) << process.readAllStandardError().toStdString();
        const QJsonObject outcome = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
        EXPECT_EQ(outcome["status"].toInt(), 1);
        EXPECT_TRUE(outcome["message"].toString().contains("interrupted"))
            << outcome["message"].toString().toStdString();
        EXPECT_FALSE(QFileInfo::exists(QDir(runtime()).filePath(core::MarkerName))) << "the marker is removed";
    }
    EXPECT_EQ(run({"schedule", "read", "-"}).out, before) << "nothing reached the device";
}

// The program's debug and info messages follow logging rules from every
// place Qt takes them from, and kd718 prints nothing of its own log when
// none asks for it.
TEST_F(Cli, LoggingRulesFromEveryPlace)
{
    const QByteArray rules = "[Rules]\nkd718.app.info=true\n";
    QDir(dir.path()).mkpath(QStringLiteral("user/QtProject"));
    QDir(dir.path()).mkpath(QStringLiteral("system/QtProject"));
    QDir(dir.path()).mkpath(QStringLiteral("nowhere"));
    writeFile(path("rules.ini"), rules);
    struct Row {
        const char* name;
        std::map<QString, QString> environment;
        const char* file; // qtlogging.ini written there
        QStringList arguments;
        bool logs;
    } rows[] = {
        {"none", {}, nullptr, {"info"}, false},
        {"QT_LOGGING_RULES", {{"QT_LOGGING_RULES", "kd718.app.info=true"}}, nullptr, {"info"}, true},
        {"QT_LOGGING_CONF", {{"QT_LOGGING_CONF", path("rules.ini")}}, nullptr, {"info"}, true},
        {"the user's qtlogging.ini", {}, "user/QtProject/qtlogging.ini", {"info"}, true},
        {"the system's qtlogging.ini", {}, "system/QtProject/qtlogging.ini", {"info"}, true},
        {"--verbose", {}, nullptr, {"--verbose", "info"}, true},
        {"a rule that only silences", {{"QT_LOGGING_RULES", "kd718.app.info=false"}}, nullptr, {"info"}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(path("user/QtProject/qtlogging.ini"));
        QFile::remove(path("system/QtProject/qtlogging.ini"));
        if (row.file)
            writeFile(path(row.file), rules);
        extraEnvironment = row.environment;
        extraEnvironment[QStringLiteral("XDG_CONFIG_HOME")] = path("user");
        extraEnvironment[QStringLiteral("XDG_CONFIG_DIRS")] = path("nowhere") + ":" + path("system");
        const Outcome o = run(row.arguments);
        extraEnvironment.clear();
        EXPECT_EQ(o.status, 0) << o.err.toStdString();
        EXPECT_EQ(o.err.contains("single-instance marker taken"), row.logs) << o.err.toStdString();
        if (!row.logs) {
            EXPECT_TRUE(o.err.isEmpty()) << o.err.toStdString();
        }
    }
}

// Words that name nothing are usage errors, and --help keeps to --json.
TEST_F(Cli, EmptyNamesAndHelpAsJson)
{
    for (const QStringList& words : {QStringList {"--record", "", "info"}, QStringList {"--record=", "info"},
                                     QStringList {"--device", "", "info"}, QStringList {"--device=", "info"}}) {
        SCOPED_TRACE(words.join(' ').toStdString());
        const Outcome o = run(words);
        EXPECT_EQ(o.status, 2) << o.err.toStdString();
        EXPECT_TRUE(o.err.contains("not an empty word")) << o.err.toStdString();
    }
    const Outcome help = run({"--json", "--help"});
    EXPECT_EQ(help.status, 0);
    const QJsonObject o = QJsonDocument::fromJson(help.out).object();
    EXPECT_TRUE(o["help"].toString().startsWith("Usage: kd718")) << help.out.toStdString();
    EXPECT_EQ(o["status"].toInt(-1), 0);
}

// A file name that is not UTF-8 would come back as other bytes: it is a
// usage error that shows its bytes, and no file is made under another name.
TEST_F(Cli, NamesThatAreNotUtf8AreRefused)
{
    writeFile(path("in.shd"), "05/03/24 3 09:07:45 CH2 ON\r\n");
    ASSERT_EQ(run({"schedule", "write", "in.shd"}).status, 0);
    ASSERT_EQ(runShell(QStringLiteral("cp in.shd \"$(printf 'old\\377.shd')\"")).status, 0);
    for (const char* command : {"read", "write"}) {
        SCOPED_TRACE(command);
        const Outcome o = runShell(QStringLiteral("\"$0\" schedule %1 \"$(printf 'old\\377.shd')\"").arg(command));
        EXPECT_EQ(o.status, 2) << o.err.toStdString();
        EXPECT_TRUE(o.err.contains("argument 3 is not UTF-8 text (its bytes: 6f 6c 64 ff 2e 73 68 64)"))
            << o.err.toStdString();
    }
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("old\uFFFD.shd"))));
    EXPECT_EQ(
        runShell(QStringLiteral("cmp in.shd \"$(printf 'old\\377.shd')\" && rm \"$(printf 'old\\377.shd')\"")).status,
        0)
        << "the file of that name is as it was";
}

// What a person reads shows control characters escaped: a line of a
// schedule in an error message.
TEST_F(Cli, ControlCharactersInMessagesAreEscaped)
{
    const Outcome o = run({"schedule", "write", "-"}, "05/03/24 3 09:07:45 CH2 \x1b]0;owned\x07\x1b[2J\r\n");
    EXPECT_EQ(o.status, 4);
    EXPECT_FALSE(o.err.contains('\x1b')) << o.err.toStdString();
    EXPECT_FALSE(o.err.contains('\x07'));
    EXPECT_TRUE(o.err.contains("\\e]0;owned\\x07\\e[2J")) << o.err.toStdString();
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
        QJsonObject s {{"mode", "app"}, {"id", 300 + n}, {"switch_ms", 240 - 60 * n}};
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
    EXPECT_TRUE(o.err.endsWith("kd718: all 4 devices done\n")) << "a summary: " << o.err.toStdString();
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
        EXPECT_EQ(cells.value(1), QStringLiteral("kd%1").arg(n).toLatin1()) << "its port";
        EXPECT_EQ(cells.value(2), QByteArray::number(300 + n));
        EXPECT_EQ(cells.value(3), n % 2 ? QByteArray("ok") : QByteArray("FAILED"));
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

// Two devices with one identifier on one port (or on ports that are not
// known) cannot be told apart after a restart: neither is touched, the
// others are; list and a single-device command say so.
TEST_F(Station, DevicesWithOneIdentifierAreLeftAlone)
{
    addDevice(1, {{"port", "slot-a"}});
    addDevice(2, {{"id", 301}, {"port", "slot-a"}});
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
    EXPECT_TRUE(o.err.contains("choose one by its port or path")) << o.err.toStdString();
}

// Twins on two ports (a jig's slots) are told apart by their ports: both are
// programmed, each followed across its restarts by its port; the one that
// fails is redone by its port, and a single twin is chosen by it.
TEST_F(Station, TwinsOnTwoPortsAreServed)
{
    addDevice(1, {{"port", "1-1.1"}});
    addDevice(2, {{"id", 301}, {"port", "1-1.2"}, {"fail_after_sends", 800}});
    addDevice(3, {{"id", 301}, {"port", "1-1.3"}});
    Outcome o = run({"list"});
    EXPECT_FALSE(o.err.contains("cannot be told apart")) << o.err.toStdString();
    EXPECT_TRUE(o.out.contains("virtual:kd2/1  application  version 261  id 301  port 1-1.2")) << o.out.toStdString();

    o = run({"--all", "--json", "flash", "fw.cbin"});
    EXPECT_EQ(o.status, 1) << o.err.toStdString();
    const QJsonArray rows = QJsonDocument::fromJson(o.out).array();
    ASSERT_EQ(rows.size(), 3) << o.out.toStdString();
    for (const QJsonValue& row : rows) {
        const bool failing = row["port"] == QStringLiteral("1-1.2");
        EXPECT_EQ(row["result"].toString(), failing ? QStringLiteral("failed") : QStringLiteral("ok"))
            << o.out.toStdString();
        // Each came back at its own port, not at its twin's.
        EXPECT_EQ(row["path"].toString().section(QLatin1Char('/'), 0, 0),
                  QStringLiteral("virtual:kd%1").arg(row["port"].toString().right(1)));
    }
    EXPECT_TRUE(programmed(1));
    EXPECT_TRUE(programmed(3));
    const QByteArray redo = "kd718 --device usb:1-1.2 flash fw.cbin";
    EXPECT_TRUE(o.err.contains("redo only those: " + redo)) << o.err.toStdString();

    QJsonObject fixed = device(2);
    fixed.remove("fail_after_sends");
    writeFileJson(deviceFile(2), fixed);
    o = run(QString::fromLatin1(redo).split(' ').mid(1));
    EXPECT_EQ(o.status, 0) << o.err.toStdString();
    EXPECT_TRUE(programmed(2));
    o = run({"--device", "1-1.3", "info"});
    EXPECT_EQ(o.status, 0) << o.err.toStdString();
    EXPECT_TRUE(o.out.contains("virtual:kd3/1")) << o.out.toStdString();
}

// Ctrl+C (SIGINT) in the middle of a station run: every device's task ends
// and is reported, and the next command may run (the marker is gone).
TEST_F(Station, InterruptEndsTheRunAndFreesTheDevices)
{
    for (int n = 1; n <= 2; ++n)
        addDevice(n, {{"latency_ms", 1}});
    QProcess process;
    prepare(process);
    testing_support::StartCli(process, {"--all", "--json", "flash", "fw.cbin"});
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

// A KD718 that does not answer its identification, or leaves during it, is
// not left out: a failed row with its path and reason, status 1; list names
// it with what could not be read.
TEST_F(Station, DevicesThatCouldNotBeIdentifiedAreFailedRows)
{
    addDevice(1);
    addDevice(2, {{"fail_after_sends", 0}});
    addDevice(3, {{"remove_after_sends", 1}});
    Outcome o = run({"--all", "--json", "clock", "set", "2030-01-02T03:04:05"});
    EXPECT_EQ(o.status, 1) << o.err.toStdString();
    const QJsonArray rows = QJsonDocument::fromJson(o.out).array();
    ASSERT_EQ(rows.size(), 3) << o.out.toStdString();
    for (const QJsonValue& row : rows) {
        const QString path = row["path"].toString();
        SCOPED_TRACE(path.toStdString());
        const bool good = path.startsWith(QLatin1String("virtual:kd1/"));
        EXPECT_EQ(row["result"].toString(), good ? QStringLiteral("ok") : QStringLiteral("failed"));
        if (!good) {
            EXPECT_TRUE(row["error"].toString().startsWith(QLatin1String("not identified"))) << o.out.toStdString();
        }
    }
    EXPECT_EQ(device(1)["clock"].toString(), QStringLiteral("05 04 03 04 02 01 30"));
    EXPECT_TRUE(o.err.contains("redo only those: kd718 --device usb:kd2 --device usb:kd3")) << o.err.toStdString();

    o = run({"list"});
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(o.out.contains("virtual:kd2/1  not identified: reading the device type: ReadDeviceType"))
        << o.out.toStdString();
    // The unplugged one was plugged in again (its removal fires once): found.
    EXPECT_TRUE(o.out.contains("virtual:kd3/1  application")) << o.out.toStdString();

    o = run({"--device", "virtual:kd2/1", "info"});
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(o.err.contains("could not be identified")) << o.err.toStdString();
}

// Every KD718 a run saw ends in exactly one row, whatever request of its
// identification fails or finds it gone; the others are done, and the status
// is 1. The device that fails is the last to be asked, while the others are
// still being identified.
TEST_F(Station, AFaultAtEachRequestOfTheIdentificationIsARow)
{
    const struct {
        const char* fault;
        int request;         // 0 type, 1 version, 2 identifier
        QStringList reasons; // one of them
    } rows[] = {
        {"fail_after_sends", 0, {"not identified: reading the device type"}},
        {"fail_after_sends", 1, {"not identified: reading the firmware version"}},
        {"fail_after_sends", 2, {"clock register"}},
        {"remove_after_sends", 0, {"left while it was being identified", "not identified: reading the device type"}},
        {"remove_after_sends",
         1,
         {"left while it was being identified", "not identified: reading the firmware version"}},
        {"remove_after_sends", 2, {"left while it was being identified", "unplugged"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(row.fault).arg(row.request).toStdString());
        for (int n = 1; n <= 3; ++n)
            addDevice(n, {{"latency_ms", 2}});
        addDevice(4, {{row.fault, row.request}});
        const Outcome o = run({"--all", "--json", "clock", "set", "2030-01-02T03:04:05"});
        EXPECT_EQ(o.status, 1) << o.err.toStdString();
        const QJsonArray array = QJsonDocument::fromJson(o.out).array();
        EXPECT_EQ(array.size(), 4) << o.out.toStdString();
        QStringList paths;
        for (const QJsonValue& r : array) {
            const QString path = r["path"].toString();
            paths << path.section(QLatin1Char('/'), 0, 0);
            const bool faulty = path.startsWith(QLatin1String("virtual:kd4/"));
            EXPECT_EQ(r["result"].toString(), faulty ? QStringLiteral("failed") : QStringLiteral("ok"))
                << path.toStdString();
            if (faulty) {
                const QString error = r["error"].toString();
                EXPECT_TRUE(std::any_of(row.reasons.begin(), row.reasons.end(), [&](const QString& reason) {
                    return error.contains(reason);
                })) << error.toStdString();
            }
        }
        paths.sort();
        EXPECT_EQ(paths, QStringList({"virtual:kd1", "virtual:kd2", "virtual:kd3", "virtual:kd4"}));
        EXPECT_TRUE(o.err.contains("redo only those: kd718 --device ")) << o.err.toStdString();
    }
}

// The soak of a bench: eight devices, one of them unplugged at the third
// request of its identification, every command that runs with --all; each
// run reports all eight, the unplugged one failed (info and run need not
// reach it: they may report it as it was identified), and the status follows
// the rows. KD718_SOAK_RUNS sets the runs of each command (one here; twenty
// by hand).
TEST_F(Station, SoakEveryDeviceIsReported)
{
    const int runs = std::max(1, qEnvironmentVariableIntValue("KD718_SOAK_RUNS"));
    writeFile(path("site.shd"), "05/03/24 3 09:07:45 CH2 ON\r\n");
    writeFile(path("one-page.cbin"), image.left(100));
    const QStringList commands[] = {
        {"info"},
        {"clock"},
        {"clock", "set", "2030-01-02T03:04:05"},
        {"schedule", "read", "folder"},
        {"schedule", "write", "site.shd"},
        {"schedule", "diff", "site.shd"},
        {"flash", "one-page.cbin"},
        {"boot"},
        {"run"},
    };
    for (const QStringList& command : commands) {
        const bool reachesDevice = command[0] != QLatin1String("info") && command[0] != QLatin1String("run");
        int complete = 0;
        for (int i = 0; i < runs; ++i) {
            SCOPED_TRACE((command.join(' ') + QStringLiteral(" run %1").arg(i + 1)).toStdString());
            for (int n = 1; n <= 8; ++n)
                addDevice(n,
                          n == 5 ? QJsonObject {{"remove_after_sends", 2}, {"switch_ms", 20}}
                                 : QJsonObject {{"switch_ms", 20}});
            const Outcome o = run(QStringList {"--all", "--json"} + command);
            const QJsonArray array = QJsonDocument::fromJson(o.out).array();
            QStringList seen;
            bool failed = false, faultyFailed = false;
            for (const QJsonValue& r : array) {
                const QString path = r["path"].toString();
                seen << path.section(QLatin1Char('/'), 0, 0);
                failed = failed || r["result"] == QStringLiteral("failed");
                faultyFailed = faultyFailed
                    || (path.startsWith(QLatin1String("virtual:kd5/")) && r["result"] == QStringLiteral("failed"));
            }
            seen.sort();
            const bool all = seen
                == QStringList({"virtual:kd1", "virtual:kd2", "virtual:kd3", "virtual:kd4", "virtual:kd5",
                                "virtual:kd6", "virtual:kd7", "virtual:kd8"});
            EXPECT_TRUE(all) << o.out.toStdString();
            if (reachesDevice) {
                EXPECT_TRUE(faultyFailed) << o.out.toStdString();
            }
            const int status = failed || command.value(1) == QLatin1String("diff") ? 1 : 0;
            EXPECT_EQ(o.status, status) << o.err.toStdString();
            complete += all && o.status == status && (faultyFailed || !reachesDevice);
        }
        if (runs > 1)
            std::printf("soak: %s: every device reported in %d of %d runs\n", qPrintable(command.join(' ')), complete,
                        runs);
    }
}

// Line mode on a production line: a device plugged in (its state file
// appears, or its "attached" turns true) is programmed once, however often it
// restarts meanwhile, while the one before may still run; a line each and a
// running total; --count ends it.
TEST_F(Station, LineModeProgramsEachDeviceOncePerPlug)
{
    addDevice(1);
    addDevice(3, {{"attached", false}});
    QProcess process;
    prepare(process);
    testing_support::StartCli(process, {"--each", "--count", "3", "--json", "--log", "line.jsonl", "flash", "fw.cbin"});
    int step = 0;
    const Outcome o = testing_support::FinishProcessPumping(process, {"--each"}, [&](const QByteArray& err) {
        if (step == 0 && err.contains("waiting for 3 KD718 devices")) {
            addDevice(2); // plugged in while the first one is programmed
            ++step;
        } else if (step == 1 && err.contains("2 devices: 2 done")) {
            QJsonObject s = device(3);
            s["attached"] = true;
            writeFileJson(deviceFile(3), s);
            ++step;
        }
        return step == 2;
    });
    EXPECT_EQ(o.status, 0) << o.err.toStdString();
    EXPECT_TRUE(o.err.contains("3 devices: 3 done, 0 failed")) << o.err.toStdString();
    QList<int> ids;
    for (const QByteArray& line : o.out.trimmed().split('\n')) {
        const QJsonObject row = QJsonDocument::fromJson(line).object();
        EXPECT_EQ(row["result"].toString(), QStringLiteral("ok")) << line.toStdString();
        ids << row["id"].toInt();
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, QList<int>({301, 302, 303})) << "each once: " << o.out.toStdString();
    for (int n = 1; n <= 3; ++n)
        EXPECT_TRUE(programmed(n)) << n;
    EXPECT_EQ(testing_support::ReadFile(path("line.jsonl")).count("\"result\":\"ok\""), 3) << "each logged";
}

// The station log: a JSON line per device as it is done, appended run
// after run (earlier lines stay as they were), with what a workshop keeps
// and the image's SHA-256, never its bytes; a log that cannot be opened
// stops the command before any device is touched (status 4).
TEST_F(Station, StationLogRecordsEveryDevice)
{
    addDevice(1);
    addDevice(2, {{"fail_after_sends", 800}});
    addDevice(3, {{"mode", "boot"}});
    const QString log = path("bench log.jsonl");
    Outcome o = run({"--all", "--log", log, "flash", "fw.cbin"});
    EXPECT_EQ(o.status, 1) << o.err.toStdString();
    const QByteArray first = testing_support::ReadFile(log);
    const QList<QByteArray> lines = first.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 3) << first.toStdString();
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
    for (const QByteArray& line : lines) {
        const QJsonObject e = QJsonDocument::fromJson(line).object();
        SCOPED_TRACE(line.toStdString());
        const int id = e["id"].toInt();
        EXPECT_TRUE(QDateTime::fromString(e["time"].toString(), Qt::ISODateWithMs).isValid());
        EXPECT_FALSE(e["host"].toString().isEmpty());
        EXPECT_EQ(e["command"].toString(), QStringLiteral("flash fw.cbin"));
        EXPECT_EQ(e["port"].toString(), QStringLiteral("kd%1").arg(id - 300));
        EXPECT_EQ(e["sha256"].toString(), sha);
        EXPECT_EQ(e["version_before"].toInt(), 261);
        EXPECT_EQ(e["result"].toString(), id == 302 ? QStringLiteral("failed") : QStringLiteral("ok"));
        if (id == 302) {
            EXPECT_TRUE(e["step"].toString().startsWith(QLatin1String("programming page"))) << "step and reason apart";
            EXPECT_FALSE(e["reason"].toString().isEmpty());
        } else {
            EXPECT_EQ(e["version_after"].toInt(), 261);
        }
    }
    EXPECT_FALSE(first.contains(image.left(16).toHex().toUpper())) << "no image bytes";

    o = run({"--device", "301", "--log", log, "clock", "set"});
    EXPECT_EQ(o.status, 0) << o.err.toStdString();
    const QByteArray second = testing_support::ReadFile(log);
    EXPECT_TRUE(second.startsWith(first)) << "appended";
    EXPECT_EQ(second.count('\n'), 4);

    const QByteArray before = testing_support::ReadFile(deviceFile(1));
    o = run({"--all", "--log", dir.path(), "clock", "set"});
    EXPECT_EQ(o.status, 4) << o.err.toStdString();
    EXPECT_TRUE(o.err.contains("the station log")) << o.err.toStdString();
    EXPECT_EQ(testing_support::ReadFile(deviceFile(1)), before) << "no device touched";
}

// Ctrl+C ends line mode: the devices done are reported, status 0; a state
// file that leaves is a device pulled out, and one that comes back is
// plugged in again.
TEST_F(Station, LineModeEndsWithCtrlC)
{
    addDevice(1);
    QProcess process;
    prepare(process);
    testing_support::StartCli(process, {"--each", "info"});
    int step = 0;
    QJsonObject kept;
    const Outcome o = testing_support::FinishProcessPumping(process, {"--each"}, [&](const QByteArray& err) {
        if (step == 0 && err.contains("1 device: 1 done")) {
            kept = device(1);
            QFile::remove(deviceFile(1));
            addDevice(2);
            ++step;
        } else if (step == 1 && err.contains("2 devices: 2 done")) {
            writeFileJson(deviceFile(1), kept);
            ++step;
        } else if (step == 2 && err.contains("3 devices: 3 done")) {
            ::kill(pid_t(process.processId()), SIGINT);
            ++step;
        }
        return step == 3;
    });
    EXPECT_EQ(o.status, 0) << o.err.toStdString();
    EXPECT_EQ(o.out.count("ok  "), 3) << o.out.toStdString();
    EXPECT_EQ(o.out.count("virtual:kd1/"), 2) << "plugged in twice: " << o.out.toStdString();
    EXPECT_TRUE(o.out.contains("virtual:kd1/2")) << o.out.toStdString();
}

// list with nothing attached says so on stderr, status 0; with --json an
// empty array.
TEST_F(Station, ListWithNothingAttached)
{
    addDevice(1, {{"attached", false}});
    for (const bool json : {false, true}) {
        const Outcome o = run(json ? QStringList {"--json", "list"} : QStringList {"list"});
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, json ? QByteArray("[]\n") : QByteArray());
        EXPECT_TRUE(o.err.contains("no KD718 is attached")) << o.err.toStdString();
    }
}

// A state file's name is part of its device's path: shown to a person with
// its control characters escaped, as it is in JSON, and quoted for the shell
// in the redo line.
TEST_F(Station, ControlCharactersInPathsAreEscaped)
{
    const QString name = QStringLiteral("a\nforged line\x1b]0;title\x07\x1b[2J");
    // It does not answer: the redo line names it by its path.
    writeFileJson(QDir(simulator).filePath(name + QStringLiteral(".json")), {{"fail_after_sends", 0}});
    Outcome o = run({"list"});
    EXPECT_EQ(o.status, 0) << o.err.toStdString();
    EXPECT_EQ(o.out.count('\n'), 1) << o.out.toStdString();
    EXPECT_FALSE(o.out.contains('\x1b'));
    EXPECT_TRUE(o.out.startsWith("virtual:a\\nforged line\\e]0;title\\x07\\e[2J/1  not identified"))
        << o.out.toStdString();
    o = run({"--json", "list"});
    EXPECT_EQ(QJsonDocument::fromJson(o.out).array().at(0).toObject().value("path").toString(),
              QStringLiteral("virtual:%1/1").arg(name));
    o = run({"--all", "boot"});
    EXPECT_EQ(o.status, 1);
    EXPECT_FALSE(o.out.contains('\x1b') || o.err.contains('\x1b'));
    EXPECT_TRUE(o.err.contains("kd718 --device $'usb:a\\nforged line\\x1b]0;title\\x07\\x1b[2J' boot"))
        << o.err.toStdString();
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
        {{"--device", "301", "--device", "302", "list"}, 2, "", "several --device"},
        {{"--device", "301", "--device", "302", "clock"}, 0, "virtual:kd2/1", ""},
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

namespace {

// Schedules across a site: a file checked without a device, devices
// compared with it, and every device's table saved.
class Site : public Station {
public:
    // A table holding these entries (16 hex digits each) in order, every
    // other entry empty.
    static QString table(const QList<QByteArray>& entries)
    {
        QByteArray bytes(960, char(0xFF));
        for (int i = 0; i < entries.size(); ++i)
            bytes.replace(i * 8, 8, QByteArray::fromHex(entries[i]));
        return QString::fromLatin1(bytes.toHex());
    }
    QByteArray read(const QString& name) const
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    }
    // The site's file: a comment and three entries.
    static constexpr const char* SiteFile = "# site schedule\r\n05/03/24 3 09:07:45 CH2 ON\r\n"
                                            "31/12/99 7 23:59:59 CH- OFF\r\n**/**/** * 18:30:00 CH1 ON\r\n";
    const QList<QByteArray> site {"0503240309074521", "31129907235959F0", "AAAAAA0A18300011"};
};

// What check reports, and that it needs neither a device nor the marker: it
// runs while the window holds the marker and no KD718 is attached.
TEST_F(Site, CheckWithoutADevice)
{
    holder = std::make_unique<os::InstanceMarker>(core::MarkerName, runtime());
    ASSERT_EQ(holder->TryAdd(), os::InstanceMarker::Result::Taken);
    QByteArray tooMany = "# 121 lines\n";
    for (int i = 0; i < 121; ++i)
        tooMany += QStringLiteral("01/01/24 1 00:%1:%2 CH1 ON\n")
                       .arg(i / 60, 2, 10, QChar('0'))
                       .arg(i % 60, 2, 10, QChar('0'))
                       .toLatin1();
    struct Row {
        const char* name;
        QByteArray file;
        int status;
        QList<QByteArray> out;
        const char* err;
    } rows[] = {
        {"byte-order mark and CR LF lines, as the window reads them",
         "\xEF\xBB\xBF# site\r\n05/03/24 3 09:07:45 CH2 ON\r\n",
         0,
         {"f.shd: 1 schedule line (1 empty or comment line(s) skipped), 0 errors, 0 warnings; a write takes it\n"},
         ""},
        {"warnings never block",
         "05/03/24 3 09:07:45 CH2 ON\n32/13/24 0 24:60:60 CH2 ON\n31/04/** 1 00:00:00 CH1 ON\n"
         "05/03/24 3 09:07:45 CH2 OFF\n05/03/24 3 09:07:45 CH2 ON\n01/01/-- 1 00:00:00 CH1 ON\n",
         0,
         {"f.shd, line 2: warning: day 32 is outside 1-31\n", "f.shd, line 2: warning: month 13 is outside 1-12\n",
          "f.shd, line 2: warning: weekday 0 is outside 1-7 (1 = Sunday .. 7 = Saturday, as the device clock counts)\n",
          "f.shd, line 2: warning: hours 24 is outside 00-23\n",
          "f.shd, line 2: warning: minutes 60 is outside 00-59\n",
          "f.shd, line 2: warning: seconds 60 is outside 00-59\n", "f.shd, line 3: warning: month 04 has no day 31\n",
          "f.shd, line 4: warning: switches CH2 OFF at the moment at which line 1 switches it ON\n",
          "f.shd, line 5: warning: the same entry as line 1\n",
          "f.shd, line 6: warning: a field \"--\" makes the entry empty",
          "6 schedule lines, 0 errors, 11 warnings; a write takes it\n"},
         ""},
        {"every malformed line, by the file's line numbers",
         "# c\n05/03/24 3 9:07:45 CH2 ON\n\n05/03/24 3 09:07:45 ch2 on\n",
         4,
         {"f.shd, line 2: not a schedule line: 05/03/24 3 9:07:45 CH2 ON\n",
          "f.shd, line 4: not a schedule line: 05/03/24 3 09:07:45 ch2 on\n"},
         "2 errors, 0 warnings; a write refuses it"},
        {"more lines than the entries",
         tooMany,
         4,
         {"f.shd, line 122: more schedule lines than the device's 120 entries hold; a write refuses the file\n"},
         "a write refuses it"},
        {"UTF-16",
         QByteArray("\xFF\xFE"
                    "0\0"
                    "5\0",
                    6),
         4,
         {},
         "UTF-16 LE"},
        {"no entry",
         "# only a comment\n",
         0,
         {"f.shd: 0 schedule lines (1 empty or comment line(s) skipped), 0 errors, 0 warnings; a write takes it\n"},
         "kd718: warning: f.shd holds no schedule entry: a write empties the device's whole table (all 120 entries)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        writeFile(path("f.shd"), row.file);
        const Outcome o = run({"schedule", "check", "f.shd"});
        EXPECT_EQ(o.status, row.status) << o.err.toStdString();
        for (const QByteArray& line : row.out)
            EXPECT_TRUE(o.out.contains(line)) << line.toStdString() << " in\n" << o.out.toStdString();
        EXPECT_TRUE(o.err.contains(row.err)) << o.err.toStdString();
        // The same from standard input.
        const Outcome in = run({"schedule", "check", "-"}, row.file);
        EXPECT_EQ(in.status, row.status);
        EXPECT_EQ(in.out.count('\n'), o.out.count('\n'));
    }

    // A write names the first bad line as check does.
    holder.reset();
    writeFile(path("f.shd"), rows[2].file);
    const Outcome write = run({"schedule", "write", "f.shd"});
    EXPECT_EQ(write.status, 4);
    EXPECT_TRUE(write.err.contains(rows[2].out[0].trimmed())) << write.err.toStdString();

    // JSON: the entries' fields as text, the findings with their lines.
    writeFile(path("f.shd"), "# c\n**/03/24 3 09:07:45 CH- OFF\n05/03/24 9 09:07:45 CH2 ON\nbad\n");
    const Outcome json = run({"--json", "schedule", "check", "f.shd"});
    EXPECT_EQ(json.status, 4);
    const QJsonObject doc = QJsonDocument::fromJson(json.out).object();
    EXPECT_EQ(doc["result"].toString(), QStringLiteral("failed"));
    const QJsonArray entries = doc["entries"].toArray();
    ASSERT_EQ(entries.size(), 2) << json.out.toStdString();
    EXPECT_EQ(entries[0]["line"].toInt(), 2);
    EXPECT_EQ(entries[0]["entry"].toInt(), 1);
    EXPECT_EQ(entries[0]["day"].toString(), QStringLiteral("**"));
    EXPECT_EQ(entries[0]["channel"].toString(), QStringLiteral("-"));
    EXPECT_EQ(entries[0]["state"].toString(), QStringLiteral("OFF"));
    EXPECT_EQ(entries[1]["weekday"].toString(), QStringLiteral("9"));
    const QJsonArray findings = doc["findings"].toArray();
    ASSERT_EQ(findings.size(), 2) << json.out.toStdString();
    EXPECT_EQ(findings[0]["line"].toInt(), 3);
    EXPECT_EQ(findings[0]["severity"].toString(), QStringLiteral("warning"));
    EXPECT_EQ(findings[0]["field"].toString(), QStringLiteral("weekday"));
    EXPECT_EQ(findings[1]["line"].toInt(), 4);
    EXPECT_EQ(findings[1]["severity"].toString(), QStringLiteral("error"));
    EXPECT_EQ(run({"--device", "301", "schedule", "check", "f.shd"}).status, 2);
}

// Each device against the site's file: the same (an empty entry counts as
// empty whatever its bytes), one entry different, an entry empty on either
// side, and one failing mid-read. The lines printed after the table write the
// file into the devices that differ; then all of them hold it.
TEST_F(Site, DiffOfEveryDevice)
{
    writeFile(path("site.shd"), SiteFile);
    addDevice(1, {{"schedule", table(site + QList<QByteArray> {"FFFFFFFFFFFFFFFF", "01FF240100000010"})}});
    addDevice(2, {{"schedule", table({site[0], "31129907235959F1", site[2]})}});
    addDevice(3, {{"schedule", table(site + QList<QByteArray> {"0101300200000011"})}});
    addDevice(4, {{"schedule", table({site[0], site[1]})}});
    addDevice(5, {{"schedule", table(site)}, {"fail_after_sends", 3 + 100}, {"switch_ms", 20}});

    Outcome o = run({"--all", "schedule", "diff", "site.shd"});
    EXPECT_EQ(o.status, 1) << o.err.toStdString();
    const QByteArray blocks = "virtual:kd2/1 (302):\n"
                              "entry 2 (site.shd, line 3):\n"
                              "  device  31/12/99 7 23:59:59 CH- ON\n"
                              "  file    31/12/99 7 23:59:59 CH- OFF\n"
                              "\n"
                              "virtual:kd3/1 (303):\n"
                              "entry 4:\n"
                              "  device  01/01/30 2 00:00:00 CH1 ON\n"
                              "  file    (empty)\n"
                              "\n"
                              "virtual:kd4/1 (304):\n"
                              "entry 3 (site.shd, line 4):\n"
                              "  device  (empty)\n"
                              "  file    **/**/** * 18:30:00 CH1 ON\n"
                              "\n"
                              "PATH";
    EXPECT_TRUE(o.out.startsWith(blocks)) << o.out.toStdString();
    const QList<QByteArray> lines = o.out.mid(blocks.size() - 4).split('\n');
    const char* results[] = {"same", "differs", "differs", "differs", "FAILED"};
    for (int n = 1; n <= 5; ++n) {
        const QList<QByteArray> cells = lines.value(n).simplified().split(' ');
        EXPECT_EQ(cells.value(2), QByteArray::number(300 + n)) << lines.value(n).toStdString();
        EXPECT_EQ(cells.value(3), results[n - 1]) << lines.value(n).toStdString();
    }
    EXPECT_TRUE(lines.value(5).contains("ReadScheduleWord(100)")) << lines.value(5).toStdString();
    EXPECT_TRUE(o.err.contains("redo only those: kd718 --device 305 schedule diff site.shd")) << o.err.toStdString();
    const QByteArray writeLine
        = "write it into those: kd718 --device 302 --device 303 --device 304 schedule write site.shd";
    EXPECT_TRUE(o.err.contains(writeLine)) << o.err.toStdString();

    o = run({"--all", "--json", "schedule", "diff", "site.shd"});
    const QJsonArray rows = QJsonDocument::fromJson(o.out).array();
    ASSERT_EQ(rows.size(), 5) << o.out.toStdString();
    EXPECT_EQ(rowOf(rows, 301)["result"].toString(), QStringLiteral("same"));
    EXPECT_EQ(rowOf(rows, 305)["result"].toString(), QStringLiteral("failed"));
    const QJsonObject d = rowOf(rows, 302)["differences"].toArray()[0].toObject();
    EXPECT_EQ(d["entry"].toInt(), 2);
    EXPECT_EQ(d["file_line"].toInt(), 3);
    EXPECT_EQ(d["device"]["state"].toString(), QStringLiteral("ON"));
    EXPECT_EQ(d["file"]["state"].toString(), QStringLiteral("OFF"));
    EXPECT_TRUE(rowOf(rows, 304)["differences"].toArray()[0].toObject()["device"].isNull());

    // One device: its differences on stdout, status 0 or 1.
    o = run({"--device", "302", "schedule", "diff", "site.shd"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out,
              "entry 2 (site.shd, line 3):\n"
              "  device  31/12/99 7 23:59:59 CH- ON\n"
              "  file    31/12/99 7 23:59:59 CH- OFF\n");
    EXPECT_TRUE(o.err.contains("1 entry of 120 differ from site.shd")) << o.err.toStdString();
    o = run({"--device", "301", "schedule", "diff", "site.shd"});
    EXPECT_EQ(o.status, 0) << o.out.toStdString();
    EXPECT_EQ(o.out, "the device holds the schedule of site.shd\n");

    // As the lines said: write, repair the silent one, compare again.
    const QStringList words = QString::fromLatin1(writeLine.mid(writeLine.indexOf("kd718 ") + 6)).split(' ');
    EXPECT_EQ(run(words).status, 0);
    QJsonObject kd5 = device(5);
    kd5.remove("fail_after_sends");
    writeFileJson(deviceFile(5), kd5);
    o = run({"--all", "schedule", "diff", "site.shd"});
    EXPECT_EQ(o.status, 0) << o.out.toStdString() << o.err.toStdString();
    EXPECT_EQ(o.out.count(" same "), 5) << o.out.toStdString();
}

// schedule read with several devices: one file per device in a folder made
// for it, none for the device that failed mid-read.
TEST_F(Site, ReadEveryDeviceIntoAFolder)
{
    addDevice(1, {{"schedule", table(site)}});
    addDevice(2, {{"schedule", table({"FFFFFFFFFFFFFFFF", site[2]})}});
    addDevice(3, {{"schedule", table(site)}, {"fail_after_sends", 3 + 100}});
    Outcome o = run({"--all", "schedule", "read", "visit/december"});
    EXPECT_EQ(o.status, 1) << o.err.toStdString();
    EXPECT_EQ(read("visit/december/301.shd"), QByteArray(SiteFile).mid(17));
    EXPECT_EQ(read("visit/december/302.shd"), "**/**/** * 18:30:00 CH1 ON\r\n");
    EXPECT_FALSE(QFile::exists(path("visit/december/303.shd")));
    EXPECT_TRUE(o.out.contains("3 entries saved to visit/december/301.shd")) << o.out.toStdString();
    // The redo line names the folder as a folder, also for a single device.
    const QByteArray redo = "kd718 --device 303 schedule read visit/december/";
    EXPECT_TRUE(o.err.contains("redo only those: " + redo)) << o.err.toStdString();
    QJsonObject fixed = device(3);
    fixed.remove("fail_after_sends");
    writeFileJson(deviceFile(3), fixed);
    const Outcome again = run(QString::fromLatin1(redo).split(' ').mid(1));
    EXPECT_EQ(again.status, 0) << again.err.toStdString();
    EXPECT_EQ(read("visit/december/303.shd"), QByteArray(SiteFile).mid(17));

    o = run({"--device", "301", "--device", "302", "--json", "schedule", "read", "visit"});
    EXPECT_EQ(o.status, 0) << o.err.toStdString();
    const QJsonArray rows = QJsonDocument::fromJson(o.out).array();
    const QJsonArray entries = rowOf(rows, 302)["table"].toArray();
    ASSERT_EQ(entries.size(), 1) << o.out.toStdString();
    EXPECT_EQ(entries[0]["entry"].toInt(), 2) << "its place in the device";
    EXPECT_EQ(entries[0]["hours"].toString(), QStringLiteral("18"));
    EXPECT_EQ(read("visit/302.shd"), read("visit/december/302.shd"));

    EXPECT_EQ(run({"--all", "schedule", "read", "-"}).status, 2);
    EXPECT_EQ(run({"--all", "schedule", "read", "fw.cbin"}).status, 4) << "a file, not a folder";
}

// In the folder, schedule read writes only its own files: a link planted
// under a device's name is not followed (its target stays), a FIFO or a
// folder there stays, a file from before is replaced and the row says so.
// Another program saving into the folder (its lock held) stops the run
// before any device; a link as the folder, or a folder that cannot be
// made, is refused with the reason.
TEST_F(Site, FolderModeWritesOnlyItsOwnFiles)
{
    for (int n = 1; n <= 4; ++n)
        addDevice(n, {{"schedule", table(site)}});
    QDir(dir.path()).mkpath(QStringLiteral("out/304.shd"));
    writeFile(path("victim.shd"), "the user's file");
    ASSERT_TRUE(QFile::link(path("victim.shd"), path("out/301.shd")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("out/302.shd")).constData(), 0600), 0);
    writeFile(path("out/303.shd"), "from before");
    const Outcome o = run({"--all", "--json", "schedule", "read", "out"});
    EXPECT_EQ(o.status, 1) << o.err.toStdString();
    const QJsonArray rows = QJsonDocument::fromJson(o.out).array();
    ASSERT_EQ(rows.size(), 4) << o.out.toStdString();
    struct Row {
        int id;
        const char* error; // empty: saved
    } table[] = {
        {301, "out/301.shd: it is a symbolic link"},
        {302, "out/302.shd: it is a FIFO"},
        {303, ""},
        {304, "out/304.shd: it is a folder"},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.id);
        const QJsonObject r = rowOf(rows, row.id);
        EXPECT_EQ(r["result"].toString(), *row.error ? QStringLiteral("failed") : QStringLiteral("ok"));
        EXPECT_TRUE(r["error"].toString().contains(QLatin1String(row.error))) << r["error"].toString().toStdString();
        EXPECT_FALSE(r["error"].toString().contains("saving the schedule to out/30" + QString::number(row.id % 10)
                                                    + ".shd: saving"))
            << "said once";
    }
    EXPECT_TRUE(rowOf(rows, 303)["replaced"].toBool());
    EXPECT_EQ(read("victim.shd"), "the user's file");
    EXPECT_TRUE(QFileInfo(path("out/301.shd")).isSymLink());
    EXPECT_EQ(read("out/303.shd"), QByteArray(SiteFile).mid(17));
    const QStringList left
        = QDir(path("out")).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    EXPECT_EQ(left.size(), 5) << "no temporary file left beside the lock: " << left.join(' ').toStdString();

    // Plain output names the replaced file.
    EXPECT_TRUE(run({"--device", "303", "--device", "301", "schedule", "read", "out"})
                    .out.contains("saved to out/303.shd, replacing the file of that name"));

    const int held = ::open(QFile::encodeName(path("out/.kd718-lock")).constData(), O_RDWR);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    writeFile(path("out/303.shd"), "another station's");
    Outcome busy = run({"--all", "schedule", "read", "out"});
    ::close(held);
    EXPECT_EQ(busy.status, 4);
    EXPECT_TRUE(busy.err.contains("the folder out is in use: another program is saving schedules into it"))
        << busy.err.toStdString();
    EXPECT_EQ(read("out/303.shd"), "another station's");

    ASSERT_TRUE(QFile::link(path("out"), path("linked")));
    writeFile(path("plain"), "x");
    QDir(dir.path()).mkdir(QStringLiteral("planted"));
    ASSERT_TRUE(QFile::link(path("made-by-the-link"), path("planted/.kd718-lock")));
    struct Refused {
        const char* folder;
        const char* error;
    } refused[] = {
        {"linked", "linked is a symbolic link"},
        {"plain/sub", "the folder plain/sub cannot be used: Not a directory"},
        {"plain", "plain is not a folder"},
        {"planted", "the folder planted cannot be locked: its .kd718-lock is not a regular file"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.folder);
        const Outcome f = run({"--all", "schedule", "read", r.folder});
        EXPECT_EQ(f.status, 4);
        EXPECT_TRUE(f.err.contains(r.error)) << f.err.toStdString();
    }
    EXPECT_EQ(read("out/303.shd"), "another station's");
    EXPECT_FALSE(QFileInfo::exists(path("made-by-the-link"))) << "a planted lock link is not followed";
}

// Stopped (SIGKILL, by strace) at each step of putting its files in place,
// a run leaves every file of the folder the old one or the new one, whole;
// the next run completes and leaves no temporary file behind.
TEST_F(Site, FolderSaveKilledAtEachStep)
{
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    ASSERT_FALSE(strace.isEmpty()) << "strace is needed (scripts/install-deps.sh)";
    addDevice(1, {{"schedule", table(site)}});
    addDevice(2, {{"schedule", table({site[2]})}});
    const QByteArray new301 = QByteArray(SiteFile).mid(17), new302 = "**/**/** * 18:30:00 CH1 ON\r\n";
    QDir(dir.path()).mkdir(QStringLiteral("out"));
    int killed = 0;
    for (const char* call : {"fchmod", "fsync", "renameat"}) {
        for (int n = 1; n <= 2; ++n) {
            SCOPED_TRACE(QStringLiteral("%1 #%2").arg(QLatin1String(call)).arg(n).toStdString());
            writeFile(path("out/301.shd"), "old");
            QFile::remove(path("out/302.shd"));
            QProcess process;
            prepare(process);
            testing_support::LeaksUncheckedUnderStrace(process);
            process.start(strace,
                          {"-qq", "-o", "/dev/null", "-e", QStringLiteral("trace=%1").arg(QLatin1String(call)), "-e",
                           QStringLiteral("inject=%1:signal=SIGKILL:when=%2").arg(QLatin1String(call)).arg(n),
                           qEnvironmentVariable("KD718_CLI"), "--all", "schedule", "read", "out"});
            ASSERT_TRUE(process.waitForFinished(60000));
            killed += process.exitCode() != 0;
            const QByteArray left301 = read("out/301.shd"), left302 = read("out/302.shd");
            EXPECT_TRUE(left301 == "old" || left301 == new301) << left301.toStdString();
            EXPECT_TRUE(left302 == "(missing)" || left302 == new302) << left302.toStdString();
            const Outcome again = run({"--all", "schedule", "read", "out"});
            EXPECT_EQ(again.status, 0) << again.err.toStdString();
            EXPECT_EQ(read("out/301.shd"), new301);
            EXPECT_EQ(QDir(path("out")).entryList(QDir::Files | QDir::Hidden).size(), 3)
                << QDir(path("out")).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
        }
    }
    EXPECT_EQ(killed, 6) << "each run was stopped at its step";
}

// info and clock on several devices: each device's clock and how far it is
// from the host's.
TEST_F(Site, InfoAndClockOfEveryDevice)
{
    addDevice(1, {{"clock_running", false}, {"clock", "00 00 00 02 01 01 24"}});
    addDevice(2, {{"clock_running", false}, {"clock", "59 59 23 05 31 12 99"}});
    addDevice(3, {{"clock_running", false}, {"clock", "00 00 00 02 01 13 24"}});
    Outcome o = run({"--all", "info"});
    EXPECT_EQ(o.status, 0) << o.err.toStdString();
    EXPECT_EQ(o.out.count("ok  "), 3) << o.out.toStdString();
    EXPECT_TRUE(o.out.contains("application, version 261")) << o.out.toStdString();

    o = run({"--all", "clock"});
    EXPECT_EQ(o.status, 0) << o.err.toStdString();
    const QList<QByteArray> lines = o.out.split('\n');
    EXPECT_TRUE(lines.value(1).contains("00:00:00 01/01/2024 (2)  ") && lines.value(1).endsWith(" behind the host"))
        << o.out.toStdString();
    EXPECT_TRUE(lines.value(2).contains("23:59:59 31/12/2099 (5)  ") && lines.value(2).endsWith(" ahead of the host"))
        << o.out.toStdString();
    EXPECT_TRUE(lines.value(3).endsWith("00:00:00 01/13/2024 (2)  not a valid date and time")) << o.out.toStdString();

    o = run({"--all", "--json", "clock"});
    const QJsonArray rows = QJsonDocument::fromJson(o.out).array();
    ASSERT_EQ(rows.size(), 3) << o.out.toStdString();
    const QDateTime host = QDateTime::fromString(rowOf(rows, 301)["host"].toString(), Qt::ISODate);
    EXPECT_EQ(rowOf(rows, 301)["offset_seconds"].toDouble(),
              double(host.secsTo(QDateTime(QDate(2024, 1, 1), QTime(0, 0)))));
    EXPECT_GT(rowOf(rows, 302)["offset_seconds"].toDouble(), 0);
    EXPECT_TRUE(rowOf(rows, 303)["offset_seconds"].isNull());
}

// A site check as a script: --max-offset fails the clocks further off than
// it allows (or holding no valid time), says which clock is furthest, and
// its redo line checks those again; once they are set it passes.
TEST_F(Site, ClockCheckWithMaxOffset)
{
    addDevice(1); // the host's time when created, running
    addDevice(2, {{"clock_running", false}, {"clock", "00 00 09 02 01 01 25"}});
    addDevice(3, {{"clock_running", false}, {"clock", "00 00 00 02 01 13 24"}});
    Outcome o = run({"--all", "--json", "--max-offset", "60", "clock"});
    EXPECT_EQ(o.status, 1) << o.err.toStdString();
    const QJsonArray rows = QJsonDocument::fromJson(o.out).array();
    EXPECT_EQ(rowOf(rows, 301)["result"].toString(), QStringLiteral("ok"));
    EXPECT_EQ(rowOf(rows, 302)["result"].toString(), QStringLiteral("failed"));
    EXPECT_TRUE(rowOf(rows, 302)["error"].toString().endsWith(QLatin1String("behind the host, more than 60 s")))
        << o.out.toStdString();
    EXPECT_LT(rowOf(rows, 302)["offset_seconds"].toDouble(), -86400.0) << "what it found stays in the row";
    EXPECT_TRUE(rowOf(rows, 303)["error"].toString().endsWith(QLatin1String("is not a valid date and time")));
    EXPECT_TRUE(o.err.contains("the clock furthest from the host's is 302's: ")) << o.err.toStdString();
    const QByteArray redo = "kd718 --device 302 --device 303 --max-offset 60 clock";
    EXPECT_TRUE(o.err.endsWith("redo only those: " + redo + "\n")) << o.err.toStdString();

    ASSERT_EQ(run({"--device", "302", "--device", "303", "clock", "set"}).status, 0);
    o = run(QString::fromLatin1(redo).split(' ').mid(1));
    EXPECT_EQ(o.status, 0) << o.err.toStdString();
    EXPECT_TRUE(o.err.contains("all 2 devices done")) << o.err.toStdString();
    o = run({"--device", "301", "--max-offset=5", "clock"});
    EXPECT_EQ(o.status, 0) << "one device, in step: " << o.err.toStdString();
}

} // namespace
