// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/SaveFolder.h"
#include "os/Files.h"

#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {

// Beside the schedules, for as long as a run saves into the folder.
constexpr const char* LockFileName = ".kd718-lock";

QString why(int error)
{
    // The text comes in English, so it fits the English sentences that the messages below build
    // around it.
    return os::EnglishSystemErrorText(error);
}

// mkdir -p, with the reason of the first step that failed.
QString makeFolders(const QByteArray& path)
{
    // The walk stops at each "/" and at the end: "a/b" gives "a", then "a/b". It starts at 1, so
    // the leading "/" of an absolute path never yields an empty part.
    for (qsizetype end = 1; end <= path.size(); ++end) {
        if (end < path.size() && path[end] != '/')
            continue;
        const QByteArray part = path.left(end);
        // A part that exists already counts as made, also when another program made it a moment
        // ago. If it is a file, the next mkdir under it fails, or for the last part Open's own
        // open with O_DIRECTORY does.
        if (::mkdir(part.constData(), 0777) == 0 || errno == EEXIST)
            continue;
        return QStringLiteral("%1 could not be made: %2").arg(QFile::decodeName(part), why(errno));
    }
    return {};
}

// The temporary files of a run that was killed before it put them in
// place (".301.shd.PID.N.tmp"): with the folder's lock held, no other run
// is writing one.
void removeLeftovers(int folder)
{
    // fdopendir takes over the descriptor it is given and closedir closes it, so the listing gets
    // one of its own. The caller's `folder` stays open for the whole run.
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!entries) {
        // A failed fdopendir leaves the descriptor with the caller. Leftovers that cannot be
        // listed are no reason to stop the run.
        if (fd >= 0)
            ::close(fd);
        return;
    }
    // This has to match the temporary names that Save builds: a file name of digits and ".shd",
    // the process number and the counter. ".301.shd.4120.7.tmp" matches; ".kd718-lock" and
    // "301.shd" do not.
    static const QRegularExpression leftover(QStringLiteral("^\\.[0-9]+\\.shd\\.[0-9]+\\.[0-9]+\\.tmp$"));
    while (const dirent* e = ::readdir(entries)) {
        if (leftover.match(QString::fromLatin1(e->d_name)).hasMatch())
            ::unlinkat(folder, e->d_name, 0);
    }
    ::closedir(entries);
}

} // namespace

std::unique_ptr<SaveFolder> SaveFolder::Open(const QString& folder, QString& error)
{
    QByteArray name = QFile::encodeName(folder);
    // With a trailing slash lstat would look through a symbolic link at its target, and the link
    // test below would miss it. A lone "/" is kept.
    while (name.size() > 1 && name.endsWith('/'))
        name.chop(1);
    struct stat info { };
    if (::lstat(name.constData(), &info) != 0) {
        if (errno != ENOENT) {
            error = QStringLiteral("the folder %1 cannot be used: %2").arg(folder, why(errno));
            return nullptr;
        }
        if (const QString failed = makeFolders(name); !failed.isEmpty()) {
            error = QStringLiteral("the folder %1 could not be made: %2").arg(folder, failed);
            return nullptr;
        }
    } else if (S_ISLNK(info.st_mode)) {
        error = QStringLiteral("%1 is a symbolic link; with several devices, schedule read saves only into a folder "
                               "itself: give the folder's own path")
                    .arg(folder);
        return nullptr;
    } else if (!S_ISDIR(info.st_mode)) {
        error = QStringLiteral("%1 is not a folder; with several devices, schedule read saves one file per device "
                               "into a folder")
                    .arg(folder);
        return nullptr;
    }
    // The folder can be replaced between the lstat and this open, so the flags ask for a real
    // folder once more. From here on the descriptor counts, not the path.
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = errno == ELOOP || errno == ENOTDIR
            ? QStringLiteral("%1 is no longer a folder (it was replaced meanwhile)").arg(folder)
            : QStringLiteral("the folder %1 cannot be opened: %2").arg(folder, why(errno));
        return nullptr;
    }
    // The lock is held on a file of its own in the folder, opened for
    // writing: a lock on the folder itself is not carried over a network
    // share, where two stations are most likely to meet.
    const int lock = ::openat(fd, LockFileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    struct stat lockInfo { };
    if (lock < 0 || ::fstat(lock, &lockInfo) != 0 || !S_ISREG(lockInfo.st_mode)) {
        // errno is taken before the closes, which may change it. EINVAL stands in for an entry
        // that did open but did not pass as a regular file.
        const int e = lock < 0 ? errno : EINVAL;
        if (lock >= 0)
            ::close(lock);
        ::close(fd);
        error = e == ELOOP || e == EINVAL
            ? QStringLiteral("the folder %1 cannot be locked: its %2 is not a regular file")
                  .arg(folder, QLatin1String(LockFileName))
            : QStringLiteral("the folder %1 cannot be locked: %2").arg(folder, why(e));
        return nullptr;
    }
    // LOCK_NB makes a taken lock an immediate answer instead of a wait for the other run to end.
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        ::close(lock);
        ::close(fd);
        error = e == EWOULDBLOCK
            ? QStringLiteral("the folder %1 is in use: another program is saving schedules into it; one run at a "
                             "time saves into a folder")
                  .arg(folder)
            : QStringLiteral("the folder %1 cannot be locked: %2").arg(folder, why(e));
        return nullptr;
    }
    removeLeftovers(fd);
    // Read while no other thread makes files (umask has no read-only form).
    const mode_t mask = ::umask(022);
    ::umask(mask);
    // The object now owns both descriptors. Up to here each failing path has closed what it had
    // opened.
    return std::unique_ptr<SaveFolder>(new SaveFolder(fd, lock, folder, unsigned(mask)));
}

// Closing the lock file's descriptor gives up the lock. The file itself stays in the folder for
// the next run.
SaveFolder::~SaveFolder()
{
    ::close(lock_);
    ::close(fd_);
}

SaveFolder::Saved SaveFolder::Save(const QString& name, const QByteArray& bytes)
{
    // Held to the end: the test against `written_`, the counter and the rename must be one step,
    // or two devices with one identifier could both pass the test.
    std::lock_guard lock(mutex_);
    Saved saved;
    if (written_.count(name)) {
        saved.error = QStringLiteral("another device of this run was saved to that file; it is kept as it is");
        return saved;
    }
    const QByteArray entry = QFile::encodeName(name);
    mode_t mode = 0666;
    struct stat info { };
    if (::fstatat(fd_, entry.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(info.st_mode)) {
            saved.error = QStringLiteral("it is a symbolic link; in a folder kd718 writes only its own files and "
                                         "follows no link, so it is left as it is");
            return saved;
        }
        if (!S_ISREG(info.st_mode)) {
            saved.error = QStringLiteral("it is %1, not a regular file; it is left as it is")
                              .arg(os::EnglishKindOf(info.st_mode));
            return saved;
        }
        saved.replaced = true;
        // The permission bits of the file being replaced carry over to the new one.
        mode = info.st_mode & 07777;
    } else if (errno != ENOENT) {
        saved.error = why(errno);
        return saved;
    }

    const QByteArray temporary
        = "." + entry + "." + QByteArray::number(qint64(::getpid())) + "." + QByteArray::number(++counter_) + ".tmp";
    // O_EXCL refuses a name that exists already. Mode 0600 keeps the half-written file to its
    // owner until fchmod gives it the final mode.
    const int fd = ::openat(fd_, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        saved.error = QStringLiteral("no file can be made in the folder: %1").arg(why(errno));
        return saved;
    }
    int error = 0;
    // A write may take just part of the bytes, so `done` moves on by what was taken. An
    // interrupted write is tried again, and empty input skips the loop.
    for (qsizetype done = 0; done < bytes.size() && !error;) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno != EINTR)
            error = errno;
        else if (n > 0)
            done += n;
    }
    // The mode it would have had as a new file (or the one it had).
    if (!saved.replaced)
        mode &= ~mode_t(mask_);
    // fchmod takes no account of the umask, so it was applied by hand above: 0666 with mask 022
    // gives 0644.
    if (!error && ::fchmod(fd, mode) != 0)
        error = errno;
    // The bytes reach the disk before the rename, so a crash does not leave the final name on an
    // incomplete file.
    if (!error && ::fsync(fd) != 0)
        error = errno;
    // Some file systems, network shares among them, report a failed write at close. An earlier
    // error keeps precedence.
    if (::close(fd) != 0 && !error)
        error = errno;
    if (!error && ::renameat(fd_, temporary.constData(), fd_, entry.constData()) != 0)
        error = errno;
    if (error) {
        ::unlinkat(fd_, temporary.constData(), 0);
        saved.error = QStringLiteral("it could not be written: %1").arg(why(error));
        // The rename did not happen, so the old file is still in place.
        saved.replaced = false;
        return saved;
    }
    // Noted after success, so a name whose save failed can be tried again.
    written_.insert(name);
    return saved;
}

} // namespace cli
