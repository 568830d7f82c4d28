// SPDX-License-Identifier: GPL-3.0-or-later
#include "trace/Replay.h"
#include "os/Logging.h"

#include <QMetaObject>

#include <cstring>
#include <thread>

namespace trace {

namespace {

// The longest a removal or arrival waits in a fast replay.
constexpr int64_t FastRestartUs = 300'000;

// True for the events the controller delivers by itself, as against the calls the program has to
// make.
bool isSide(const trace::Event& e)
{
    return e.kind == trace::Event::Arrive || e.kind == trace::Event::Remove;
}

} // namespace

// --- the device ---

ReplayDevice::ReplayDevice(ReplayController& replay, const trace::Event& arrival)
    : replay_(replay), number_(arrival.device), path_(arrival.path), vendor_(arrival.vendor), product_(arrival.product)
{
}

bool ReplayDevice::OpenFile()
{
    trace::Event call;
    call.kind = trace::Event::Open;
    call.device = number_;
    const std::optional<trace::Event> recorded = replay_.answer(*this, call, removed_ || gone_);
    if (!recorded) {
        // No recorded answer means either a device that has left or a replay that has stopped; the
        // latter reads as an I/O error.
        openError_ = removed_ || gone_ ? ENODEV : EIO;
        return false;
    }
    // An open runs where the program's events run: its recorded time is
    // waited up to a second, so that the program stays able to end.
    replay_.sleep(std::min<int64_t>(recorded->us, 1'000'000));
    // A recorded failure without an error number still has to show as a failure, hence EIO.
    openError_ = recorded->ok ? 0 : (recorded->error ? recorded->error : EIO);
    if (recorded->ok && !removed_)
        open_ = true;
    return recorded->ok;
}

bool ReplayDevice::SetFeature(const uint8_t* report, size_t length)
{
    if (!report || length == 0)
        return false;
    trace::Event call;
    call.kind = trace::Event::Set;
    call.device = number_;
    call.data = QByteArray(reinterpret_cast<const char*>(report), qsizetype(length));
    const std::optional<trace::Event> recorded = replayTransfer(call);
    if (!recorded)
        return false;
    // From here on calls are made as away: unmatched ones are refused with ENODEV instead of
    // stopping the replay.
    if (recorded->error == ENODEV)
        gone_ = true;
    errno = recorded->error;
    return recorded->ok;
}

// Shared by both transfers: finds the recorded answer, then waits its recorded time after answer()
// has released the lock, so other devices can go on meanwhile.
std::optional<trace::Event> ReplayDevice::replayTransfer(const trace::Event& call)
{
    std::optional<trace::Event> recorded = replay_.answer(*this, call, !open_ || gone_);
    if (!recorded) {
        // Error 0 is how a merely closed device fails, the same mark the recorder uses for a
        // closed refusal.
        errno = gone_ ? ENODEV : 0;
        return recorded;
    }
    // Refused at once when it was recorded: the program had already seen the
    // device closed or gone there, whenever its removal reached the trace.
    if (recorded->closed)
        open_ = false;
    replay_.sleep(recorded->us);
    return recorded;
}

bool ReplayDevice::GetFeature(uint8_t* report, size_t length)
{
    if (!report || length == 0)
        return false;
    trace::Event call;
    call.kind = trace::Event::Get;
    call.device = number_;
    // Only the size of these zeros matters: same() compares the length and the report ID, as the
    // bytes are what the trace supplies.
    call.data = QByteArray(qsizetype(length), '\0');
    call.reportId = report[0];
    const std::optional<trace::Event> recorded = replayTransfer(call);
    if (!recorded)
        return false;
    // Copied before the result is looked at, because a failed transfer was recorded with its
    // buffer too.
    std::memcpy(report, recorded->data.constData(), std::min(length, size_t(recorded->data.size())));
    if (recorded->error == ENODEV)
        gone_ = true;
    errno = recorded->error;
    return recorded->ok;
}

void ReplayDevice::NotePause(uint32_t ms)
{
    trace::Event call;
    call.kind = trace::Event::Pause;
    call.device = number_;
    call.ms = ms;
    // Checks the pause against the trace and moves past it without waiting here; a different
    // length stops the replay like any other wrong call.
    replay_.answer(*this, call, removed_ || gone_);
}

// --- the controller ---

ReplayController::ReplayController(TraceContents trace, Timing timing)
    : trace_(std::move(trace)), timing_(timing), consumed_(trace_.events.size(), 0), optional_(trace_.events.size(), 0)
{
    const std::vector<trace::Event>& events = trace_.events;
    for (size_t i = 0; i < events.size(); ++i) {
        const trace::Event& e = events[i];
        // goneAt_ keeps the earliest sign that a device left, be it the removal or a call that
        // failed with ENODEV.
        if (e.kind == trace::Event::Remove && !goneAt_.count(e.device))
            goneAt_[e.device] = i;
        if (isSide(e))
            continue;
        calls_[e.device].push_back(i);
        // After the device left, what the program still tried depends on
        // when it learned of the removal; a call refused by a closed device
        // never reached it.
        if (goneAt_.count(e.device) || e.closed)
            optional_[i] = 1;
        // Set after the optional mark, so the failing call itself is still required. With ENODEV
        // at event 4 and another call at event 5 of the same device, 4 must be made and 5 may be
        // left out.
        if (e.error == ENODEV && !goneAt_.count(e.device))
            goneAt_[e.device] = i;
    }
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { pump(); });
}

ReplayController::~ReplayController()
{
    // Without an earlier Finish() the outcome would be lost, so it goes to the log.
    if (!finished_) {
        const QString error = Finish();
        if (!error.isEmpty())
            qCWarning(lcHid, "%s", qPrintable(error));
    }
}

void ReplayController::Start()
{
    {
        std::lock_guard lock(mutex_);
        if (started_)
            return;
        started_ = true;
        origin_ = TraceWriter::Clock::now();
        lastTime_ = 0;
        // Moves next_ past leading events that need no waiting for; the lock ends with this block
        // because pump() takes it itself.
        advance();
    }
    // The devices present at start are queued now and reported from the
    // event loop, as a real controller does.
    pump();
}

void ReplayController::sleep(int64_t us)
{
    if (timing_ != Timing::AsRecorded || us <= 0)
        return;
    std::unique_lock lock(stopMutex_);
    // Stop() ends the wait early, and once stopping_ is set later waits return at once.
    stopWake_.wait_for(lock, std::chrono::microseconds(us), [this] { return stopping_; });
}

void ReplayController::Stop()
{
    {
        // Set under the lock, so a sleeper cannot miss the wake-up between testing stopping_ and
        // starting to wait.
        std::lock_guard lock(stopMutex_);
        stopping_ = true;
    }
    stopWake_.notify_all();
}

int64_t ReplayController::now() const
{
    return TraceWriter::Micros(TraceWriter::Clock::now() - origin_);
}

QString ReplayController::Error() const
{
    std::lock_guard lock(mutex_);
    return error_;
}

QString ReplayController::deviceName(int device) const
{
    for (const trace::Event& e : trace_.events)
        if (e.kind == trace::Event::Arrive && e.device == device)
            return QStringLiteral("%1 (device %2)").arg(e.path).arg(device);
    return QStringLiteral("device %1").arg(device);
}

QString ReplayController::where(size_t index) const
{
    return QStringLiteral("event %1 (line %2 of the trace)").arg(index + 1).arg(trace_.events[index].line);
}

// The device is not compared, as answer() searches only that device's own calls. An open matches
// on its kind alone.
bool ReplayController::same(const trace::Event& recorded, const trace::Event& call) const
{
    if (recorded.kind != call.kind)
        return false;
    switch (call.kind) {
    case trace::Event::Set: return recorded.data == call.data;
    case trace::Event::Get:
        return recorded.data.size() == call.data.size() && recorded.GetReportId() == call.GetReportId();
    case trace::Event::Pause: return recorded.ms == call.ms;
    default: return true;
    }
}

// Needs mutex_ held. lastTime_ becomes the base for the delay of the next arrival or removal;
// events that are merely skipped do not come through here and leave it alone.
void ReplayController::consume(size_t index)
{
    consumed_[index] = 1;
    lastTime_ = now();
    anyCall_ = anyCall_ || trace_.events[index].IsCall();
}

// Needs mutex_ held. Leaves next_ on the first event still owed: a required call or an undelivered
// arrival or removal. With arrival 0 delivered, open 1 answered, close 2 and removal 3, next_ goes
// from 1 to 3.
void ReplayController::advance()
{
    const std::vector<trace::Event>& events = trace_.events;
    while (next_ < events.size() && (consumed_[next_] || optional_[next_] || events[next_].kind == trace::Event::Close))
        ++next_;
}

// Each device has its own cursor into its own calls, so devices worked in parallel may interleave
// differently from the recording; only the order within one device is enforced. Away tells that
// the device is closed or gone, which turns a mismatch into a plain refusal.
std::optional<trace::Event> ReplayController::answer(ReplayDevice& device, const trace::Event& call, bool away)
{
    std::unique_lock lock(mutex_);
    if (!error_.isEmpty())
        return std::nullopt; // the replay has ended: nothing answers any more
    const int d = device.Number();
    const std::vector<size_t>& list = calls_[d];
    size_t& cursor = cursor_[d];
    std::optional<trace::Event> result;
    while (cursor < list.size()) {
        const size_t index = list[cursor];
        const trace::Event& recorded = trace_.events[index];
        // Recorded closes are passed over without being matched to anything the program does.
        if (consumed_[index] || recorded.kind == trace::Event::Close) {
            consumed_[index] = 1;
            ++cursor;
            continue;
        }
        if (same(recorded, call)) {
            consume(index);
            ++cursor;
            result = recorded;
            break;
        }
        // Tested after same(), so an optional call is answered when the program does make it and
        // skipped when it makes a later one.
        if (optional_[index]) {
            consumed_[index] = 1;
            ++cursor;
            continue;
        }
        // The cursor stays on the required call, which can still be answered later.
        if (away)
            return std::nullopt; // refused at once, as by a device that is closed or gone
        // Setting error_ ends the replay for every device: answer() and pump() both give up once
        // it is filled.
        error_ = QStringLiteral("Replay stopped at %1: expected %2 on %3, came %4")
                     .arg(where(index), Describe(recorded), deviceName(d), Describe(call));
        return std::nullopt;
    }
    if (!result) {
        // Past the end of the list, a call on a device that is away or was recorded as leaving is
        // only refused; on another device it is a departure from the trace.
        if (!away && !goneAt_.count(d)) {
            const QString last = list.empty() ? QStringLiteral("its arrival") : where(list.back());
            error_ = QStringLiteral("Replay stopped after %1, the last recorded for %2: came %3")
                         .arg(last, deviceName(d), Describe(call));
        }
        return std::nullopt;
    }
    const size_t before = next_;
    advance();
    const bool sideNext = next_ < trace_.events.size() && isSide(trace_.events[next_]);
    lock.unlock();
    // Only the call that moves next_ onto an arrival or removal asks for a pump; later calls find
    // it there already. The lock is released first.
    if (sideNext && next_ != before)
        requestPump();
    return result;
}

void ReplayController::requestPump()
{
    // Requests made while one is queued fold into it.
    if (pumpQueued_.exchange(true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before pumping, so a request that comes in during pump() queues a new run
            // instead of being lost.
            pumpQueued_ = false;
            pump();
        },
        Qt::QueuedConnection);
}

void ReplayController::pump()
{
    const std::vector<trace::Event>& events = trace_.events;
    // Delivers arrivals and removals in a row until a call is owed, a delay remains or the replay
    // has stopped.
    for (;;) {
        trace::Event side;
        {
            std::lock_guard lock(mutex_);
            if (!error_.isEmpty() || next_ >= events.size() || !isSide(events[next_]))
                return;
            const trace::Event& e = events[next_];
            // Arrivals ahead of every call were there at start (or came while
            // the program waited for them): they come at once. Fast, a device
            // still takes a moment to leave and come back after the call that
            // made it restart, as any real device does.
            if (anyCall_) {
                // With lastTime_ at 2,000,000 and e.t at 800,000, a fast replay is due at
                // 2,300,000 and one as recorded at 2,800,000.
                const int64_t due = lastTime_ + (timing_ == Timing::Fast ? std::min<int64_t>(e.t, FastRestartUs) : e.t);
                const int64_t left = due - now();
                if (left > 0) {
                    // Rounded up to whole milliseconds: 1,500 µs left gives 2 ms, and 1 µs gives 1
                    // rather than a zero timeout. pump() then checks the time again.
                    timer_.start(int((left + 999) / 1000));
                    return;
                }
            }
            consume(next_);
            // Copied so that the posting below runs without the lock.
            side = e;
            advance();
        }
        if (side.kind == trace::Event::Arrive) {
            // A device that comes back is posted as the same object, created at its first arrival.
            ReplayDevice*& device = devices_[side.device];
            if (!device)
                device = static_cast<ReplayDevice*>(Keep(std::make_unique<ReplayDevice>(*this, side)));
            PostArrival(device);
        } else {
            ReplayDevice* device = devices_[side.device];
            // Marked before the removal is posted, so the device already counts as removed when
            // the program hears of it.
            device->MarkRemoved();
            PostRemoval(device);
        }
    }
}

QString ReplayController::Finish()
{
    std::lock_guard lock(mutex_);
    finished_ = true;
    // The first error stands; a replay that stopped early is not also reported as ended too soon.
    if (!error_.isEmpty())
        return error_;
    const std::vector<trace::Event>& events = trace_.events;
    // Whatever lies before next_ is settled. From there, only required calls count as an early
    // end; undelivered arrivals and removals do not.
    for (size_t i = next_; i < events.size(); ++i) {
        const trace::Event& e = events[i];
        if (!consumed_[i] && !optional_[i] && e.IsCall()) {
            error_ = QStringLiteral("Replay: the program ended before %1: expected %2 on %3")
                         .arg(where(i), Describe(e), deviceName(e.device));
            break;
        }
    }
    return error_;
}

} // namespace trace
