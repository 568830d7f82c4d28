// SPDX-License-Identifier: GPL-3.0-or-later
#include "firmware/UnattendedRun.h"
#include "firmware/ImageFile.h"
#include "os/Logging.h"
#include "device/Personality.h"
#include "device/Identification.h"
#include "device/Result.h"

#include <QTimer>

namespace firmware {

using core::DeviceHub;
using core::DeviceSession;
using device::Mode;
using device::Result;
using device::SwitchToBootloader;

namespace {
constexpr uint32_t SwitchPause = 3000;
}

UnattendedRun::UnattendedRun(DeviceHub& hub, os::IWait* inlineWait, QObject* parent)
    : QObject(parent), hub_(hub), inlineWait_(inlineWait)
{
    connect(&hub_, &DeviceHub::idle, this, [this] {
        if (waitingForIdle_) {
            waitingForIdle_ = false;
            stepLater();
        }
    });
}

void UnattendedRun::SetImageFile(const QString& file, FirmwareImage* image)
{
    file_ = file;
    image_ = image;
}

void UnattendedRun::Start()
{
    running_ = true;
    step();
}

void UnattendedRun::Stop()
{
    stopped_ = true;
    if (running_ && !hub_.Busy() && !waitingForIdle_)
        stepLater();
}

void UnattendedRun::Finish(core::ExitStatus status)
{
    if (!running_)
        return;
    running_ = false;
    kdInfo(lcDevice, "unattended run ended with status %d", int(status));
    emit finished(status);
}

void UnattendedRun::stepLater()
{
    // Two hops through the event loop: arrivals released at the end of an
    // operation are delivered (and their identification started) first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            QMetaObject::invokeMethod(
                this, [this] { step(); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void UnattendedRun::step()
{
    if (!running_)
        return;
    if (stopped_) {
        Finish(core::ExitStatus::NoDevice);
        return;
    }
    if (hub_.Busy()) {
        // Another operation or an identification runs; the run goes on after it.
        waitingForIdle_ = true;
        return;
    }
    DeviceSession* session = hub_.Accepted();
    if (session && session->mode() == Mode::Bootloader) {
        flash(session);
        return;
    }
    if (session) {
        // The switch and the pause after it are one operation of the device:
        // its return as the bootloader is identified once the pause is over.
        ++switches_;
        hub_.Run(
            session,
            [](device::Transport& link) {
                const Result result = SwitchToBootloader(link);
                link.Wait().WaitUnlessStopped(SwitchPause);
                return result;
            },
            [this](const Result&) { stepLater(); });
        return;
    }
    // No device: nothing to send to; look again after the pause.
    if (inlineWait_) {
        inlineWait_->WaitPumping(SwitchPause);
        stepLater();
    } else {
        QTimer::singleShot(SwitchPause, this, [this] { step(); });
    }
}

void UnattendedRun::flash(DeviceSession* session)
{
    emit bootloaderReady(session);
    FirmwareImage& image = image_ ? *image_ : ownImage_;
    load_ = LoadFirmwareImage(file_, image);
    const firmware::ImageLoad& load = load_;
    if (!load.UsableUnattended()) {
        if (load.Suspect())
            DropImage(image);
        emit fileRefused();
        Finish(core::ExitStatus::FileError);
        return;
    }
    FlashRun::Options options;
    options.followBack = false; // the run ends with the start command
    auto* run = new FlashRun(hub_, session, image, options, this);
    connect(run, &FlashRun::finished, this, [this, run] {
        programmed_ = run->Programmed();
        flashResult_ = run->result();
        startResult_ = run->StartResult();
        const bool done = run->Programmed() && run->StartResult().ok();
        run->deleteLater();
        Finish(done ? core::ExitStatus::Done : core::ExitStatus::OperationFailed);
    });
    emit flashStarted(run);
    run->Start();
}

} // namespace firmware
