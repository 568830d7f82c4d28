// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "bench/PlugWatch.h"
#include "bench/StationLog.h"
#include "core/DeviceHub.h"
#include "device/Result.h"
#include "device/Identification.h"
#include "device/ClockOperations.h"
#include "schedule/ScheduleTransfer.h"
#include "schedule/ScheduleTable.h"
#include "firmware/ImageFile.h"
#include "os/HostClock.h"
#include "station/BenchModel.h"
#include "station/StationTexts.h"

#include <QObject>
#include <QPointer>

#include <deque>
#include <optional>
#include <vector>

namespace station {

class BenchJob;

// The bench: the table of its devices and the actions on them. Each device
// runs its action on its own worker through the core's operation objects
// (FlashRun, DeviceFollow, the clock operation), all at once, as `kd718
// --all` runs them; everything here runs on the GUI thread.
class Bench : public QObject {
    Q_OBJECT
public:
    explicit Bench(core::DeviceHub& hub, const os::IHostClock* clock = nullptr, QObject* parent = nullptr);
    ~Bench() override;

    BenchModel& model() { return model_; }
    core::DeviceHub& hub() { return hub_; }

    // The image the bench programs (loaded and checked by the window).
    void SetImage(const firmware::FirmwareImage& image);
    const firmware::FirmwareImage& Image() const { return image_; }
    // The schedule the bench writes and compares with (checked by the
    // window), and the folder a read saves into.
    void SetSchedule(const schedule::ScheduleTable& table, const QString& file);
    const QString& ScheduleFile() const { return scheduleFile_; }
    void SetReadFolder(const QString& folder) { readFolder_ = folder; }
    const QString& ReadFolder() const { return readFolder_; }

    // Starts `action` on the rows `keys` whose device is attached and not at
    // work; returns how many started. Programming needs an image.
    int Start(Action action, const std::vector<int>& keys);
    // Rows whose action still runs.
    int Working() const { return int(jobs_.size()); }
    bool Busy(int key) const;
    // Closing: every action ends between two transactions (as kd718 on
    // Ctrl+C), none mid-transfer; nothing new starts. allIdle() follows once
    // the last one has ended.
    void StopAll();
    bool Stopping() const { return stopping_; }

    // Line mode: `action` (program, write the schedule, set the clock) on
    // every KD718 once per plug, as kd718 --each runs a command: a new run
    // (its count from zero) that takes every attached device not at work at
    // once, then each device plugged in; a device's restarts during its own
    // action (or another running action) do not count as plugs. False, and
    // nothing changes, when the action is not one of those three or lacks
    // its image or schedule file.
    bool StartLine(Action action);
    // No device is taken any more; the running ones finish (and count).
    void StopLine();
    bool LineOn() const { return lineAction_.has_value(); }
    std::optional<Action> LineAction() const { return lineAction_; }
    int LineDone() const { return lineDone_; }
    int LineFailed() const { return lineFailed_; }
    static bool LineTakes(Action action);

    // The station log (kd718 --log's lines, the file may be shared with it):
    // opened to append, its last visits read back. An empty file: none.
    bench::LogFault SetLog(const QString& file);
    const QString& LogFile() const { return log_.File(); }
    bool Logging() const { return log_.IsOpen(); }
    // The last visits, oldest first: those read back from the log, then each
    // device as it is done.
    const std::deque<bench::StationVisit>& Visits() const { return visits_; }
    static constexpr int VisitsKept = 50;
    // The first fault of the log since it was chosen.
    bench::LogFault LogFault() const { return logFault_; }

signals:
    void jobEnded(int key, bool ok);
    void allIdle();
    void lineChanged();
    void visitAdded(const bench::StationVisit& visit);
    void logFailed(const bench::LogFault& fault);

private:
    friend class BenchJob;
    void ended(BenchJob* job, bool ok);
    bool holds(const core::DeviceSession* session) const;
    bool awaits(const QString& port) const;
    void plugged(core::DeviceSession* session);
    void unidentified(const QString& path, const QString& port, const device::Result& why);
    // kd718's words for the action, as the log's "command" holds them.
    QString commandOf(Action action) const;
    void record(bench::StationRecord record);

    core::DeviceHub& hub_;
    os::SystemClock systemClock_;
    const os::IHostClock& clock_;
    BenchModel model_;
    firmware::FirmwareImage image_;
    schedule::ScheduleTable schedule_ = schedule::EmptyScheduleTable();
    QString scheduleFile_;        // empty: none chosen
    QString readFolder_;          // empty: none chosen
    std::vector<BenchJob*> jobs_; // children of the bench
    bool stopping_ = false;
    QString imageSha256_;
    QString scheduleSha256_;

    bench::PlugWatch plugs_;
    std::optional<Action> lineAction_;
    int lineRun_ = 0; // counts the runs: a job of an earlier one counts in none
    // The devices this run of line mode served, as they ended.
    std::vector<QPointer<core::DeviceSession>> lineServed_;
    int lineDone_ = 0;
    int lineFailed_ = 0;

    bench::StationLog log_;
    bench::LogFault logFault_;
    std::deque<bench::StationVisit> visits_;
};

} // namespace station
