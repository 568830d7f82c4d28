// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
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
    void SetImage(const firmware::FirmwareImage& image) { image_ = image; }
    const firmware::FirmwareImage& Image() const { return image_; }
    // The schedule the bench writes and compares with (checked by the
    // window), and the folder a read saves into.
    void SetSchedule(const schedule::ScheduleTable& table, const QString& file)
    {
        schedule_ = table;
        scheduleFile_ = file;
    }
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

signals:
    void jobEnded(int key, bool ok);
    void allIdle();

private:
    friend class BenchJob;
    void ended(BenchJob* job, bool ok);

    core::DeviceHub& hub_;
    os::SystemClock systemClock_;
    const os::IHostClock& clock_;
    BenchModel model_;
    firmware::FirmwareImage image_;
    schedule::ScheduleTable schedule_ = schedule::EmptyScheduleTable();
    QString scheduleFile_; // empty: none chosen
    QString readFolder_;   // empty: none chosen
    std::vector<BenchJob*> jobs_; // children of the bench
    bool stopping_ = false;
};

} // namespace station
