// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Input.h"
#include "cli/FileReasons.h"
#include "os/Files.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {

// Decides how the command line takes in standard input and which path a schedule is saved to.
// StdinReader drains a regular file in one loop and anything else piece by piece as a socket
// notifier reports data; both ways pass through readSome and finish in end, which hands over one
// Outcome. ReadStdin is the blocking counterpart. ScheduleOutput only looks at the name and
// returns a path or a problem, writing nothing itself.
QString systemError(int error)
{
    return English(os::FileFailure::ReadFailed, error);
}

} // namespace

StdinReader::StdinReader(qint64 limit, std::function<void(const Outcome&)> done) : limit_(limit), done_(std::move(done))
{
}

void StdinReader::Start()
{
    struct stat info { };
    if (::fstat(STDIN_FILENO, &info) != 0) {
        end({false, {}, false, systemError(errno)});
        return;
    }
    // The loop ends when end() empties done_; an interrupted read leaves it set and is simply
    // tried again.
    if (S_ISREG(info.st_mode)) {
        // A file never keeps a reader waiting.
        while (notifier_ == nullptr && done_)
            readSome();
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { readSome(); });
}

void StdinReader::readSome()
{
    char buffer[65536];
    // One byte more than the limit tells a full input from one that is too long. With a limit of
    // 10 and 8 bytes held, room is 3, and filling it makes 11, which is too long. Room is at least
    // 1 here, so a read of 0 bytes means the end of the input.
    const qint64 room = limit_ + 1 - bytes_.size();
    const ssize_t n = ::read(STDIN_FILENO, buffer, size_t(std::min<qint64>(room, qint64(sizeof buffer))));
    if (n > 0) {
        bytes_.append(buffer, n);
        if (bytes_.size() > limit_)
            end({false, bytes_, true, {}});
        return;
    }
    if (n == 0)
        end({true, bytes_, false, {}});
    else if (errno != EINTR && errno != EAGAIN)
        end({false, {}, false, systemError(errno)});
}

void StdinReader::end(Outcome outcome)
{
    if (notifier_)
        notifier_->setEnabled(false);
    // The callback is moved out and cleared before it is called, so it runs at most once, and the
    // loop in Start sees that reading is over.
    auto done = std::move(done_);
    done_ = nullptr;
    if (done)
        done(outcome);
}

OutputFile ScheduleOutput(const QString& name)
{
    const QByteArray encoded = QFile::encodeName(name);
    struct stat link { };
    // lstat looks at the name itself, so a link is told apart from the file it points to; the stat
    // further down follows it.
    if (::lstat(encoded.constData(), &link) != 0)
        return {name, {}}; // a new file (or one the save will name the problem of)
    if (S_ISREG(link.st_mode))
        return {name, {}};
    if (!S_ISLNK(link.st_mode))
        return {name, QStringLiteral("it is %1, not a regular file").arg(os::EnglishKindOf(link.st_mode))};
    struct stat target { };
    if (::stat(encoded.constData(), &target) != 0)
        return {name,
                QStringLiteral("it is a symbolic link to nothing that can be written (%1)").arg(systemError(errno))};
    if (!S_ISREG(target.st_mode))
        return {name,
                QStringLiteral("it is a symbolic link to %1, not to a regular file")
                    .arg(os::EnglishKindOf(target.st_mode))};
    // Saving to the resolved path replaces the file the link names and leaves the link in place.
    return {QFileInfo(name).canonicalFilePath(), {}};
}

QByteArray ReadStdin(qint64 limit, QString& error)
{
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly)) {
        error = in.errorString();
        return {};
    }
    QByteArray bytes;
    // Each read asks only for what is left of the limit; an empty chunk is either the end or an
    // error, which in.error() tells apart.
    while (bytes.size() < limit) {
        const QByteArray chunk = in.read(limit - bytes.size());
        if (chunk.isEmpty()) {
            if (in.error() != QFileDevice::NoError)
                error = in.errorString();
            break;
        }
        bytes += chunk;
    }
    return bytes;
}

} // namespace cli
