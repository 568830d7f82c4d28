// SPDX-License-Identifier: GPL-3.0-or-later
#include "update/SelfReplace.h"
#include "update/ProgramFileCheck.h"
#include "update/VersionDocument.h"

#include <cerrno>

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <filesystem>
#include <io.h>
#endif

namespace update {

namespace {

constexpr QFileDevice::Permissions UserRun = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// The file's bytes and mode reach the disk before it is given a new name, so
// a power cut after the rename cannot leave an empty or partial program.
bool syncToDisk(QFile& file)
{
#ifdef Q_OS_UNIX
    return ::fsync(file.handle()) == 0;
#else
    return ::_commit(file.handle()) == 0;
#endif
}

// Gives `from` the name `to` in one step, over a file of that name: at every
// moment `to` is the one file or the other.
bool renameOver(const QString& from, const QString& to)
{
#ifdef Q_OS_UNIX
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
#else
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(from.toStdU16String()), std::filesystem::path(to.toStdU16String()),
                            error);
    return !error;
#endif
}

// Makes a rename in `folder` last: its entry reaches the disk.
void syncFolder(const QString& folder)
{
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    Q_UNUSED(folder);
#endif
}

} // namespace

bool CopyProgramFile(const QString& program, const QString& target, CopyFailure* why)
{
    CopyFailure failed;
    auto fail = [&](os::FileFailure failure, int error = 0) {
        failed.failure = failure;
        failed.systemError = error;
        if (why)
            *why = failed;
        return false;
    };
    const QFileInfo there(target);
    // A link is replaced, never followed; a folder or a device is left alone.
    if (there.exists() && !there.isSymLink() && !there.isFile())
        return fail(there.isDir() ? os::FileFailure::Folder : os::FileFailure::NotRegular);
    if (there.isSymLink())
        QFile::remove(target);
    QFile in(program);
    if (!in.open(QIODevice::ReadOnly))
        return fail(os::FileFailure::OpenFailed, errno ? errno : ENOENT);
    // Through a temporary file renamed over the name once complete and
    // executable: a copy stopped half-way never stands as the saved program.
    QSaveFile out(target);
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly))
        return fail(os::FileFailure::OpenFailed, errno ? errno : EIO);
    for (;;) {
        const QByteArray part = in.read(1 << 20);
        if (part.isEmpty() && in.error() == QFileDevice::NoError)
            break;
        if (part.isEmpty() || out.write(part) != part.size()) {
            const int error = errno ? errno : EIO;
            out.cancelWriting();
            return fail(os::FileFailure::ReadFailed, error);
        }
    }
    bool ready = out.flush();
#ifdef Q_OS_UNIX
    struct stat mode { };
    ready = ready && ::fstat(in.handle(), &mode) == 0 && ::fchmod(out.handle(), mode.st_mode & 07777) == 0;
#endif
    if (!ready) {
        const int error = errno ? errno : EIO;
        out.cancelWriting();
        return fail(os::FileFailure::ReadFailed, error);
    }
    if (!out.commit())
        return fail(os::FileFailure::ReadFailed, errno ? errno : EIO);
#ifndef Q_OS_UNIX
    QFile::setPermissions(target, in.permissions());
#endif
    if (why)
        *why = {};
    return true;
}

ReplaceResult ReplaceProgramFile(const QString& download, const QString& program, const QString& publisherKeyHex,
                                 int runningVersion, QFileDevice::Permissions fallback)
{
    // The file is opened once: the bytes checked are the bytes put in place.
    // Only a regular file, read no further than a program can be long: a
    // FIFO or a device put there would keep the updater waiting for ever.
    QFile file;
    QByteArray bytes;
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(download).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat info { };
    if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > MaxProgramBytes))
        ::close(fd);
    else if (fd >= 0 && file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        bytes = file.read(MaxProgramBytes + 1);
    else if (fd >= 0)
        ::close(fd);
#else
    file.setFileName(download);
    if (file.open(QIODevice::ReadOnly))
        bytes = file.read(MaxProgramBytes + 1);
#endif
    if (file.error() != QFileDevice::NoError || bytes.size() > MaxProgramBytes)
        bytes.clear();
    if (!file.isOpen() || !IsNewerProgram(SignedVersion(std::move(bytes), publisherKeyHex), runningVersion)) {
        file.close();
        QFile::remove(download);
        return ReplaceResult::NotAuthentic;
    }
    const QFileInfo old(program);
    const QFileDevice::Permissions permissions = (old.exists() ? old.permissions() : fallback) | UserRun;
    // Complete and executable before it takes the program's name; the old
    // program is never deleted, the rename replaces it.
    if (!QFile::setPermissions(download, permissions) || !syncToDisk(file))
        return ReplaceResult::NotReplaced;
    file.close();
    if (!renameOver(download, program))
        return ReplaceResult::NotReplaced;
    syncFolder(old.absolutePath());
    return ReplaceResult::Replaced;
}

} // namespace update
