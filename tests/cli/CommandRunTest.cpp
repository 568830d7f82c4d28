// SPDX-License-Identifier: GPL-3.0-or-later
// kd718's commands called in process on virtual KD718s with real workers:
// which devices the device choice takes, the row of every device seen, what
// is printed and the exit status.
#include "cli/CommandRun.h"
#include "cli/Commands.h"
#include "cli/Options.h"
#include "cli/Report.h"
#include "device/Protocol.h"
#include "sim/SimController.h"
#include "support/CliProcess.h"
#include "support/CoreSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <unistd.h>

using testing_support::TestVendor;

namespace {

sim::VirtualKD718::State kd718(uint32_t id)
{
    sim::VirtualKD718 fresh;
    auto state = fresh.state();
    state.vendor = TestVendor();
    state.id = id;
    state.clockRunning = false;
    state.switchMs = 0;
    return state;
}

// Virtual KD718s named kd1, kd2, ... (their USB ports too, unless the state
// names one), and the hub that kd718 runs on them, with a worker per device.
struct Devices {
    explicit Devices(const std::vector<sim::VirtualKD718::State>& states)
    {
        QStringList names;
        std::vector<sim::VirtualKD718*> raw;
        for (const auto& s : states) {
            models.push_back(std::make_unique<sim::VirtualKD718>(s));
            raw.push_back(models.back().get());
            names << QStringLiteral("kd%1").arg(models.size());
        }
        hid = std::make_unique<sim::SimController>(raw, names);
        hub = std::make_unique<core::DeviceHub>(*hid, TestVendor(), core::Acceptance::All);
    }
    std::vector<std::unique_ptr<sim::VirtualKD718>> models;
    std::unique_ptr<sim::SimController> hid;
    std::unique_ptr<core::DeviceHub> hub;
};

// stdout and stderr of the process while it lives, into files.
class Captured {
public:
    Captured()
    {
        fflush(stdout);
        fflush(stderr);
        for (int fd : {1, 2}) {
            files_[fd - 1] = tmpfile();
            saved_[fd - 1] = dup(fd);
            dup2(fileno(files_[fd - 1]), fd);
        }
    }
    ~Captured() { End(); }
    void End()
    {
        if (ended_)
            return;
        ended_ = true;
        fflush(stdout);
        fflush(stderr);
        for (int i = 0; i < 2; ++i) {
            dup2(saved_[i], i + 1);
            close(saved_[i]);
            rewind(files_[i]);
            QByteArray& text = i == 0 ? out : err;
            char buffer[4096];
            for (size_t n; (n = fread(buffer, 1, sizeof buffer, files_[i])) > 0;)
                text.append(buffer, qsizetype(n));
            fclose(files_[i]);
        }
    }
    QByteArray out, err;

private:
    FILE* files_[2] = {};
    int saved_[2] = {};
    bool ended_ = false;
};

struct Outcome {
    int status = -1;
    std::vector<cli::Row> rows;
    QByteArray out, err;
};

// A command line (options and words) as kd718 runs it once it holds the
// marker: the command's checks, then the command on the devices.
Outcome run(Devices& devices, const QStringList& arguments)
{
    cli::Options options;
    EXPECT_EQ(cli::ParseOptions(arguments, options), QString());
    const cli::Command* command = cli::FindCommand(options.words);
    EXPECT_NE(command, nullptr) << arguments.join(' ').toStdString();
    if (!command)
        return {};
    cli::Plan plan;
    plan.words = options.words;
    plan.arguments = options.words.mid(cli::NameWords(*command));
    plan.quiet = true;
    plan.several = options.all || options.devices.size() > 1;
    plan.maxOffset = options.maxOffset;
    Outcome o;
    Captured captured;
    {
        cli::Report report(options.json, true);
        cli::CommandRun commandRun(*devices.hub, options, *command, plan, report);
        int status = command->prepare ? command->prepare(plan, report) : cli::Done;
        if (status == cli::Done)
            status = commandRun.Exec([&devices] {
                devices.hub->Attach();
                devices.hid->Start();
            });
        devices.hub->Detach();
        devices.hub->StopAll();
        devices.hub->JoinAll();
        o.rows = commandRun.Rows();
        o.status = report.Finish(status);
    }
    captured.End();
    o.out = captured.out;
    o.err = captured.err;
    return o;
}

// Fails every exchange that asks for `command` (every one with 0).
std::function<sim::Fault(sim::Phase, const uint8_t*, int)> failing(uint8_t command)
{
    return [command](sim::Phase phase, const uint8_t* request, int) {
        return phase == sim::Phase::Send && (command == 0 || request[1] == command) ? sim::Fault::FailSend
                                                                                    : sim::Fault::None;
    };
}

// A command on several devices of which one fails and one is never
// identified: every device has its row, in the table and in the JSON
// array, the failed one with its step, and the status is 1.
TEST(CommandRun, EveryDeviceSeenHasItsRow)
{
    Devices devices({kd718(301), kd718(302), kd718(303)});
    devices.models[1]->faults = failing(device::CMD_CLOCK_READ);
    devices.models[2]->faults = failing(0);

    const Outcome o = run(devices, {"--json", "--all", "clock"});
    EXPECT_EQ(o.status, cli::OperationFailed) << o.err.toStdString();
    ASSERT_EQ(o.rows.size(), 3u);
    EXPECT_TRUE(o.rows[0].ok);
    EXPECT_EQ(o.rows[0].id, 301u);
    EXPECT_FALSE(o.rows[1].ok);
    EXPECT_EQ(o.rows[1].id, 302u);
    EXPECT_FALSE(o.rows[1].step.isEmpty()) << "the failed step is named";
    EXPECT_FALSE(o.rows[2].ok);
    EXPECT_TRUE(o.rows[2].error.startsWith(QStringLiteral("not identified: "))) << o.rows[2].error.toStdString();
    EXPECT_EQ(o.rows[2].path, QStringLiteral("virtual:kd3/1"));

    const QJsonArray printed = QJsonDocument::fromJson(o.out).array();
    ASSERT_EQ(printed.size(), 3) << o.out.toStdString();
    EXPECT_EQ(printed[0]["result"].toString(), QStringLiteral("ok"));
    EXPECT_EQ(printed[0]["clock"].toString(), o.rows[0].json["clock"].toString());
    EXPECT_EQ(printed[1]["result"].toString(), QStringLiteral("failed"));
    EXPECT_EQ(printed[2]["result"].toString(), QStringLiteral("failed"));
    EXPECT_TRUE(printed[2]["id"].isNull());
    // The redo line names both failed devices.
    EXPECT_TRUE(o.err.contains("2 of 3 devices failed")) << o.err.toStdString();
    EXPECT_TRUE(o.err.contains("--device 302")) << o.err.toStdString();
    EXPECT_TRUE(o.err.contains("--device usb:kd3")) << o.err.toStdString();
}

// Which devices a command runs on, by the options and the devices attached.
TEST(DeviceChoice, WhichDevicesACommandRunsOn)
{
    auto onPort = [](uint32_t id, const char* port) {
        auto s = kd718(id);
        s.port = QString::fromLatin1(port);
        return s;
    };
    auto unplugged = kd718(301);
    unplugged.attached = false;
    struct Case {
        const char* what;
        std::vector<sim::VirtualKD718::State> states;
        QStringList options;
        int status;
        std::vector<uint32_t> ranOn; // the identifiers of the rows, in order
        const char* says;            // on stderr (nothing: not looked at)
    };
    const std::vector<Case> cases = {
        {"the one attached", {kd718(301)}, {}, cli::Done, {301}, nullptr},
        {"by identifier", {kd718(301), kd718(302)}, {"--device", "302"}, cli::Done, {302}, nullptr},
        {"by port", {kd718(301), kd718(302)}, {"--device", "usb:kd1"}, cli::Done, {301}, nullptr},
        {"by a port that is no number", {kd718(301), kd718(302)}, {"--device", "kd2"}, cli::Done, {302}, nullptr},
        {"by path", {kd718(301), kd718(302)}, {"--device", "virtual:kd2/1"}, cli::Done, {302}, nullptr},
        {"two named",
         {kd718(301), kd718(302), kd718(303)},
         {"--device", "303", "--device", "301"},
         cli::Done,
         {303, 301},
         nullptr},
        {"all", {kd718(301), kd718(302)}, {"--all"}, cli::Done, {301, 302}, nullptr},
        {"two attached, none named",
         {kd718(301), kd718(302)},
         {},
         cli::UsageError,
         {},
         "2 KD718 devices are attached; choose one with --device PATH, or use --all"},
        {"an identifier of twins",
         {onPort(301, "1-1"), onPort(301, "1-1")},
         {"--device", "301"},
         cli::UsageError,
         {},
         "identifier 301 is reported by 2 devices; choose one by its port or path"},
        // Named by path, a twin is taken, and refused by the command.
        {"a twin by its path",
         {onPort(301, "1-1"), onPort(301, "1-1")},
         {"--device", "virtual:kd1/1"},
         cli::OperationFailed,
         {301},
         "identifier 301 is also reported by virtual:kd2/1; not used"},
        {"twins with all",
         {onPort(301, "1-1"), onPort(301, "1-1"), kd718(302)},
         {"--all"},
         cli::OperationFailed,
         {301, 301, 302},
         "2 of 3 devices failed"},
        // Twins on two known ports can be told apart.
        {"the same identifier on two ports",
         {onPort(301, "1-1"), onPort(301, "1-2")},
         {"--device", "usb:1-2"},
         cli::Done,
         {301},
         nullptr},
        {"a name no device has",
         {kd718(301)},
         {"--device", "999"},
         cli::NoDevice,
         {},
         "no KD718 at 999 (see 'kd718 list')"},
        {"none attached", {unplugged}, {}, cli::NoDevice, {}, "no KD718 found (--wait waits for one)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Devices devices(c.states);
        const Outcome o = run(devices, c.options + QStringList {"boot"});
        EXPECT_EQ(o.status, c.status) << o.err.toStdString();
        std::vector<uint32_t> ranOn;
        for (const cli::Row& r : o.rows)
            ranOn.push_back(r.id.value_or(0));
        EXPECT_EQ(ranOn, c.ranOn);
        if (c.says) {
            EXPECT_TRUE(o.err.contains(c.says)) << o.err.toStdString();
        }
        if (c.status == cli::UsageError || c.status == cli::NoDevice) {
            for (const auto& model : devices.models)
                EXPECT_EQ(model->sends, model->state().attached ? 3 : 0) << "identified, and sent nothing else";
        }
    }
}

// The exit status of a command, with one device attached.
TEST(CommandRun, ExitStatuses)
{
    QTemporaryDir dir;
    const QString differing
        = testing_support::WriteFileIn(dir.path(), QStringLiteral("other.shd"), "01/01/30 2 00:00:00 CH1 ON\r\n");
    struct Case {
        QStringList arguments;
        int status;
    };
    const std::vector<Case> cases = {
        {{"info"}, cli::Done},
        {{"--json", "schedule", "read", "-"}, cli::Done},
        {{"schedule", "diff", differing}, cli::OperationFailed}, // the device holds another schedule
        {{"boot"}, cli::Done},
        {{"clock", "set", "tomorrow"}, cli::UsageError},
        {{"--device", "404", "info"}, cli::NoDevice},
        {{"flash", dir.filePath(QStringLiteral("missing.cbin"))}, cli::FileError},
        {{"schedule", "read", dir.path()}, cli::FileError}, // a folder is no file to save into
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        Devices devices({kd718(301)});
        const Outcome o = run(devices, c.arguments);
        EXPECT_EQ(o.status, c.status) << o.err.toStdString();
        if (c.arguments.first() == QLatin1String("--json")) {
            const QJsonObject printed = QJsonDocument::fromJson(o.out).object();
            EXPECT_EQ(printed["status"].toInt(), c.status) << o.out.toStdString();
            EXPECT_EQ(printed["path"].toString(), QStringLiteral("virtual:kd1/1")) << o.out.toStdString();
        }
    }
}

} // namespace
