// SPDX-License-Identifier: GPL-3.0-or-later
#include "trace/Recording.h"

#include <cerrno>

namespace trace {

namespace {

using Clock = TraceWriter::Clock;

// A failed call: its errno when the call set one, and whether the device was
// closed (or had left) so that nothing reached it.
void noteFailure(trace::Event& e, int error, const hid::IHidDevice* inner)
{
    // A closed refusal is told apart by having no errno: error 0 on an inner device that is not
    // open sets closed, while ENODEV on the same device leaves closed false and keeps 19 on Linux
    // as the error.
    e.ok = false;
    e.error = error;
    e.closed = error == 0 && !inner->IsOpen();
}

} // namespace

bool RecordingDevice::OpenFile()
{
    trace::Event e;
    e.kind = trace::Event::Open;
    e.device = number_;
    const Clock::time_point start = Clock::now();
    const bool ok = inner_->OpenFile();
    // The time covers the inner call alone, so a slow trace write does not count as part of the
    // open.
    e.us = TraceWriter::Micros(Clock::now() - start);
    if (!ok) {
        e.ok = false;
        e.error = inner_->OpenError();
    }
    writer_.Write(std::move(e));
    return ok;
}

void RecordingDevice::CloseFile()
{
    inner_->CloseFile();
    trace::Event e;
    e.kind = trace::Event::Close;
    e.device = number_;
    writer_.Write(std::move(e));
}

bool RecordingDevice::SetFeature(const uint8_t* report, size_t length)
{
    trace::Event e;
    e.kind = trace::Event::Set;
    e.device = number_;
    if (report)
        e.data = QByteArray(reinterpret_cast<const char*>(report), qsizetype(length));
    // Cleared first, because a call that fails without setting errno would otherwise be recorded
    // with the error of some earlier call.
    errno = 0;
    const Clock::time_point start = Clock::now();
    const bool ok = inner_->SetFeature(report, length);
    // Saved at once, since reading the clock and writing the trace may change errno.
    const int error = errno;
    e.us = TraceWriter::Micros(Clock::now() - start);
    if (!ok)
        noteFailure(e, error, inner_);
    // A null or empty report still goes to the inner device but leaves no event in the trace.
    if (report && length)
        writer_.Write(std::move(e));
    // The caller gets the errno of the inner call, as if no recorder stood between.
    errno = error;
    return ok;
}

bool RecordingDevice::GetFeature(uint8_t* report, size_t length)
{
    trace::Event e;
    e.kind = trace::Event::Get;
    e.device = number_;
    // The first byte names the report asked for; it is read now because the inner call may
    // overwrite it.
    const int asked = report && length ? report[0] : 0;
    errno = 0;
    const Clock::time_point start = Clock::now();
    const bool ok = inner_->GetFeature(report, length);
    const int error = errno;
    e.us = TraceWriter::Micros(Clock::now() - start);
    if (!ok)
        noteFailure(e, error, inner_);
    if (report && length) {
        // The buffer is copied after the call, on failure too, so the trace holds what the program
        // found in it.
        e.data = QByteArray(reinterpret_cast<const char*>(report), qsizetype(length));
        // The asked ID is stored apart only when the returned first byte differs: asked 5 and got
        // 5 needs nothing more, asked 5 and got 0 records 5.
        if (asked != report[0])
            e.reportId = asked;
        writer_.Write(std::move(e));
    }
    errno = error;
    return ok;
}

void RecordingDevice::NotePause(uint32_t ms)
{
    trace::Event e;
    e.kind = trace::Event::Pause;
    e.device = number_;
    e.ms = ms;
    writer_.Write(std::move(e));
    inner_->NotePause(ms);
}

RecordingController::RecordingController(std::unique_ptr<hid::HidController> inner, std::unique_ptr<TraceWriter> writer)
    : writer_(std::move(writer)), inner_(std::move(inner))
{
    // The inner controller's events come here as they happen and go on to
    // the program through this controller's queue, in the same order and as
    // early as the inner controller would deliver them.
    inner_->TapEvents([this](bool arrival, hid::IHidDevice* device) {
        RecordingDevice* wrapper = wrap(device);
        trace::Event e;
        e.kind = arrival ? trace::Event::Arrive : trace::Event::Remove;
        e.device = wrapper->Number();
        if (arrival) {
            e.path = device->Path();
            e.vendor = device->VendorName();
            e.product = device->ProductName();
        }
        // Written before the event is posted, so that an arrival stands in the trace ahead of the
        // calls it leads the program to make.
        writer_->Write(std::move(e));
        if (arrival)
            PostArrival(wrapper);
        else
            PostRemoval(wrapper);
    });
}

RecordingController::~RecordingController()
{
    // The tap captures this and uses wrapped_, which is destroyed before inner_; it must be gone
    // before the members are.
    inner_->TapEvents({});
}

void RecordingController::Start()
{
    inner_->Start();
}

RecordingDevice* RecordingController::wrap(hid::IHidDevice* device)
{
    const auto it = wrapped_.find(device);
    if (it != wrapped_.end())
        return it->second;
    // Numbers follow the order of first sight: 1 with an empty map, then 2. An inner device seen
    // again keeps its wrapper and its number.
    auto wrapper = std::make_unique<RecordingDevice>(device, int(wrapped_.size()) + 1, *writer_);
    auto* kept = static_cast<RecordingDevice*>(Keep(std::move(wrapper)));
    wrapped_[device] = kept;
    return kept;
}

} // namespace trace
