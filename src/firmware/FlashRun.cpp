// SPDX-License-Identifier: GPL-3.0-or-later
#include "firmware/FlashRun.h"
#include "os/Logging.h"

#include <algorithm>

namespace firmware {

using core::DeviceFollow;
using core::DeviceHub;
using core::DeviceSession;
using device::Cause;
using device::Mode;
using device::ModeName;
using device::Result;
using device::Step;

// Takes one device through a flash run and turns its progress into percentages. Start() goes to
// program() at once for a device in its bootloader, or first has follow_ switch it there.
// program() gives the hub a job for the worker, which posts its progress back to the run's own
// thread. The completion callback then picks the result and, when asked to, waits for the device's
// return. Failures and success alike end in finish(), which lets one result through.
QString FlashPhaseName(FlashPhase phase)
{
    switch (phase) {
    case FlashPhase::ToBootloader: return QStringLiteral("to boot");
    case FlashPhase::Erase: return QStringLiteral("erasing");
    case FlashPhase::Write: return QStringLiteral("writing");
    case FlashPhase::Pause: return QStringLiteral("pause");
    case FlashPhase::ToApplication: break;
    }
    // ToApplication breaks out of the switch to here, so a value outside the enumeration also gets
    // a text.
    return QStringLiteral("to app");
}

namespace {
// The phase's share of a whole run (percent; the five add up to 100).
int phaseWeight(FlashPhase phase)
{
    // Shares of the time a run takes at a device latency of 1 ms: 224 erase
    // exchanges, about 36 per written page, the 3000 ms pause and two
    // restarts.
    switch (phase) {
    case FlashPhase::ToBootloader: return 5;
    case FlashPhase::Erase: return 5;
    case FlashPhase::Write: return 70;
    case FlashPhase::Pause: return 15;
    case FlashPhase::ToApplication: break;
    }
    return 5;
}
} // namespace

// Adds the full shares of the earlier phases to the finished part of this one. Write at 111 of 223
// gives 5 + 5 before it and 70 * 111 / 223 = 34 within it, so 44.
int FlashOverall(FlashPhase phase, int done, int total)
{
    int before = 0;
    // ToApplication is not in the list: the loop then runs to its end and leaves 95.
    for (FlashPhase p : {FlashPhase::ToBootloader, FlashPhase::Erase, FlashPhase::Write, FlashPhase::Pause}) {
        if (p == phase)
            break;
        before += phaseWeight(p);
    }
    // Multiplies before dividing, as done / total alone would be 0 until the last step. A total of
    // 0 (a one-page image while writing) stays at the phase's start.
    const int within = total > 0 ? phaseWeight(phase) * std::clamp(done, 0, total) / total : 0;
    return std::min(100, before + within);
}

// Each half is scaled in whole numbers, rounded down: erasing at 111 of 223 gives 24, writing at 3
// of 4 gives 50 + 37 = 87.
int ProgrammingPosition(FlashPhase phase, int done, int total)
{
    if (phase == FlashPhase::Erase)
        return total > 0 ? std::clamp(done, 0, total) * 50 / total : 0;
    if (phase == FlashPhase::Write)
        return total > 0 ? 50 + std::clamp(done, 0, total) * 50 / total : 50;
    return 0;
}

FlashRun::FlashRun(DeviceHub& hub, DeviceSession* session, FirmwareImage image, QObject* parent)
    : FlashRun(hub, session, std::move(image), Options {}, parent)
{
}

// follow_ reads its timeout from options_, not from the parameter, which has been moved from by
// then. This relies on options_ being declared before follow_ in the class.
FlashRun::FlashRun(DeviceHub& hub, DeviceSession* session, FirmwareImage image, Options options, QObject* parent)
    : QObject(parent),
      hub_(hub),
      session_(session),
      image_(std::move(image)),
      options_(std::move(options)),
      follow_(new DeviceFollow(hub, session, options_.returnTimeoutMs, this))
{
    if (session) {
        path_ = session->Path();
        id_ = session->identity().id;
    }
}

void FlashRun::enter(FlashPhase phase)
{
    phase_ = phase;
    emit phaseChanged(phase);
}

// finished() can be emitted before this returns, for instance without a session, so connect to it
// first.
void FlashRun::Start()
{
    if (!session_) {
        finish(Result::Fail(Step::StartOperation, Cause::DeviceGone, QStringLiteral("starting the operation"),
                            QStringLiteral("the device is not open (it was unplugged)")));
        return;
    }
    if (session_->mode() == Mode::Bootloader) {
        program();
        return;
    }
    if (session_->mode() != Mode::Application) {
        finish(Result::Fail(Step::SwitchToBootloader, Cause::Other, QStringLiteral("checking the device"),
                            QStringLiteral("the KD718 at %1 runs its %2, this needs its bootloader")
                                .arg(path_, ModeName(session_->mode()))));
        return;
    }
    // Asked before the switch, so a refusal ends the run with the device still in its application.
    if (const Result can = DeviceFollow::CanFollow(session_); !can) {
        finish(can);
        return;
    }
    enter(FlashPhase::ToBootloader);
    follow_->Switch(Mode::Bootloader, [this](const Result& r, DeviceSession* back) {
        if (!r)
            return finish(r);
        // Must come before program(), which takes its session from session_.
        takeBack(back);
        program();
    });
}

QString FlashRun::interruptedText() const
{
    // Once the firmware is programmed and checked, an interrupt loses
    // nothing: only the wait for the device's return was cut short.
    return programmed_ ? QStringLiteral("interrupted after programming had ended well (the firmware is programmed "
                                        "and checked; the device starts its application by itself)")
                       : QStringLiteral("interrupted");
}

void FlashRun::Interrupt()
{
    // Set before follow_ is told, because the callback of a wait that ends now reads it to choose
    // its result.
    interrupted_ = true;
    follow_->Interrupt();
}

void FlashRun::takeBack(DeviceSession* back)
{
    session_ = back;
    path_ = back->Path();
    emit followed(back);
}

void FlashRun::program()
{
    enter(FlashPhase::Erase);
    // Shared with the job, so the image and the result stay valid on the worker even if this
    // object is destroyed meanwhile.
    auto image = std::make_shared<FirmwareImage>(image_);
    auto programmed = std::make_shared<Result>();
    DeviceSession* session = session_;
    // Reports from the worker reach this object only while it lives.
    const bool ran = hub_.Run(
        session,
        [this, session, image, programmed](device::Transport& link) {
            bool writing = false;
            *programmed = ProgramImage(link, *image, [this, session, &writing](bool erasing, int done, int last) {
                const FlashPhase phase = erasing ? FlashPhase::Erase : FlashPhase::Write;
                // True for the first write report alone, so it has to be worked out before
                // `writing` changes on the next line.
                const bool first = !erasing && !writing;
                writing = writing || !erasing;
                // Captures copies: `writing` lives on the worker's stack and may be gone when the
                // posted call runs.
                session->Post(this, [this, phase, done, last, first] {
                    if (first)
                        enter(FlashPhase::Write);
                    emit progress(phase, done, last);
                });
            });
            const bool ok = programmed->ok();
            // Posted before the start command's wait begins, so the pause shows while the worker
            // is still in it.
            session->Post(this, [this, ok] {
                programmed_ = ok;
                emit programmingEnded(ok);
                enter(FlashPhase::Pause);
            });
            // The device is asked to start its application after every run.
            return StartApplicationAfterRun(link, ok);
        },
        [this, programmed](const Result& start) {
            started_ = start;
            // Taken from the shared result, so it does not depend on the posted report having
            // arrived.
            programmed_ = programmed->ok();
            enter(FlashPhase::ToApplication);
            // A programming failure outranks the start command's result, even when the application
            // was started.
            if (!programmed_)
                return finish(*programmed);
            if (!start || !options_.followBack)
                return finish(start);
            // Catches an interrupt that came while the job ran, before there was a wait for
            // follow_ to cut short.
            if (interrupted_)
                return finish(Result::Fail(Step::FollowDevice, Cause::Interrupted,
                                           QStringLiteral("waiting for the device"), interruptedText()));
            // The device restarts as its application: wait for it.
            follow_->Await(Mode::Application, [this](const Result& r, DeviceSession* back) {
                // The interrupt counts only if the wait failed: a device that came back anyway
                // ends the run with success.
                if (r)
                    takeBack(back);
                else if (interrupted_)
                    return finish(Result::Fail(Step::FollowDevice, Cause::Interrupted,
                                               QStringLiteral("waiting for the device"), interruptedText()));
                finish(r);
            });
        },
        this);
    if (!ran)
        finish(Result::Fail(Step::StartOperation, Cause::Busy, QStringLiteral("starting the operation"),
                            QStringLiteral("the device is busy")));
}

void FlashRun::finish(const Result& result)
{
    if (done_)
        return;
    // Set together with result_ before the signal, so that slots of finished() already see both.
    done_ = true;
    result_ = result;
    if (!result)
        kdInfo(lcDevice, "%s: flash run failed: %s", qPrintable(path_), qPrintable(result.Describe()));
    emit finished(result);
}

} // namespace firmware
