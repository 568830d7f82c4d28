// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A schedule file turned into the device's table: the one step from the
// bytes of a *.shd file to the 120 entries, for every front end. What went
// wrong is data (a problem and its values); each front end words it.
#include "os/Files.h"
#include "schedule/ScheduleFile.h"
#include "schedule/ScheduleFormat.h"
#include "schedule/ScheduleTable.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

namespace schedule {

// Why a schedule file gives no table, in the order in which the load finds it.
enum class LoadProblem {
    None,
    Unreadable,   // the file could not be read: readFailure(), systemError()
    TooLarge,     // more than MaxScheduleFileSize bytes: size()
    Utf16LE,      // UTF-16 text (Notepad's "Unicode"), little-endian
    Utf16BE,      // UTF-16 text, big-endian
    Utf32LE,      // UTF-32 text, little-endian
    Utf32BE,      // UTF-32 text, big-endian
    TooManyLines, // more than MaxScheduleLines lines are left: lines().size()
    BadLine,      // a line is no schedule line: badLine(), badLinePlace()
};
// "UTF-16 LE" and the like for an encoding problem; empty for any other.
QString EncodingName(LoadProblem problem);

// The fields of a schedule line as its text holds them, by their positions
// in the line (a short line gives short or empty fields).
struct ScheduleLineFields {
    QString day, month, year, weekday, hours, minutes, seconds, channel, state;
};
ScheduleLineFields LineFields(const QString& line);

// One line of the file that is neither empty nor a comment.
struct ScheduleLine {
    enum class Check {
        NotChecked, // the file has more lines than the device takes: none is parsed
        Good,
        Bad,
    };
    int fileLine = 0; // the file's line number, from 1
    QString text;
    Check check = Check::NotChecked;
    int failedAt = -1;      // Bad: the first position that did not fit
    ScheduleEntry entry {}; // Good: the entry the line gives
};

class ScheduleLoad {
public:
    // Reads a regular file of at most MaxScheduleFileSize bytes (no folder,
    // FIFO or device).
    static ScheduleLoad FromFile(const QString& path);
    // Takes bytes read elsewhere (standard input), with the same size limit;
    // `source` names them in messages.
    static ScheduleLoad FromBytes(const QByteArray& bytes, const QString& source);

    bool ok() const { return problem_ == LoadProblem::None; }
    LoadProblem problem() const { return problem_; }
    // The file could not be turned into lines at all (read, size, encoding):
    // nothing is known of its lines.
    bool FileProblem() const;
    QString source() const { return source_; }

    // Unreadable: why.
    os::FileFailure readFailure() const { return readFailure_; }
    int systemError() const { return systemError_; }
    // The size in bytes (TooLarge: at least MaxScheduleFileSize + 1).
    qint64 size() const { return size_; }

    // The lines left once empty lines and comments are dropped, in order;
    // their texts as the window keeps them.
    const std::vector<ScheduleLine>& lines() const { return lines_; }
    QStringList Texts() const;
    // Empty lines and comment lines ("#" first) that were dropped.
    int dropped() const { return dropped_; }

    // BadLine: the first line that does not parse, and its place among the
    // lines left (from 1), which the window names.
    const ScheduleLine& badLine() const { return lines_[size_t(bad_)]; }
    int badLinePlace() const { return bad_ + 1; }

    // ok: entry k from line k, every entry behind the last line empty (0xFF):
    // all of it goes to the device, so those entries are cleared there.
    // Otherwise all 0xFF.
    const ScheduleTable& table() const { return table_; }
    // ok, and no line gives an entry (an empty file, only empty lines and
    // comments, or only empty entries): a write empties the device's table.
    bool EmptiesTable() const;

private:
    // Reads the file (or takes `given`), checks size and encoding and drops
    // a UTF-8 byte-order mark; nothing when the file gives no text.
    std::optional<QByteArray> readText(const QByteArray* given, const QString& path);
    void takeLines(const QByteArray& text);

    LoadProblem problem_ = LoadProblem::None;
    QString source_;
    os::FileFailure readFailure_ = os::FileFailure::None;
    int systemError_ = 0;
    qint64 size_ = 0;
    std::vector<ScheduleLine> lines_;
    int dropped_ = 0;
    int bad_ = -1;
    ScheduleTable table_ = [] {
        ScheduleTable empty;
        empty.fill(0xFF);
        return empty;
    }();
};

} // namespace schedule
