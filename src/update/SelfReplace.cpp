// SPDX-License-Identifier: GPL-3.0-or-later
#include "update/SelfReplace.h"
#include "update/ProgramFileCheck.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#else
#include <filesystem>
#include <io.h>
#endif

namespace update {

namespace {

constexpr QFileDevice::Permissions UserRun =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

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
    std::filesystem::rename(std::filesystem::path(from.toStdU16String()),
                            std::filesystem::path(to.toStdU16String()), error);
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

bool CopyProgramFile(const QString& program, const QString& target)
{
    QFile::remove(target);
    if (!QFile::copy(program, target))
        return false;
    return QFile::setPermissions(target, QFile::permissions(program));
}

ReplaceResult ReplaceProgramFile(const QString& download, const QString& program, const QString& publisherKeyHex,
                                 int runningVersion, QFileDevice::Permissions fallback)
{
    // The file is opened once: the bytes checked are the bytes put in place.
    QFile file(download);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly)) {
        bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            bytes.clear();
    }
    if (!file.isOpen() || !IsNewerProgram(SignedVersion(std::move(bytes), publisherKeyHex), runningVersion)) {
        file.close();
        QFile::remove(download);
        return ReplaceResult::NotAuthentic;
    }
    const QFileInfo old(program);
    const QFileDevice::Permissions permissions = (old.exists() ? old.permissions() : fallback) | UserRun;
    // Complete and executable before it takes the program's name; the old
    // program is never deleted, the rename replaces it.
    if (!file.setPermissions(permissions) || !syncToDisk(file))
        return ReplaceResult::NotReplaced;
    file.close();
    if (!renameOver(download, program))
        return ReplaceResult::NotReplaced;
    syncFolder(old.absolutePath());
    return ReplaceResult::Replaced;
}

} // namespace update
