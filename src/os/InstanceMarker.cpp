// SPDX-License-Identifier: GPL-3.0-or-later
#include "os/InstanceMarker.h"
#include "os/ProgramFolder.h"
#include "os/Logging.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os {

namespace {

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

QStringList InstanceMarker::DefaultFolders()
{
    QStringList folders;
    for (const Place& place : defaultPlaces())
        folders << folderOf(place);
    return folders;
}

std::vector<InstanceMarker::Place> InstanceMarker::defaultPlaces()
{
    // The session's runtime folder must exist; the one under the temporary
    // folder is made, and must then be this user's own. Its name is worked
    // out only when it is tried (the temporary folder's name is made
    // canonical, which costs a short command's start some time).
    std::vector<Place> places;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        places.push_back({runtime});
    places.push_back({QString(), true});
    return places;
}

QString InstanceMarker::privateTemporaryFolder()
{
    return QDir::tempPath() + QStringLiteral("/kd718-%1").arg(::getuid());
}

QString InstanceMarker::folderOf(const Place& place)
{
    return place.folder.isEmpty() ? privateTemporaryFolder() : place.folder;
}

InstanceMarker::InstanceMarker(QString name, QString folder) : name_(std::move(name))
{
    if (!folder.isEmpty()) {
        places_.push_back({folder});
        return;
    }
    places_ = defaultPlaces();
}

InstanceMarker::InstanceMarker(QString name, QStringList folders) : name_(std::move(name))
{
    for (const QString& folder : folders)
        places_.push_back({folder});
}

InstanceMarker::~InstanceMarker()
{
    Remove();
}

QString InstanceMarker::Path() const
{
    if (!path_.isEmpty() || places_.empty())
        return path_;
    return InFolder(folderOf(places_.front()), name_);
}

InstanceMarker::Result InstanceMarker::TryAdd()
{
    if (Held())
        return Result::Taken;
    QStringList failures;
    for (const Place& place : places_) {
        QString reason;
        const Result result = tryPlace(place, reason);
        if (result == Result::Taken)
            kdInfo(lcApp, "single-instance marker taken: %s", qPrintable(path_));
        else if (result == Result::Busy)
            kdInfo(lcApp, "single-instance marker held by another program: %s", qPrintable(path_));
        if (result != Result::Failed)
            return result;
        failures << reason;
    }
    if (places_.empty())
        failures << QStringLiteral("no folder for the marker");
    failure_ = failures.join(QLatin1Char('\n'));
    kdInfo(lcApp, "single-instance marker not made: %s", qPrintable(failure_));
    return Result::Failed;
}

InstanceMarker::Result InstanceMarker::tryPlace(const Place& place, QString& reason)
{
    const QString folder = folderOf(place);
    const QByteArray folderName = encoded(folder);
    const auto fail = [&](const QString& why) {
        reason = folder + QStringLiteral(": ") + why;
        return Result::Failed;
    };
    if (place.make) {
        // Made by this program, or else it must prove to be this user's own:
        // a folder of that name under a shared temporary folder may have
        // been put there by anyone, as may a symbolic link.
        const int slash = folder.lastIndexOf(QLatin1Char('/'));
        if (slash > 0)
            QDir().mkpath(folder.left(slash));
        if (::mkdir(folderName.constData(), 0700) != 0 && errno != EEXIST)
            return fail(systemError(errno));
        struct stat link;
        if (::lstat(folderName.constData(), &link) != 0)
            return fail(systemError(errno));
        if (S_ISLNK(link.st_mode))
            return fail(QStringLiteral("a symbolic link, not a folder of this user"));
    }

    // The folder is opened once and checked and used through that handle: a
    // name swapped meanwhile changes nothing. A folder that someone else may
    // write is no place for the marker: they could remove it or put their
    // own file in its place.
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (place.make ? O_NOFOLLOW : 0);
    const int dir = ::open(folderName.constData(), flags);
    if (dir < 0) {
        const int error = errno;
        struct stat st;
        if (error == ENOTDIR || (::stat(folderName.constData(), &st) == 0 && !S_ISDIR(st.st_mode)))
            return fail(QStringLiteral("not a folder"));
        return fail(error == ELOOP ? QStringLiteral("a symbolic link, not a folder of this user") : systemError(error));
    }
    const auto failClosing = [&](const QString& why) {
        ::close(dir);
        return fail(why);
    };
    struct stat st;
    if (::fstat(dir, &st) != 0)
        return failClosing(systemError(errno));
    if (!S_ISDIR(st.st_mode))
        return failClosing(QStringLiteral("not a folder"));
    if (st.st_uid != ::getuid())
        return failClosing(QStringLiteral("the folder belongs to another user"));
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return failClosing(QStringLiteral("other users may write to the folder"));
    if (place.make && (st.st_mode & 0077))
        return failClosing(QStringLiteral("the folder is open to other users (its mode must be 700)"));

    const QByteArray file = encoded(name_);
    // The holder removes the file while it holds the lock. A process that
    // opened the file just before that locks a file without a name; it sees
    // so and tries again on the file now under that name.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int fd = ::openat(dir, file.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
        if (fd < 0)
            return failClosing(QStringLiteral("%1: %2").arg(name_, systemError(errno)));
        struct stat opened;
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            return failClosing(QStringLiteral("%1: not a regular file").arg(name_));
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK) {
                ::close(dir);
                path_ = InFolder(folder, name_);
                return Result::Busy;
            }
            return failClosing(QStringLiteral("%1: %2").arg(name_, systemError(error)));
        }
        struct stat named;
        if (::fstatat(dir, file.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != opened.st_dev
            || named.st_ino != opened.st_ino) {
            ::close(fd);
            continue;
        }
        // The holder's process id, for whoever wonders who holds it.
        const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
        if (::ftruncate(fd, 0) == 0)
            (void)!::write(fd, pid.constData(), size_t(pid.size()));
        fd_ = fd;
        dirFd_ = dir;
        path_ = InFolder(folder, name_);
        return Result::Taken;
    }
    return failClosing(QStringLiteral("%1: keeps being replaced").arg(name_));
}

void InstanceMarker::Remove()
{
    if (fd_ < 0)
        return;
    // Removed while still locked, so no one takes the file that goes away;
    // removed from the folder that was checked, whatever its name is now.
    ::unlinkat(dirFd_, encoded(name_).constData(), 0);
    ::close(fd_);
    ::close(dirFd_);
    fd_ = -1;
    dirFd_ = -1;
}

} // namespace os
