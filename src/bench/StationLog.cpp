// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/StationLog.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace bench {

namespace {

// An empty text is written as null, so its key stays in the line; read back, null gives an empty
// string again.
QJsonValue textOrNull(const QString& text)
{
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

// ReadStationLog() accepts these same words and skips a line with any other, so a word changed
// here has to change there too.
QString resultWord(LogResult result)
{
    switch (result) {
    case LogResult::Ok: return QStringLiteral("ok");
    case LogResult::Differs: return QStringLiteral("differs");
    case LogResult::Failed: break;
    }
    return QStringLiteral("failed");
}

} // namespace

// Compact JSON escapes a newline inside a value, so the one appended here is the line's only one
// and no text can split the record. The time is turned to UTC, which lets lines from benches in
// different time zones be compared.
QByteArray StationLogLine(const StationRecord& r, const QDateTime& time, const QString& host)
{
    const bool failed = r.result == LogResult::Failed;
    QJsonObject o;
    o[QStringLiteral("time")] = time.toUTC().toString(Qt::ISODateWithMs);
    o[QStringLiteral("host")] = host;
    o[QStringLiteral("command")] = r.command;
    o[QStringLiteral("path")] = r.path;
    o[QStringLiteral("port")] = textOrNull(r.port);
    // A double holds a 32-bit identifier exactly, while an int would turn 4000000000 negative.
    o[QStringLiteral("id")] = r.id ? QJsonValue(double(*r.id)) : QJsonValue();
    o[QStringLiteral("version_before")] = r.versionBefore ? QJsonValue(*r.versionBefore) : QJsonValue();
    o[QStringLiteral("version_after")] = r.versionAfter ? QJsonValue(*r.versionAfter) : QJsonValue();
    o[QStringLiteral("result")] = resultWord(r.result);
    o[QStringLiteral("step")] = failed ? QJsonValue(r.step) : QJsonValue();
    o[QStringLiteral("reason")] = failed ? QJsonValue(r.reason) : QJsonValue();
    o[QStringLiteral("error")] = failed ? QJsonValue(r.error) : QJsonValue();
    o[QStringLiteral("sha256")] = textOrNull(r.sha256);
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

StationLog::~StationLog()
{
    if (fd_ >= 0)
        ::close(fd_);
}

LogFault StationLog::Open(const QString& file)
{
    // Reopening finishes the earlier file and then clears its fault, so a caller that needs that
    // fault calls Finish() first.
    if (fd_ >= 0)
        Finish();
    file_ = file;
    host_ = QSysInfo::machineHostName();
    fault_ = {};
    // Not blocking on a FIFO that nobody reads.
    fd_ = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                 0644);
    // A FIFO without a reader ends here with ENXIO instead of hanging. After a successful open the
    // flag is taken off again, so that later writes wait rather than fail with EAGAIN.
    if (fd_ < 0)
        return {errno, false};
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    return {};
}

QByteArray StationLog::Append(const StationRecord& record, const QDateTime& time)
{
    if (fd_ < 0)
        return {};
    const QByteArray line = StationLogLine(record, time, host_);
    ssize_t written = -1;
    // A write that ends with EINTR has written nothing, so repeating it cannot double the line.
    do
        written = ::write(fd_, line.constData(), size_t(line.size()));
    while (written < 0 && errno == EINTR);
    // A short write is not continued, because another program's line could already stand behind
    // the first part. The first fault is kept for Sync() and Finish(); the caller gets the line
    // either way.
    if (written != line.size() && !fault_)
        fault_ = written < 0 ? LogFault {errno, false} : LogFault {0, true};
    return line;
}

LogFault StationLog::Sync()
{
    if (fd_ >= 0 && ::fsync(fd_) != 0 && !fault_)
        fault_ = {errno, false};
    return fault_;
}

LogFault StationLog::Finish()
{
    if (fd_ < 0)
        return {};
    Sync();
    if (::close(fd_) != 0 && !fault_)
        fault_ = {errno, false};
    // The descriptor is given up even when close() failed: Linux has released it by then, and
    // closing the number again could hit another file.
    fd_ = -1;
    return fault_;
}

std::vector<StationVisit> ReadStationLog(const QString& file, int count)
{
    std::vector<StationVisit> visits;
    // Only a regular file: a FIFO would block the reader until a writer came.
    QFile f(file);
    if (count <= 0 || !QFileInfo(file).isFile() || !f.open(QIODevice::ReadOnly))
        return visits;
    // From the end, a growing part at a time, until it holds enough lines
    // or the whole file.
    QByteArray tail;
    {
        const qint64 size = f.size();
        // The parts grow from 64 KiB to 256 KiB, 1 MiB and so on. A file of 200 KiB is read from
        // byte 139264 first, and whole in the second pass if that did not hold enough lines.
        for (qint64 part = 64 * 1024;; part *= 4) {
            const qint64 from = std::max<qint64>(0, size - part);
            if (!f.seek(from))
                return visits;
            tail = f.read(size - from);
            // In a part without a newline indexOf() gives -1 and mid(0) keeps everything; the
            // count below is then 0 and a larger part is read.
            if (from > 0)
                tail = tail.mid(tail.indexOf('\n') + 1); // the first line may be cut
            if (from == 0 || tail.count('\n') > count)
                break;
        }
    }
    QList<QByteArray> lines = tail.split('\n');
    // The piece after a final newline is empty; like a line that is not JSON it gives an empty
    // object and fails the check of the time.
    for (qsizetype i = lines.size() - 1; i >= 0 && int(visits.size()) < count; --i) {
        const QJsonObject o = QJsonDocument::fromJson(lines[i]).object();
        const QDateTime time = QDateTime::fromString(o.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs);
        const QString result = o.value(QStringLiteral("result")).toString();
        if (!time.isValid()
            || (result != QLatin1String("ok") && result != QLatin1String("differs")
                && result != QLatin1String("failed")))
            continue;
        StationVisit v;
        v.time = time;
        v.host = o.value(QStringLiteral("host")).toString();
        StationRecord& r = v.record;
        r.command = o.value(QStringLiteral("command")).toString();
        r.path = o.value(QStringLiteral("path")).toString();
        r.port = o.value(QStringLiteral("port")).toString();
        // The range is checked before the cast, since converting a double outside uint32_t is
        // undefined. A null or missing identifier leaves the field unset.
        if (const QJsonValue id = o.value(QStringLiteral("id"));
            id.isDouble() && id.toDouble() >= 0 && id.toDouble() <= double(UINT32_MAX))
            r.id = uint32_t(id.toDouble());
        if (const QJsonValue b = o.value(QStringLiteral("version_before")); b.isDouble())
            r.versionBefore = b.toInt();
        if (const QJsonValue a = o.value(QStringLiteral("version_after")); a.isDouble())
            r.versionAfter = a.toInt();
        r.result = result == QLatin1String("ok") ? LogResult::Ok
            : result == QLatin1String("differs") ? LogResult::Differs
                                                 : LogResult::Failed;
        r.step = o.value(QStringLiteral("step")).toString();
        r.reason = o.value(QStringLiteral("reason")).toString();
        r.error = o.value(QStringLiteral("error")).toString();
        r.sha256 = o.value(QStringLiteral("sha256")).toString();
        visits.push_back(std::move(v));
    }
    // The lines were collected newest first.
    std::reverse(visits.begin(), visits.end());
    return visits;
}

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

} // namespace bench
