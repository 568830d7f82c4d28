// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "core/DeviceFollow.h"
#include "core/DeviceHub.h"
#include "device/Result.h"
#include "device/Identification.h"
#include "device/Personality.h"
#include "firmware/Programming.h"
#include "firmware/ImageFile.h"

#include <QObject>
#include <QPointer>

#include <optional>

namespace firmware {

// The phases of a flash run, in their order.
enum class FlashPhase {
    ToBootloader,  // the switch to the bootloader and the wait for the device's return
    Erase,         // every page of the application area
    Write,         // the pages of the image, each loaded, written and checked
    Pause,         // the pause before the application is started
    ToApplication, // the start command and, when followed, the device's return
};
QString FlashPhaseName(FlashPhase phase); // "to boot", "erasing", "writing", "pause", "to app"
// A whole run's progress, 0..100, at `done` of `total` steps of `phase`.
int FlashOverall(FlashPhase phase, int done, int total);
// The programming bar's position, 0..100, at `done` of `total` steps of
// `phase`: 0..50 erasing, 50..100 writing; a one-page image (nothing to count
// while writing) stays where the erase left it, at 50. Other phases: 0.
int ProgrammingPosition(FlashPhase phase, int done, int total);

// One device's flash run, as an object of the core: switches the device to
// its bootloader if it runs its application, programs the image, pauses,
// starts the application, and follows the device across each restart with
// a DeviceFollow. Everything it reports arrives on the
// thread that owns it; its device work runs on the device's worker.
class FlashRun : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Wait for the device's return as its application after the start
        // command (the run ends with the start command otherwise).
        bool followBack = true;
        // How long a restarting device may take to come back.
        int returnTimeoutMs = 30000;
    };

    FlashRun(core::DeviceHub& hub, core::DeviceSession* session, FirmwareImage image, Options options,
             QObject* parent = nullptr);
    FlashRun(core::DeviceHub& hub, core::DeviceSession* session, FirmwareImage image, QObject* parent = nullptr);

    // Begins the run; its end is finished() (also for a run that cannot begin).
    void Start();
    // Ctrl+C or a close: a run that waits for its device ends now; one whose
    // operation runs ends when it stops (its owner stops the hub's devices).
    void Interrupt();

    // The device now (null while it restarts or once it left).
    core::DeviceSession* Session() const { return session_; }
    QString Path() const { return path_; }
    bool Done() const { return done_; }
    // Every page written and checked.
    bool Programmed() const { return programmed_; }
    // The start command's result (after a run that reached it).
    const device::Result& StartResult() const { return started_; }
    const device::Result& result() const { return result_; }
    const FirmwareImage& Image() const { return image_; }

signals:
    void phaseChanged(firmware::FlashPhase phase);
    // `done` of `total` steps of the phase: pages erased (0..223 of 223) or
    // written (0..last page of the image; total 0 for a one-page image).
    void progress(firmware::FlashPhase phase, int done, int total);
    // The image is programmed (or failed), before the pause.
    void programmingEnded(bool programmed);
    // The device came back at a new path.
    void followed(core::DeviceSession* session);
    void finished(const device::Result& result);

private:
    QString interruptedText() const;
    void enter(FlashPhase phase);
    void program();
    // The device came back as `back`.
    void takeBack(core::DeviceSession* back);
    void finish(const device::Result& result);

    core::DeviceHub& hub_;
    QPointer<core::DeviceSession> session_;
    FirmwareImage image_;
    Options options_;
    QString path_;
    std::optional<uint32_t> id_;
    FlashPhase phase_ = FlashPhase::Erase;
    bool done_ = false;
    bool programmed_ = false;
    bool interrupted_ = false;
    device::Result started_;
    device::Result result_;
    core::DeviceFollow* follow_; // a child
};

} // namespace firmware
