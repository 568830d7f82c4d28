// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reading files that a user picks (firmware images, schedules) and where the
// program's own folder lies.
#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace os {

// Why a file could not be read, as data: each front end says it in its own
// language.
enum class FileFailure {
    None,
    OpenFailed, // the open itself failed (no such file, no access): see systemError
    ReadFailed, // opened, but a read failed: see systemError
    Folder,     // the name is a folder
    Fifo,       // a FIFO (named pipe)
    Device,     // a character or block device
    Socket,     // a socket
    NotRegular, // some other kind of name that is no regular file
};

// What a name that is no regular file is, by its mode (from stat), in
// English for messages: "a folder", `fifo` for a FIFO, "a character
// device", "a block device", "a socket", else "not a regular file".
QString EnglishKindOf(mode_t mode, const QString& fifo = QStringLiteral("a FIFO"));

// What ReadRegularFile found.
struct RegularFileRead {
    bool ok = false;
    // ok: the first bytes of the file, at most the limit given.
    QByteArray bytes;
    // ok: the file holds more bytes than the limit; `bytes` has only the first ones.
    bool truncated = false;
    // ok: the size of the file (at least bytes.size() + 1 when truncated).
    qint64 size = 0;
    // Not ok: why.
    FileFailure failure = FileFailure::None;
    // OpenFailed, ReadFailed: the system's error number (errno).
    int systemError = 0;
};

// The system's own text for an error number, as the system says it.
QString SystemErrorText(int systemError);
// The system's text for an error number in English, whatever the locale
// (for output whose other words are English).
QString EnglishSystemErrorText(int systemError);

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

} // namespace os
