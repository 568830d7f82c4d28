// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/StationLog.h"

#include <cstring>

namespace cli {

namespace {

// The partial flag is tested first, so the error number is turned into system text only for a
// fault that was not a partial write.
QString reasonOf(const bench::LogFault& fault)
{
    return fault.partial ? QStringLiteral("a line was written only in part")
                         : QString::fromLocal8Bit(std::strerror(fault.error));
}

} // namespace

bench::StationRecord StationRecordOf(const Row& row, const QString& command, const QString& sha256)
{
    bench::StationRecord r;
    r.command = command;
    r.path = row.path;
    r.port = row.port;
    r.id = row.id;
    r.versionBefore = row.versionBefore;
    r.versionAfter = row.versionAfter;
    // Failure outranks a difference: a row with ok false and cells.differs true is logged as
    // Failed, and Differs needs a row that is ok.
    r.result = !row.ok      ? bench::LogResult::Failed
        : row.cells.differs ? bench::LogResult::Differs
                            : bench::LogResult::Ok;
    r.step = row.step;
    r.reason = row.reason;
    r.error = row.error;
    r.sha256 = sha256;
    return r;
}

QString StationLog::Open(const QString& file, const QStringList& command, const QString& sha256)
{
    // Append puts this text and hash into each record, so Open has to come before the first
    // Append. The words "boot" and "--all" become "boot --all".
    command_ = command.join(QLatin1Char(' '));
    sha256_ = sha256;
    if (const bench::LogFault fault = log_.Open(file))
        return QStringLiteral("the station log %1 cannot be opened: %2").arg(file, reasonOf(fault));
    return {};
}

void StationLog::Append(const Row& row)
{
    // Nothing is returned here; a caller asks Finish whether the lines were written.
    log_.Append(StationRecordOf(row, command_, sha256_));
}

QString StationLog::Finish()
{
    if (const bench::LogFault fault = log_.Finish())
        return QStringLiteral("the station log %1 could not be written completely: %2")
            .arg(log_.File(), reasonOf(fault));
    return {};
}

} // namespace cli
