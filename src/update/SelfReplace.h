// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// File steps of the self-update: saving a copy of the program and putting a
// downloaded program in its place.
#include <QFileDevice>
#include <QString>

namespace update {

// Copies a program file over `target` (a file already there is replaced);
// the copy keeps the program's permissions, so it can still be run.
bool CopyProgramFile(const QString& program, const QString& target);

enum class ReplaceResult {
    Replaced,     // the download is the program file now
    NotAuthentic, // the download is not the publisher's signed build of a newer version; it was deleted
                  // and the program is untouched
    NotReplaced,  // the download could not be made ready or renamed; the program is untouched
};

// Puts the download in place of `program`, but only when its publisher's
// signature verifies with `publisherKeyHex` and the version signed into it is
// greater than `runningVersion`. The download first gets the permissions of
// the program it replaces (or `fallback` when there was none, and user read,
// write and execute in any case) and is synced to disk; then one rename puts
// it over the program. So whenever the process is stopped, `program` is the
// old file or the new one, complete and executable.
ReplaceResult ReplaceProgramFile(const QString& download, const QString& program, const QString& publisherKeyHex,
                                 int runningVersion, QFileDevice::Permissions fallback);

} // namespace update
