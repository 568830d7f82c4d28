// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The schedule file (*.shd): single-byte text, one schedule line per line.
// Lines read end at CR, LF or CR LF; every line written ends with CR LF.
#include "os/Files.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace schedule {

constexpr int MaxScheduleLines = 120;
// A schedule is 120 lines of 27 characters; comments make it longer, but not
// by this much.
constexpr int MaxScheduleFileSize = 1024 * 1024;

inline const QString ScheduleFileName = QStringLiteral("KD718.shd");

// Splits single-byte text into lines. A line end is CR, LF or CR LF; the text
// after the last line end is one more line when it is not empty. Each byte
// becomes one character (bytes above 0x7F become characters no schedule line
// accepts).
QStringList SplitLines(const QByteArray& bytes);

// Drops empty lines and lines whose first character is "#". A line of blanks
// is kept, and so is one whose "#" follows a blank.
struct KeptLines {
    QStringList lines;
    int dropped = 0;
    QList<int> numbers; // the file's line number (from 1) of each kept line
};
KeptLines DropEmptyAndComments(const QStringList& lines);

// Why a schedule could not be saved.
enum class SaveProblem {
    None,
    Folder,            // the name is a folder
    NotRegular,        // the name is a FIFO, a device, a socket (or a link to one): ScheduleSave::kind
    NoFolder,          // the folder does not exist: ScheduleSave::folder
    WriteProtected,    // the file exists and may not be written
    FolderTakesNoFile, // no new file may be made in the folder: ScheduleSave::folder
    OpenFailed,        // the file could not be made for another reason: detail
    WriteFailed,       // writing or putting it in place failed (a full disk): detail
};

struct ScheduleSave {
    SaveProblem problem = SaveProblem::None;
    QString path;
    QString folder;
    QString detail;                               // the system's (or Qt's) text for the error
    os::FileFailure kind = os::FileFailure::None; // NotRegular: what it is
    bool ok() const { return problem == SaveProblem::None; }
};

// Writes every line followed by CR LF through a temporary file that replaces
// `path` only once everything is written, so a failed save leaves an existing
// file as it was. Where the folder lets no new file be made but `path` itself
// may be written, it is written in place instead.
ScheduleSave SaveSchedule(const QString& path, const QStringList& lines);

} // namespace schedule
