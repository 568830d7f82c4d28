#pragma once
// Reading files that a user picks (firmware images, schedules) and where the
// program's own folder lies.
#include <QByteArray>
#include <QString>

namespace platform {

// What ReadRegularFile found.
struct RegularFileRead {
    bool ok = false;
    // ok: the first bytes of the file, at most the limit given.
    QByteArray bytes;
    // ok: the file holds more bytes than the limit; `bytes` has only the first ones.
    bool truncated = false;
    // ok: the size of the file (at least bytes.size() + 1 when truncated).
    qint64 size = 0;
    // Not ok: the open itself failed (no such file, no access), as opposed
    // to a name that is no regular file or a read that failed.
    bool openFailed = false;
    // Not ok: why, as the user reads it: the system's text for the error, or
    // what the name is instead of a file ("это папка, а не файл.").
    QString reason;
};

// Reads a regular file, at most `limit` bytes. A name that is a folder, a
// FIFO, a device or a socket is refused without being read (a FIFO or a
// terminal would keep the caller waiting for ever), and a file is never read
// past limit + 1 bytes, whatever its size.
RegularFileRead ReadRegularFile(const QString& path, qint64 limit);

// True when `folder` is one of the system's program folders (/usr/bin,
// /usr/local/bin, ...): a program there was installed by the system or a
// package, not by the user.
bool IsSystemProgramFolder(const QString& folder);

// The user's documents folder, or the home folder when there is none.
QString DocumentsFolder();

} // namespace platform
