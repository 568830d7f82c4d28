// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "core/ExitStatus.h"

#include <QString>
#include <QStringList>

namespace cli {

// kd718's exit statuses are those of every KD718 program.
using enum core::ExitStatus;

// The commands line mode runs.
inline const QStringList& LineModeCommands()
{
    static const QStringList names {QStringLiteral("flash"), QStringLiteral("clock set"),
                                    QStringLiteral("schedule write"), QStringLiteral("schedule read"),
                                    QStringLiteral("info")};
    return names;
}

// --wait takes at most a day.
constexpr int MaxWaitSeconds = 86400;
// --wait without a number.
constexpr int DefaultWaitSeconds = 30;

struct Options {
    QStringList devices; // --device: paths or identifiers
    bool all = false;
    int waitSeconds = 0;
    bool json = false;
    bool quiet = false;
    QString record;       // --record: the trace file
    int maxOffset = -1;   // --max-offset: seconds a clock may be off (-1: any)
    QString log;          // --log: the station log
    bool verbose = false; // -v, --verbose: the logging categories on stderr
    bool each = false;    // --each: line mode
    int count = 0;        // --count: line mode ends after this many devices (0: at Ctrl+C)
    bool help = false;
    bool version = false;
    QStringList words; // the command and its arguments
};

// Reads the options, before and after the command's words, up to "--"; every
// other word (and every word after "--") is the command's. Returns a usage
// error's message, or nothing. Options after an error are still read (so
// that --json is known).
QString ParseOptions(const QStringList& arguments, Options& options);

} // namespace cli
