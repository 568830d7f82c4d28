// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The station log of --log FILE: one JSON line per device per command (the
// bench's shared writer), worded in English here.
#include "bench/StationLog.h"
#include "cli/Report.h"

#include <QString>
#include <QStringList>

namespace cli {

using bench::FileSha256;

// The station log's line of a row.
bench::StationRecord StationRecordOf(const Row& row, const QString& command, const QString& sha256);

class StationLog {
public:
    // Opens FILE to append to (made when missing); an English reason when it
    // cannot be.
    QString Open(const QString& file, const QStringList& command, const QString& sha256);
    // One line for one device: appended with a single write, so an earlier
    // line is never touched and a line is never split.
    void Append(const Row& row);
    // Flushes the file to the disk; an English reason when something could
    // not be written (the lines before it stay).
    QString Finish();

private:
    bench::StationLog log_;
    QString command_;
    QString sha256_;
};

} // namespace cli
