// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One command line's command on the devices its DeviceChoice chose: a task
// per device, the progress, and the outcome (of the one device, or the table
// of several), with a row for every device seen.
#include "cli/Commands.h"
#include "cli/DeviceChoice.h"
#include "cli/Input.h"
#include "cli/Options.h"
#include "cli/Report.h"
#include "cli/Task.h"
#include "core/DeviceHub.h"

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

namespace cli {

class CommandRun : public QObject, public TaskOwner {
public:
    CommandRun(core::DeviceHub& hub, const Options& options, const Command& command, Plan& plan, Report& report);
    ~CommandRun() override;

    // Runs the command on the event loop: reads stdin first when the command
    // takes it, then lets the device choice plug in the devices
    // (`startDevices`) and choose, and runs the command on them. Returns the
    // exit status.
    int Exec(std::function<void()> startDevices);
    // Ctrl+C or SIGTERM: no further transaction starts on any device (a
    // completed programming run still sends its device back to its
    // application), every task ends and is reported, and the program ends.
    void Interrupt();
    bool interrupted() const { return interrupted_; }

    // The rows of the devices the command ran on (or was to run on), once it
    // has ended.
    const std::vector<Row>& Rows() const { return rows_; }

    Report& report() const override { return report_; }
    void Progress(Task* task) override;
    void TaskDone(Task* task) override;

private:
    void readStdin(std::function<void()> startDevices);
    void choose(const std::function<void()>& startDevices);
    void start(const Choice& choice);
    void tryFinish();
    void drawProgress();
    void quit(int status);

    core::DeviceHub& hub_;
    const Options& o_;
    const Command& command_;
    Plan& plan_;
    Report& report_;
    DeviceChoice choice_;
    std::unique_ptr<StdinReader> stdin_;
    bool finished_ = false;
    bool several_ = false; // --all, or more than one --device
    bool interrupted_ = false;
    std::vector<UnidentifiedDevice> failedUnknown_; // chosen, but not identified
    std::vector<std::unique_ptr<Task>> tasks_;
    std::vector<Row> rows_;
};

} // namespace cli
