// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The station log of --log FILE: one JSON line per device per command, the
// record a workshop keeps of which devices got what, when, on which bench.
#include "cli/Report.h"

#include <QString>
#include <QStringList>

namespace cli {

class StationLog {
public:
    ~StationLog();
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
    int fd_ = -1;
    QString file_;
    QString command_;
    QString sha256_;
    QString host_;
    QString error_;
};

// The SHA-256 of a file's bytes as hexadecimal, or empty when it cannot be
// read (never the bytes themselves).
QString FileSha256(const QString& file);

} // namespace cli
