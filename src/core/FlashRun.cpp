/*
 * Takes one device through a firmware run: into its bootloader if needed, erase and write, pause,
 * application start and, if asked, the wait for its return. Callbacks chain the steps: Start()
 * reaches program() directly or through switchAndFollow(), whose continuation onAccepted() runs
 * once the same identifier is back in the expected mode. A non-empty follow_ marks such a wait,
 * and the timer, Interrupt() and onAccepted() each clear it. Every ending goes through finish(),
 * which reports only the first.
 */
#include "core/FlashRun.h"
#include "os/Logging.h"

#include <algorithm>

namespace core {

QString FlashPhaseName(FlashPhase phase)
{
    switch (phase) {
    case FlashPhase::ToBootloader: return QStringLiteral("to boot");
    case FlashPhase::Erase: return QStringLiteral("erasing");
    case FlashPhase::Write: return QStringLiteral("writing");
    case FlashPhase::Pause: return QStringLiteral("pause");
    case FlashPhase::ToApplication: break;
    }
    return QStringLiteral("to app");
}

// The weights add up to 100 (5 + 5 + 70 + 15 + 5), so FlashOverall() can use them as percentages.
int FlashPhaseWeight(FlashPhase phase)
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

// Adds the full weights of the earlier phases to the finished share of this one. Writing at 32 of
// 64 gives 5 + 5 + 70 * 32 / 64 = 45.
int FlashOverall(FlashPhase phase, int done, int total)
{
    int before = 0;
    // ToApplication is not in the list: for it the loop runs to its end and leaves 95.
    for (FlashPhase p : {FlashPhase::ToBootloader, FlashPhase::Erase, FlashPhase::Write, FlashPhase::Pause}) {
        if (p == phase)
            break;
        before += FlashPhaseWeight(p);
    }
    // A total of 0 counts as no progress instead of dividing by zero, and the clamp keeps an odd
    // report within the phase's own weight.
    const int within = total > 0 ? FlashPhaseWeight(phase) * std::clamp(done, 0, total) / total : 0;
    return std::min(100, before + within);
}

// A scale for the programming alone: erasing fills 0 to 50, writing 50 to 100. At 16 of 64 that is
// 12 while erasing (12.5 rounded down) and 62 while writing. The other phases give 0.
int ProgrammingPosition(FlashPhase phase, int done, int total)
{
    if (phase == FlashPhase::Erase)
        return total > 0 ? std::clamp(done, 0, total) * 50 / total : 0;
    if (phase == FlashPhase::Write)
        return total > 0 ? 50 + std::clamp(done, 0, total) * 50 / total : 50;
    return 0;
}

FlashRun::FlashRun(DeviceHub& hub, DeviceSession* session, FirmwareImage image, QObject* parent)
    : FlashRun(hub, session, std::move(image), Options{}, parent)
{
}

FlashRun::FlashRun(DeviceHub& hub, DeviceSession* session, FirmwareImage image, Options options, QObject* parent)
    : QObject(parent), hub_(hub), session_(session), image_(std::move(image)), options_(std::move(options))
{
    // A null session is accepted here and reported by Start(). Path and identifier are copied,
    // since the device may come back as another session.
    if (session) {
        path_ = session->Path();
        id_ = session->identity().id;
    }
    followTimer_.setSingleShot(true);
    connect(&followTimer_, &QTimer::timeout, this, [this] {
        // Cleared so that a device coming back after the timeout is passed over by onAccepted().
        follow_ = nullptr;
        finish(Result::Fail(Step::FollowDevice, Cause::DidNotReturn, QStringLiteral("waiting for the device"),
                            QStringLiteral("it did not come back within %1 s").arg(options_.returnTimeoutMs / 1000)));
    });
    connect(&hub_, &DeviceHub::deviceAccepted, this, [this](DeviceSession* s) { onAccepted(s); });
}

void FlashRun::enter(FlashPhase phase)
{
    phase_ = phase;
    emit phaseChanged(phase);
}

// May emit finished() before it returns, for instance when there is no session, so listeners have
// to be connected first.
void FlashRun::Start()
{
    if (!session_) {
        finish(Result::Fail(Step::StartOperation, Cause::DeviceGone, QStringLiteral("starting the operation"),
                            QStringLiteral("the device is not open (it was unplugged)")));
        return;
    }
    // Nothing restarts before programming here, so this path works without a readable identifier,
    // which switchAndFollow() insists on.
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
    switchAndFollow(Mode::Bootloader, [this] { program(); });
}

QString FlashRun::interruptedText() const
{
    // Once the firmware is programmed and checked, an interrupt loses
    // nothing: only the wait for the device's return was cut short.
    return programmed_ ? QStringLiteral("interrupted after programming had ended well (the firmware is programmed "
                                        "and checked; the device starts its application by itself)")
                       : QStringLiteral("interrupted");
}

// Only a wait for the device ends at once. During a device operation just the flag is set; the
// done callbacks look at it before they would start a wait, and an erase or write is not cut short
// from here.
void FlashRun::Interrupt()
{
    interrupted_ = true;
    if (!follow_)
        return;
    followTimer_.stop();
    follow_ = nullptr;
    finish(Result::Fail(Step::FollowDevice, Cause::Interrupted, QStringLiteral("waiting for the device"),
                        interruptedText()));
}

// Sends the switch and waits until the same device (by identifier) is back
// in the other personality.
void FlashRun::switchAndFollow(Mode target, std::function<void()> then)
{
    if (!id_) {
        finish(Result::Fail(Step::FollowDevice, Cause::Other, QStringLiteral("checking the device"),
                            QStringLiteral("its identifier could not be read, so it could not be told from another "
                                           "KD718 when it restarts; replug it")));
        return;
    }
    enter(FlashPhase::ToBootloader);
    const bool ran = hub_.Run(session_, [](device::Transport& link) { return SwitchToBootloader(link); },
                              [this, target, then](const Result& r) {
                                  if (!r)
                                      return finish(r);
                                  // An interrupt during the switch found no wait to cancel, so it
                                  // takes effect here.
                                  if (interrupted_)
                                      return finish(Result::Fail(Step::FollowDevice, Cause::Interrupted,
                                                                 QStringLiteral("waiting for the device"),
                                                                 QStringLiteral("interrupted")));
                                  followMode_ = target;
                                  follow_ = then;
                                  followTimer_.start(options_.returnTimeoutMs);
                              }, this);
    // A refused operation brings no done callback, so the run has to be ended here.
    if (!ran)
        finish(Result::Fail(Step::StartOperation, Cause::Busy, QStringLiteral("starting the operation"),
                            QStringLiteral("the device is busy")));
}

void FlashRun::onAccepted(DeviceSession* session)
{
    // Only by its identifier, read again after it arrived.
    if (!follow_ || done_ || session->mode() != followMode_ || !id_ || session->identity().id != id_)
        return;
    followTimer_.stop();
    // With two devices showing one identifier, the run cannot tell which of them it restarted, so
    // it ends instead of choosing.
    const QString twin = options_.twinOf ? options_.twinOf(session) : QString();
    if (!twin.isEmpty()) {
        follow_ = nullptr;
        finish(Result::Fail(Step::FollowDevice, Cause::Other, QStringLiteral("waiting for the device"),
                            QStringLiteral("identifier %1 came back at both %2 and %3; not used")
                                .arg(*id_).arg(session->Path(), twin)));
        return;
    }
    session_ = session;
    path_ = session->Path();
    // Moved out and cleared before the call, because the continuation may start a wait of its own,
    // and clearing follow_ afterwards would wipe that out.
    const auto then = std::move(follow_);
    follow_ = nullptr;
    // Listeners learn of the new session before the continuation starts work on it.
    emit followed(session);
    then();
}

// Programming and the application start form one job, so no other operation of the session can
// come between them.
void FlashRun::program()
{
    enter(FlashPhase::Erase);
    // The job reads its own copy of the image. The programming result travels beside the job's
    // return value, which is the result of the application start.
    auto image = std::make_shared<FirmwareImage>(image_);
    auto programmed = std::make_shared<Result>();
    DeviceSession* session = session_;
    // Reports from the worker reach this object only while it lives.
    const bool ran = hub_.Run(session, [this, session, image, programmed](device::Transport& link) {
        bool writing = false;
        *programmed = ProgramImage(link, *image, {}, [this, session, &writing](bool erasing, int done, int last) {
            const FlashPhase phase = erasing ? FlashPhase::Erase : FlashPhase::Write;
            // True only for the first write report, so the change to the Write phase is announced
            // once, just ahead of that report's progress.
            const bool first = !erasing && !writing;
            writing = writing || !erasing;
            session->Post(this, [this, phase, done, last, first] {
                if (first)
                    enter(FlashPhase::Write);
                emit progress(phase, done, last);
            });
        });
        const bool ok = programmed->ok();
        // Posted before the application start is tried, and also after a failed programming, so
        // listeners hear of the result without waiting for the restart.
        session->Post(this, [this, ok] {
            programmed_ = ok;
            emit programmingEnded(ok);
            enter(FlashPhase::Pause);
        });
        // The device is asked to start its application after every run.
        return StartApplicationAfterRun(link, ok);
    }, [this, programmed](const Result& start) {
        started_ = start;
        programmed_ = programmed->ok();
        enter(FlashPhase::ToApplication);
        // A programming failure is what the run reports, whatever became of the start; started_
        // keeps that separately.
        if (!programmed_)
            return finish(*programmed);
        // A failed start ends the run as well, since no return can be expected after it.
        if (!start || !options_.followBack)
            return finish(start);
        if (interrupted_)
            return finish(Result::Fail(Step::FollowDevice, Cause::Interrupted, QStringLiteral("waiting for the device"),
                                       interruptedText()));
        // The device restarts as its application: wait for it.
        followMode_ = Mode::Application;
        // Here the return itself completes the run, so the continuation only reports success.
        follow_ = [this] { finish(Result::Success()); };
        followTimer_.start(options_.returnTimeoutMs);
    }, this);
    if (!ran)
        finish(Result::Fail(Step::StartOperation, Cause::Busy, QStringLiteral("starting the operation"),
                            QStringLiteral("the device is busy")));
}

// The first ending wins and later calls do nothing, so finished() comes at most once. The state is
// stored before the signal, so that a slot already finds the run settled.
void FlashRun::finish(const Result& result)
{
    if (done_)
        return;
    done_ = true;
    result_ = result;
    followTimer_.stop();
    if (!result)
        qCInfo(lcDevice, "%s: flash run failed: %s", qPrintable(path_), qPrintable(result.Describe()));
    emit finished(result);
}

} // namespace core
