// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// File steps of the self-update: saving a copy of the program and putting a
// downloaded program in its place.
#include "os/Files.h"

#include <QFileDevice>
#include <QString>

namespace update {

// Why a copy of the program could not be saved: a name there that is no
// regular file (a folder planted as the saved copy) is left alone.
struct CopyFailure {
    os::FileFailure failure = os::FileFailure::None; // OpenFailed: see systemError
    int systemError = 0;
    bool ok() const { return failure == os::FileFailure::None; }
};

// Copies a program file over `target` (a regular file or a link already
// there is replaced, anything else refused); the copy keeps the program's
// permissions, so it can still be run.
bool CopyProgramFile(const QString& program, const QString& target, CopyFailure* why = nullptr);

enum class ReplaceResult {
    Replaced,     // the download is the program file now
    NotAuthentic, // the download is not the publisher's signed build of a newer version; it was deleted
                  // and the program is untouched
    NotReplaced,  // the download could not be made ready or renamed; the program is untouched
};

// Puts the download in place of `program` (a regular file of at most
// MaxProgramBytes: a FIFO or a device there is never read), but only when its publisher's
// signature verifies with `publisherKeyHex` and the version signed into it is
// greater than `runningVersion`. The download first gets the permissions of
// the program it replaces (or `fallback` when there was none, and user read,
// write and execute in any case) and is synced to disk; then one rename puts
// it over the program. So whenever the process is stopped, `program` is the
// old file or the new one, complete and executable.
ReplaceResult ReplaceProgramFile(const QString& download, const QString& program, const QString& publisherKeyHex,
                                 int runningVersion, QFileDevice::Permissions fallback);

} // namespace update
