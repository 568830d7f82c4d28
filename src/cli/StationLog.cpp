// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/StationLog.h"
#include "cli/FileReasons.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace cli {

namespace {

QString reasonOf(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

QString FileSha256(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&f))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

StationLog::~StationLog()
{
    if (fd_ >= 0)
        ::close(fd_);
}

QString StationLog::Open(const QString& file, const QStringList& command, const QString& sha256)
{
    file_ = file;
    command_ = command.join(QLatin1Char(' '));
    sha256_ = sha256;
    host_ = QSysInfo::machineHostName();
    // Not blocking on a FIFO that nobody reads.
    fd_ = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                 0644);
    if (fd_ < 0)
        return QStringLiteral("the station log %1 cannot be opened: %2").arg(file, reasonOf(errno));
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    return {};
}

void StationLog::Append(const Row& row)
{
    if (fd_ < 0)
        return;
    QJsonObject o;
    o[QStringLiteral("time")] = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    o[QStringLiteral("host")] = host_;
    o[QStringLiteral("command")] = command_;
    o[QStringLiteral("path")] = row.path;
    o[QStringLiteral("port")] = row.port.isEmpty() ? QJsonValue() : QJsonValue(row.port);
    o[QStringLiteral("id")] = row.id ? QJsonValue(double(*row.id)) : QJsonValue();
    o[QStringLiteral("version_before")] = row.versionBefore ? QJsonValue(*row.versionBefore) : QJsonValue();
    o[QStringLiteral("version_after")] = row.versionAfter ? QJsonValue(*row.versionAfter) : QJsonValue();
    o[QStringLiteral("result")] = !row.ok ? QStringLiteral("failed")
        : row.cells.differs               ? QStringLiteral("differs")
                                          : QStringLiteral("ok");
    o[QStringLiteral("step")] = row.ok ? QJsonValue() : QJsonValue(row.step);
    o[QStringLiteral("reason")] = row.ok ? QJsonValue() : QJsonValue(row.reason);
    o[QStringLiteral("error")] = row.ok ? QJsonValue() : QJsonValue(row.error);
    o[QStringLiteral("sha256")] = sha256_.isEmpty() ? QJsonValue() : QJsonValue(sha256_);
    const QByteArray line = QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
    ssize_t written = -1;
    do
        written = ::write(fd_, line.constData(), size_t(line.size()));
    while (written < 0 && errno == EINTR);
    if (written == line.size() || !error_.isEmpty())
        return;
    error_ = written < 0 ? reasonOf(errno) : QStringLiteral("a line was written only in part");
}

QString StationLog::Finish()
{
    if (fd_ < 0)
        return {};
    if (::fsync(fd_) != 0 && error_.isEmpty())
        error_ = reasonOf(errno);
    if (::close(fd_) != 0 && error_.isEmpty())
        error_ = reasonOf(errno);
    fd_ = -1;
    if (error_.isEmpty())
        return {};
    return QStringLiteral("the station log %1 could not be written completely: %2").arg(file_, error_);
}

} // namespace cli
