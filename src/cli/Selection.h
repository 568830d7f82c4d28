// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which devices a command runs on: waits for them (--wait), takes the one
// attached, the ones named (--device) or all of them (--all), refuses twins,
// and keeps the devices that were found but could not be identified.
#include "cli/Commands.h"
#include "cli/Input.h"
#include "cli/Options.h"
#include "cli/Report.h"
#include "cli/Task.h"
#include "core/DeviceHub.h"
#include "device/Result.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

namespace cli {

class Selection : public QObject, public TaskOwner {
public:
    Selection(core::DeviceHub& hub, const Options& options, const Command& command, Plan& plan, Report& report);
    ~Selection() override;

    // Runs the command on the event loop: reads stdin first when the command
    // takes it, then calls `startDevices` and waits for the devices. Returns
    // the exit status.
    int Exec(std::function<void()> startDevices);
    // Ctrl+C or SIGTERM: no further transaction starts on any device (a
    // completed programming run still sends its device back to its
    // application), every task ends and is reported, and the program ends.
    void Interrupt();
    bool interrupted() const { return interrupted_; }

    Report& report() const override { return report_; }
    void Progress(Task* task) override;
    void TaskDone(Task* task) override;

private:
    struct Unidentified {
        QString path;
        QString port;
        device::Result why;
        std::optional<uint32_t> id; // of a device that left after it was identified
        bool left = false;          // it was identified, then left
    };

    void noteUnidentified(const Unidentified& u);
    void readStdin(std::function<void()> startDevices);
    void beginDevices(const std::function<void()>& startDevices);
    void settle();
    void list(const std::vector<core::DeviceSession*>& all);
    void start(const std::vector<core::DeviceSession*>& chosen, const std::vector<Unidentified>& unknown);
    void tryFinish();
    bool noteAccessProblem();
    void noteTwins(const std::vector<core::DeviceSession*>& all);
    void listDevices(const std::vector<core::DeviceSession*>& all);
    void drawProgress();
    void quit(int status);
    static QString unidentifiedLine(const Unidentified& u);
    static Row unidentifiedRow(const Unidentified& u);

    core::DeviceHub& hub_;
    const Options& o_;
    const Command& command_;
    Plan& plan_;
    Report& report_;
    std::unique_ptr<StdinReader> stdin_;
    QTimer waitTimer_;
    bool readingStdin_ = false;
    bool waitOver_ = false;
    bool started_ = false;
    bool finished_ = false;
    bool several_ = false; // --all, or more than one --device
    bool interrupted_ = false;
    std::vector<Unidentified> unidentified_; // found before the command started
    std::vector<Unidentified> failedUnknown_; // of those, the ones the command was to run on
    std::vector<std::unique_ptr<Task>> tasks_;
};

} // namespace cli
