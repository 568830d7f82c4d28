// SPDX-License-Identifier: GPL-3.0-or-later
#include "os/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os {

namespace {

// What a name that is not a regular file is.
FileFailure notRegular(mode_t mode)
{
    if (S_ISDIR(mode))
        return FileFailure::Folder;
    if (S_ISFIFO(mode))
        return FileFailure::Fifo;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return FileFailure::Device;
    if (S_ISSOCK(mode))
        return FileFailure::Socket;
    return FileFailure::NotRegular;
}

RegularFileRead failed(FileFailure failure, int error = 0)
{
    RegularFileRead result;
    result.failure = failure;
    result.systemError = error;
    return result;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) { }
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

private:
    int fd_;
};

} // namespace

RegularFileRead ReadRegularFile(const QString& path, qint64 limit)
{
    const QByteArray name = QFile::encodeName(path);
    if (name.isEmpty())
        return failed(FileFailure::OpenFailed, ENOENT);

    // A name that is no regular file is not even opened: opening a device
    // can have effects of its own.
    struct stat info { };
    if (::stat(name.constData(), &info) != 0)
        return failed(FileFailure::OpenFailed, errno);
    if (!S_ISREG(info.st_mode))
        return failed(notRegular(info.st_mode));

    // Non-blocking, so that a name swapped for a FIFO meanwhile cannot hang
    // the open; the check after it refuses such a swap.
    int fd;
    do
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return failed(FileFailure::OpenFailed, errno);
    const Descriptor file(fd);
    if (::fstat(fd, &info) != 0)
        return failed(FileFailure::ReadFailed, errno);
    if (!S_ISREG(info.st_mode))
        return failed(notRegular(info.st_mode));

    // One byte more than the limit tells a longer file; a file that grows
    // while it is read is cut there too.
    const qint64 wanted = std::max<qint64>(limit, 0) + 1;
    QByteArray bytes(qsizetype(std::min<qint64>(wanted, std::max<qint64>(info.st_size, 0) + 1)), Qt::Uninitialized);
    qint64 got = 0;
    while (got < wanted) {
        if (got == bytes.size())
            bytes.resize(qsizetype(std::min<qint64>(wanted, got * 2 + 4096)));
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failed(FileFailure::ReadFailed, errno);
        if (n == 0)
            break;
        got += n;
    }

    RegularFileRead result;
    result.ok = true;
    result.truncated = got > limit;
    bytes.truncate(qsizetype(std::min(got, std::max<qint64>(limit, 0))));
    result.bytes = std::move(bytes);
    result.size = result.truncated ? std::max<qint64>(info.st_size, got) : got;
    return result;
}

QString EnglishKindOf(mode_t mode, const QString& fifo)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return fifo;
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a regular file");
}

QString SystemErrorText(int systemError)
{
    return qt_error_string(systemError);
}

QString EnglishSystemErrorText(int systemError)
{
#if defined(__GLIBC__)
    if (const char* description = strerrordesc_np(systemError))
        return QString::fromLatin1(description);
#endif
    return SystemErrorText(systemError);
}

bool IsSystemProgramFolder(const QString& folder)
{
    if (folder.isEmpty())
        return false;
    // Compared as the folder really is: /bin is often a link to /usr/bin, and
    // a program started through a link lives where the link points.
    QString real = QFileInfo(folder).canonicalFilePath();
    if (real.isEmpty())
        real = QDir::cleanPath(folder);
    for (const char* system : {"/usr/bin", "/usr/sbin", "/usr/local/bin", "/usr/local/sbin", "/bin", "/sbin",
                               "/usr/games", "/usr/local/games"})
        if (real == QLatin1String(system))
            return true;
    return false;
}

QString DocumentsFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return documents;
    return QDir::homePath();
}

} // namespace os
