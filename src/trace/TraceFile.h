// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The trace file: one JSON object per line. The first line names the format
// and the program that wrote it; every further line is one event of the HID
// layer (README, "Reporting a problem"). A file whose name ends in ".gz" is
// written gzip-compressed; both forms are read.
#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace trace {

constexpr int FormatVersion = 1;

struct Event {
    enum Kind { Arrive, Remove, Open, Close, Set, Get, Pause };
    Kind kind = Arrive;
    int device = 0;        // numbered from 1 in the order of first arrival
    int64_t t = 0;         // µs since the previous event
    int64_t us = 0;        // how long the call took (open, set, get)
    QByteArray data;       // set: the request; get: the buffer as handed back
    int reportId = -1;     // get: the report ID asked for when it differs from data[0]
    bool ok = true;        // open, set, get
    int error = 0;         // errno of a failed call, 0 when none was known
    bool closed = false;   // refused at once: the device was closed or had left
    uint32_t ms = 0;       // pause
    QString path, vendor, product; // arrive
    int line = 0;          // where it was read (for messages)

    bool IsCall() const { return kind == Open || kind == Set || kind == Get || kind == Pause; }
    // The report ID a get asked for.
    int GetReportId() const { return reportId >= 0 ? reportId : (data.isEmpty() ? 0 : uint8_t(data[0])); }
};

// "set 00 1d 00 ...", "get of report 0 (9 bytes)", "pause of 10 ms"...
QString Describe(const Event& e);

// Writes a trace as events happen; any thread may write. Lines reach the
// file within a quarter of a second, and at once for arrivals, removals and
// failed calls, so a program that is killed leaves the trace up to then.
class TraceWriter {
public:
    ~TraceWriter();
    // Refuses an existing regular file that is not a trace (a firmware image
    // given by mistake is never overwritten). An error text when it cannot.
    QString Open(const QString& file, const QString& program, int version);
    void Write(Event e);
    // Closes the file; an error text if anything could not be written.
    QString Finish();

    using Clock = std::chrono::steady_clock;
    static int64_t Micros(Clock::duration d)
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    }

private:
    void writeLine(const QByteArray& line);

    void flushLoop();

    std::mutex mutex_;
    void* file_ = nullptr; // gzFile
    QString name_;
    QString error_;
    Clock::time_point last_;
    bool unflushed_ = false;
    bool stop_ = false;
    std::condition_variable wake_;
    std::thread flusher_; // writes out what waits, a quarter of a second after it came
};

// A whole trace as read from a file.
struct TraceContents {
    QString program;
    int version = 0;
    std::vector<Event> events;
    QString error; // set when the file is not a readable trace
};
TraceContents ReadTrace(const QString& file);
// Reads the text of a trace (for tests); `name` names it in messages.
TraceContents ParseTrace(const QByteArray& text, const QString& name);

// One line of the format for an event (without the newline).
QByteArray FormatEvent(const Event& e);

} // namespace trace
