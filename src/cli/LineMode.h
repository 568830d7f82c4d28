// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Line mode (--each): waits for KD718s and runs the command on every one as
// it is plugged in, once per plug, several at a time, until Ctrl+C or
// --count devices; a line per device as it finishes and a running total.
#include "bench/PlugWatch.h"
#include "cli/Commands.h"
#include "cli/Options.h"
#include "cli/Report.h"
#include "cli/Task.h"
#include "core/DeviceHub.h"
#include "device/Result.h"

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

namespace cli {

class LineMode : public QObject, public TaskOwner {
public:
    LineMode(core::DeviceHub& hub, const Options& options, const Command& command, Plan& plan, Report& report);
    ~LineMode() override;

    // Runs until Ctrl+C, or until --count devices are done; the exit status.
    int Exec(const std::function<void()>& startDevices);
    // Ctrl+C or SIGTERM: no device is taken on any more, the running ones
    // end as an interrupted command's do, and line mode ends.
    void Interrupt();

    Report& report() const override { return report_; }
    void Progress(Task*) override { }
    void TaskDone(Task* task) override;

private:
    void offer(core::DeviceSession* session);
    void unidentified(const QString& path, const QString& port, const device::Result& why);
    void row(const Row& row);
    bool full() const { return o_.count > 0 && taken_ >= o_.count; }
    void maybeEnd();

    core::DeviceHub& hub_;
    const Options& o_;
    const Command& command_;
    Plan& plan_;
    Report& report_;
    std::vector<std::unique_ptr<Task>> tasks_;
    bench::PlugWatch plugs_;
    int taken_ = 0; // devices taken on
    int done_ = 0;
    int failed_ = 0;
    bool stopping_ = false;
    bool ended_ = false;
};

} // namespace cli
