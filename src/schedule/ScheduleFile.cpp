// SPDX-License-Identifier: GPL-3.0-or-later
#include "schedule/ScheduleFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <sys/stat.h>

namespace schedule {

QStringList SplitLines(const QByteArray& bytes)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype size = bytes.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char c = bytes[i];
        if (c != '\r' && c != '\n')
            continue;
        lines << QString::fromLatin1(bytes.constData() + start, i - start);
        if (c == '\r' && i + 1 < size && bytes[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < size)
        lines << QString::fromLatin1(bytes.constData() + start, size - start);
    return lines;
}

KeptLines DropEmptyAndComments(const QStringList& lines)
{
    KeptLines kept;
    for (int i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        if (line.isEmpty() || line.startsWith(u'#')) {
            ++kept.dropped;
        } else {
            kept.lines << line;
            kept.numbers << i + 1;
        }
    }
    return kept;
}

namespace {

// Why a save could not even begin, in terms the user can act on.
ScheduleSave openFailure(const QString& path, const QSaveFile& file)
{
    ScheduleSave save;
    save.path = path;
    const QFileInfo target(path);
    const QFileInfo folder(target.absolutePath());
    save.folder = folder.filePath();
    if (target.isDir())
        save.problem = SaveProblem::Folder;
    else if (!folder.isDir())
        save.problem = SaveProblem::NoFolder;
    else if (target.exists() && !target.isWritable())
        save.problem = SaveProblem::WriteProtected;
    else if (!target.exists() && !folder.isWritable())
        save.problem = SaveProblem::FolderTakesNoFile;
    else {
        save.problem = SaveProblem::OpenFailed;
        save.detail = file.errorString();
    }
    return save;
}

ScheduleSave writeFailure(const QString& path, const QSaveFile& file)
{
    ScheduleSave save;
    save.path = path;
    save.problem = SaveProblem::WriteFailed;
    save.detail = file.errorString();
    return save;
}

} // namespace

ScheduleSave SaveSchedule(const QString& path, const QStringList& lines)
{
    QByteArray bytes;
    for (const QString& line : lines) {
        bytes += line.toLatin1();
        bytes += "\r\n";
    }
    // A name that is no regular file is left alone and named for what it is:
    // a FIFO or a device node is never written, nor said to be a folder.
    struct stat info { };
    if (::stat(QFile::encodeName(path).constData(), &info) == 0 && !S_ISREG(info.st_mode)) {
        ScheduleSave save;
        save.path = path;
        save.problem = S_ISDIR(info.st_mode) ? SaveProblem::Folder : SaveProblem::NotRegular;
        save.kind = S_ISFIFO(info.st_mode)                   ? os::FileFailure::Fifo
            : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? os::FileFailure::Device
            : S_ISSOCK(info.st_mode)                         ? os::FileFailure::Socket
                                                             : os::FileFailure::NotRegular;
        return save;
    }
    QSaveFile file(path);
    // Through a temporary file that replaces the old one only when complete.
    // Where the folder lets no new file be made but the file itself may be
    // written (a file given to the user in someone else's folder), the file
    // is written in place: only then, since that is not safe from a failure
    // half-way.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly))
        return openFailure(path, file);
    // The buffer is flushed and checked here: commit() alone ignores a flush
    // that fails (a full disk), and would put a cut-off file in place.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const ScheduleSave failed = writeFailure(path, file);
        file.cancelWriting();
        return failed;
    }
    if (!file.commit())
        return writeFailure(path, file);
    ScheduleSave saved;
    saved.path = path;
    return saved;
}

} // namespace schedule
