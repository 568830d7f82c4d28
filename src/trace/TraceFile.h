// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The trace file: one JSON object per line. The first line names the format
// and the program that wrote it; every further line is one event of the HID
// layer (docs/traces.md). A file whose name ends in ".gz" is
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

// The bounds of a trace that is read (a whole programming run is about
// 0.8 MB of text and 16,000 events): its text, a line, its events, the time
// between two events and the time a call took.
constexpr qint64 MaxTraceBytes = qint64(64) << 20;
constexpr qsizetype MaxTraceLineBytes = 16 << 10;
constexpr size_t MaxTraceEvents = 1'000'000;
constexpr int64_t MaxTraceGapUs = 86'400'000'000; // a day
constexpr int64_t MaxTraceCallUs = 60'000'000;    // a minute

struct Event {
    enum Kind { Arrive, Remove, Open, Close, Set, Get, Pause };
    Kind kind = Arrive;
    int device = 0;                // numbered from 1 in the order of first arrival
    int64_t t = 0;                 // µs since the previous event
    int64_t us = 0;                // how long the call took (open, set, get)
    QByteArray data;               // set: the request; get: the buffer as handed back
    int reportId = -1;             // get: the report ID asked for when it differs from data[0]
    bool ok = true;                // open, set, get
    int error = 0;                 // errno of a failed call, 0 when none was known
    bool closed = false;           // refused at once: the device was closed or had left
    uint32_t ms = 0;               // pause
    QString path, vendor, product; // arrive
    int line = 0;                  // where it was read (for messages)

    bool IsCall() const { return kind == Open || kind == Set || kind == Get || kind == Pause; }
    // The report ID a get asked for.
    int GetReportId() const { return reportId >= 0 ? reportId : (data.isEmpty() ? 0 : uint8_t(data[0])); }
};

// "set 00 1d 00 ...", "get of report 0 (9 bytes)", "pause of 10 ms"...
QString Describe(const Event& e);

// Writes a trace as events happen; any thread may write. Lines reach the
// file within a quarter of a second, and at once for arrivals, removals and
// failed calls, so a program that is killed leaves the trace up to then.
// A device's thread only stamps and queues its event: the lines are made and
// written on the writer's own thread (or, for an event that goes at once, by
// the call that brings it), in the order the events came.
class TraceWriter {
public:
    ~TraceWriter();
    // Writes into a new file or a regular file that is a trace (or a link to
    // one): an existing file that is not a trace (a firmware image given by
    // mistake), a FIFO, a device, a socket, the trace `replayed` itself and
    // a trace another program is recording into are refused. The file is
    // locked until Finish. An error text when it cannot.
    QString Open(const QString& file, const QString& program, int version, const QString& replayed = {});
    void Write(Event e);
    // Writes what waits and closes the file; an error text if anything could
    // not be written.
    QString Finish();

    using Clock = std::chrono::steady_clock;
    static int64_t Micros(Clock::duration d)
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    }

private:
    // Writes the lines of `events` and empties it; with fileMutex_ held.
    void writeEvents(std::vector<Event>& events);
    void writeText(const QByteArray& text); // with fileMutex_ held
    void flushLoop();

    // Held to queue an event (and to take the queue). Whoever writes a batch
    // takes fileMutex_ before it lets go of this one, so batches reach the
    // file in the order they were taken.
    std::mutex mutex_;
    bool open_ = false;
    Clock::time_point last_;
    std::vector<Event> pending_;
    bool unflushed_ = false;
    bool stop_ = false;
    std::condition_variable wake_;

    std::mutex fileMutex_;
    void* file_ = nullptr; // gzFile
    QString name_;
    QString error_;
    QByteArray text_; // the lines being written, kept for the next batch

    std::thread flusher_; // writes out what waits, a quarter of a second after it came
};

// A whole trace as read from a file.
struct TraceContents {
    QString program;
    int version = 0;
    std::vector<Event> events;
    QString error;   // set when the file is not a readable trace
    QString warning; // read, but cut short at its end: what was kept
};
// Reads a regular file only, of at most MaxTraceBytes (as text too, when
// compressed), line by line as it is read. A plain trace whose last line is
// cut short, or a compressed one whose stream ends early (the program that
// wrote it was killed), is read up to there with a warning.
TraceContents ReadTrace(const QString& file);
// Reads the text of a trace (for tests); `name` names it in messages.
TraceContents ParseTrace(const QByteArray& text, const QString& name);

// One line of the format for an event (without the newline).
QByteArray FormatEvent(const Event& e);
// The same, appended to `line`.
void AppendEvent(QByteArray& line, const Event& e);

} // namespace trace
