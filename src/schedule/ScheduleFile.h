#pragma once
// The schedule file (*.shd): single-byte text, one schedule line per line.
// Lines read end at CR, LF or CR LF; every line written ends with CR LF.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace schedule {

constexpr int MaxScheduleLines = 120;
// A schedule is 120 lines of 27 characters; comments make it longer, but not
// by this much.
constexpr int MaxScheduleFileSize = 1024 * 1024;

inline const QString ScheduleFileFilter = QStringLiteral("Файл расписания *.shd|*.shd|Все файлы|*.*");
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

// Reads a whole schedule file: a regular file (no folder, FIFO or device) of
// at most MaxScheduleFileSize bytes, without a UTF-8 byte-order mark at its
// start. A UTF-16 file is refused with a message naming the encoding. On
// failure returns nothing and sets `error` to a message that names the file
// and the reason.
std::optional<QByteArray> ReadScheduleFile(const QString& path, QString& error);

// Writes every line followed by CR LF through a temporary file that replaces
// `path` only once everything is written, so a failed save leaves an existing
// file as it was. Where the folder lets no new file be made but `path` itself
// may be written, it is written in place instead. On failure sets `error` to
// a message naming file and reason.
bool SaveScheduleFile(const QString& path, const QStringList& lines, QString& error);

// Messages of the write, in the order in which they can appear.
QString TooManyLinesText();
QString DroppedLinesText(int dropped);
QString FormatErrorText(int lineNumber);

} // namespace schedule
