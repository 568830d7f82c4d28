// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The station log: one JSON line per device per command, the record a
// workshop keeps of which devices got what, when, on which bench. kd718
// --log and the bench window write the same lines, and may share a file.
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace bench {

enum class LogResult { Ok, Differs, Failed };

// One device's line, as the program that served it knows it.
struct StationRecord {
    QString command; // the kd718 words of what was done, e.g. "flash fw.cbin"
    QString path;
    QString port; // its USB port, empty when unknown
    std::optional<uint32_t> id;
    // The firmware versions the device reported when the command began and
    // when it ended.
    std::optional<int> versionBefore;
    std::optional<int> versionAfter;
    LogResult result = LogResult::Failed;
    // What failed and why (written only for a failure).
    QString step;
    QString reason;
    QString error;
    QString sha256; // of the file written into the device, empty when none
};

// The line as it is appended, its newline included.
QByteArray StationLogLine(const StationRecord& record, const QDateTime& time, const QString& host);

// What went wrong with the file: an errno, or a line written only in part.
struct LogFault {
    int error = 0;
    bool partial = false;
    explicit operator bool() const { return error != 0 || partial; }
};

class StationLog {
public:
    StationLog() = default;
    StationLog(const StationLog&) = delete;
    StationLog& operator=(const StationLog&) = delete;
    ~StationLog();

    // Opens FILE to append to (made when missing).
    LogFault Open(const QString& file);
    bool IsOpen() const { return fd_ >= 0; }
    const QString& File() const { return file_; }
    // One line for one device, stamped now: appended with a single write to
    // a file opened for appending, so an earlier line is never touched and a
    // line is never split, nor mixed with one another program appends.
    // Returns the line (empty while no file is open).
    QByteArray Append(const StationRecord& record, const QDateTime& time = QDateTime::currentDateTimeUtc());
    // The host's name the lines carry.
    const QString& Host() const { return host_; }
    // Flushes the file to the disk and keeps it open; the first fault since
    // it was opened.
    LogFault Sync();
    // Flushes and closes the file; the first fault since it was opened (the
    // lines before it stay).
    LogFault Finish();

private:
    int fd_ = -1;
    QString file_;
    QString host_;
    LogFault fault_;
};

// A line read back from a station log.
struct StationVisit {
    QDateTime time;
    QString host;
    StationRecord record;
};

// The last `count` lines of FILE that are station log lines, oldest first;
// lines that are not are skipped. Only the file's end is read.
std::vector<StationVisit> ReadStationLog(const QString& file, int count);

// The SHA-256 of a file's bytes as hexadecimal, or empty when it cannot be
// read (never the bytes themselves).
QString FileSha256(const QString& file);

} // namespace bench
