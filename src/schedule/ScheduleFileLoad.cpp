// SPDX-License-Identifier: GPL-3.0-or-later
#include "schedule/ScheduleFileLoad.h"
#include "schedule/ScheduleFile.h"

#include <algorithm>
#include <cstring>

namespace schedule {

namespace {

// Editors mark UTF-16 (Notepad's "Unicode") with a byte-order mark; a file
// without one still shows itself by the zero byte beside its first
// character, which no schedule line has.
LoadProblem encodingProblem(const QByteArray& bytes)
{
    // UTF-32 first: its byte-order mark begins as UTF-16's does.
    if (bytes.startsWith(QByteArray("\xFF\xFE\0\0", 4))
        || (bytes.size() >= 4 && bytes[0] != 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0))
        return LoadProblem::Utf32LE;
    // Two zero bytes and then a non-zero byte among the next two cover both the byte-order mark 00
    // 00 FE FF and an unmarked "1", which is 00 00 00 31.
    if (bytes.size() >= 4 && bytes[0] == 0 && bytes[1] == 0 && (bytes[2] != 0 || bytes[3] != 0))
        return LoadProblem::Utf32BE;
    // An unmarked "1" is 31 00 here. The UTF-32 LE bytes 31 00 00 00 match this test as well, so
    // it has to stay behind the UTF-32 ones.
    if (bytes.startsWith("\xFF\xFE") || (bytes.size() >= 2 && bytes[0] != 0 && bytes[1] == 0))
        return LoadProblem::Utf16LE;
    if (bytes.startsWith("\xFE\xFF") || (bytes.size() >= 2 && bytes[0] == 0 && bytes[1] != 0))
        return LoadProblem::Utf16BE;
    // Input of fewer than two bytes ends here too, so an empty file has no encoding problem.
    return LoadProblem::None;
}

QString part(const QString& line, int from, int length)
{
    // mid() stops at the end of the text and gives an empty string when `from` lies past it, so
    // short lines need no length check.
    return line.mid(from, length);
}

} // namespace

// Cuts at fixed columns, the same ones ParseScheduleLine checks, but checks nothing itself, so a
// bad line can be split too. "05/12/24 3 08:30:00 CH2 ON" gives day "05", hours "08", channel "2"
// and state "ON".
ScheduleLineFields LineFields(const QString& line)
{
    ScheduleLineFields f;
    f.day = part(line, 0, 2);
    f.month = part(line, 3, 2);
    f.year = part(line, 6, 2);
    f.weekday = part(line, 9, 1);
    f.hours = part(line, 11, 2);
    f.minutes = part(line, 14, 2);
    f.seconds = part(line, 17, 2);
    f.channel = part(line, 22, 1);
    // "ON", or "OFF" (which may be cut to "OF"); what follows is no field.
    f.state = part(line, 24, line.mid(24, 3) == QLatin1String("OFF") ? 3 : 2);
    return f;
}

// `path` is used only when `given` is null. Each return without text has set problem_ first, which
// is how the callers' result comes to fail.
std::optional<QByteArray> ScheduleLoad::readText(const QByteArray* given, const QString& path)
{
    QByteArray bytes;
    if (given) {
        size_ = given->size();
        if (size_ > MaxScheduleFileSize) {
            problem_ = LoadProblem::TooLarge;
            return std::nullopt;
        }
        // QByteArray shares its data until one side changes, so removing the mark below leaves the
        // caller's bytes as they were.
        bytes = *given;
    } else {
        const os::RegularFileRead file = os::ReadRegularFile(path, MaxScheduleFileSize);
        if (!file.ok) {
            problem_ = LoadProblem::Unreadable;
            readFailure_ = file.failure;
            systemError_ = file.systemError;
            return std::nullopt;
        }
        size_ = file.size;
        if (file.truncated) {
            problem_ = LoadProblem::TooLarge;
            return std::nullopt;
        }
        bytes = file.bytes;
    }
    // This looks at the first bytes as they were read, so it runs before the UTF-8 mark is cut
    // off.
    problem_ = encodingProblem(bytes);
    if (problem_ != LoadProblem::None)
        return std::nullopt;
    // UTF-8 with a byte-order mark (Notepad writes one): the mark is no text.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    // Empty bytes are still a text: the optional holds a value, and an empty file goes on to load
    // as zero lines.
    return bytes;
}

ScheduleLoad ScheduleLoad::FromFile(const QString& path)
{
    ScheduleLoad load;
    load.source_ = path;
    if (const std::optional<QByteArray> text = load.readText(nullptr, path))
        load.takeLines(*text);
    return load;
}

ScheduleLoad ScheduleLoad::FromBytes(const QByteArray& bytes, const QString& source)
{
    ScheduleLoad load;
    load.source_ = source;
    if (const std::optional<QByteArray> text = load.readText(&bytes, source))
        load.takeLines(*text);
    return load;
}

// Fills lines_ first, then parses, then builds the table, so a load that fails on its lines still
// lets callers show them. table_ is touched only after every line has parsed; until then it stays
// all 0xFF.
void ScheduleLoad::takeLines(const QByteArray& text)
{
    const KeptLines kept = DropEmptyAndComments(SplitLines(text));
    dropped_ = kept.dropped;
    lines_.resize(size_t(kept.lines.size()));
    for (size_t k = 0; k < lines_.size(); ++k) {
        lines_[k].fileLine = kept.numbers[qsizetype(k)];
        lines_[k].text = kept.lines[qsizetype(k)];
    }
    // Returning before the parse leaves each line NotChecked, and it keeps the copy into table_
    // below within its 120 entries.
    if (lines_.size() > size_t(MaxScheduleLines)) {
        problem_ = LoadProblem::TooManyLines;
        return;
    }
    // Every line is checked, so that a checker can list all bad ones; the
    // load reports the first.
    for (size_t k = 0; k < lines_.size(); ++k) {
        ScheduleLine& line = lines_[k];
        if (ParseScheduleLine(line.text, line.entry, &line.failedAt)) {
            line.check = ScheduleLine::Check::Good;
            line.failedAt = -1;
        } else {
            line.check = ScheduleLine::Check::Bad;
            // The entry began as zeros, which would count as a real entry; 0xFF makes it an empty
            // one.
            line.entry.fill(0xFF);
            // Only the first bad index is kept, as later ones find bad_ no longer negative.
            if (bad_ < 0)
                bad_ = int(k);
        }
    }
    if (bad_ >= 0) {
        problem_ = LoadProblem::BadLine;
        return;
    }
    for (size_t k = 0; k < lines_.size(); ++k)
        std::memcpy(table_.data() + k * device::ScheduleEntrySize, lines_[k].entry.data(), device::ScheduleEntrySize);
}

bool ScheduleLoad::FileProblem() const
{
    // There is no default, so a compiler that checks enum switches can point here when a
    // LoadProblem is added.
    switch (problem_) {
    case LoadProblem::Unreadable:
    case LoadProblem::TooLarge:
    case LoadProblem::Utf16LE:
    case LoadProblem::Utf16BE:
    case LoadProblem::Utf32LE:
    case LoadProblem::Utf32BE: return true;
    case LoadProblem::None:
    case LoadProblem::TooManyLines:
    case LoadProblem::BadLine: break;
    }
    return false;
}

bool ScheduleLoad::EmptiesTable() const
{
    // all_of is true for no lines at all, which is how a file of comments alone counts as emptying
    // the table.
    return ok()
        && std::all_of(lines_.begin(), lines_.end(), [](const ScheduleLine& line) { return IsEmptyEntry(line.entry); });
}

QStringList ScheduleLoad::Texts() const
{
    QStringList texts;
    texts.reserve(qsizetype(lines_.size()));
    for (const ScheduleLine& line : lines_)
        texts << line.text;
    return texts;
}

QString EncodingName(LoadProblem problem)
{
    switch (problem) {
    case LoadProblem::Utf16LE: return QStringLiteral("UTF-16 LE");
    case LoadProblem::Utf16BE: return QStringLiteral("UTF-16 BE");
    case LoadProblem::Utf32LE: return QStringLiteral("UTF-32 LE");
    case LoadProblem::Utf32BE: return QStringLiteral("UTF-32 BE");
    default: return {};
    }
}

} // namespace schedule
