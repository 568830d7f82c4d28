/*
 * Wraps a few host services: the program's own folder, a marker file that one instance leaves for
 * others to see, and the start of other programs. The marker's path is fixed at construction,
 * TryAdd() creates the file, and held_ records that this object made it, which Remove() requires
 * before it deletes anything.
 */
#include "platform/Os.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

QString ProgramFolder()
{
    QString path = QCoreApplication::applicationFilePath();
    if (path.isEmpty()) {
        char buffer[4096];
        // readlink writes no terminating zero, so the string is built from the returned length.
        const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        if (n > 0)
            path = QString::fromLocal8Bit(buffer, int(n));
    }
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    // "/opt/app/run" gives "/opt/app"; a path without a slash, or an empty one, gives a null
    // string.
    if (slash < 0)
        return QString();
    return path.left(slash);
}

QString InFolder(const QString& folder, const QString& fileName)
{
    return folder + QLatin1Char('/') + fileName;
}

QString InstanceMarker::DefaultFolder()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(QString::fromLocal8Bit(runtime)).isDir())
        return QString::fromLocal8Bit(runtime);
    // No session runtime folder: a private folder of this user under /tmp.
    // One that another user made, or that others may write, is not used: a
    // marker there could be planted or removed by them.
    const QString folder = QDir::tempPath() + QStringLiteral("/kd718-%1").arg(::getuid());
    const QByteArray path = QFile::encodeName(folder);
    ::mkdir(path.constData(), 0700);
    // mkdir also fails when the folder already exists, so these checks decide, not its result.
    // lstat does not follow a link, and a mode of 0750 is refused because 0750 & 0077 is 0050.
    struct stat st;
    if (::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()
        && (st.st_mode & 0077) == 0)
        return folder;
    const QString home = QDir::homePath() + QStringLiteral("/.cache/kd718");
    QDir().mkpath(home);
    return home;
}

InstanceMarker::InstanceMarker(QString name, QString folder)
{
    if (folder.isEmpty())
        folder = DefaultFolder();
    path_ = InFolder(folder, name);
}

bool InstanceMarker::Exists() const
{
    struct stat st;
    // lstat also counts a dangling link as existing, in line with O_EXCL, which refuses one.
    return ::lstat(QFile::encodeName(path_).constData(), &st) == 0;
}

bool InstanceMarker::TryAdd()
{
    const int fd = ::open(QFile::encodeName(path_).constData(),
                          O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
    // Any failure ends here, a missing folder as well as a marker already taken.
    if (fd < 0)
        return false;
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    (void)!::write(fd, pid.constData(), size_t(pid.size()));
    ::close(fd);
    held_ = true;
    return true;
}

void InstanceMarker::Remove()
{
    if (!held_)
        return;
    ::unlink(QFile::encodeName(path_).constData());
    held_ = false;
}

bool QtProcessStarter::StartDetached(const QString& program, const QStringList& arguments)
{
    return QProcess::startDetached(program, arguments);
}

} // namespace platform
