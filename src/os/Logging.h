// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QLoggingCategory>
#include <QString>

// Logging categories of the tool. Errors are logged with their reasons;
// debug output (every feature-report exchange in hex, for instance) is off
// unless switched on, e.g. QT_LOGGING_RULES="kd718.hid.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcHid)    // kd718.hid: feature reports, device nodes
Q_DECLARE_LOGGING_CATEGORY(lcDevice) // kd718.device: acceptance, operations, results
Q_DECLARE_LOGGING_CATEGORY(lcUpdate) // kd718.update: version check, download, replacement
Q_DECLARE_LOGGING_CATEGORY(lcSim)    // kd718.sim: the virtual KD718 and its state file
Q_DECLARE_LOGGING_CATEGORY(lcApp)    // kd718.app: start-up, single instance, command line

namespace os {

// Qt reads its logging rules (QT_LOGGING_RULES, QT_LOGGING_CONF, the
// qtlogging.ini files, and to find Qt's own one, a qt.conf) when the first
// category of a process is made, and that costs a short command such as
// `kd718 info` a good part of its start. Debug and info messages are off
// unless a rule switches them on, so they are asked for through kdDebug and
// kdInfo: where no rule can exist, the answer is "off" without a category.

// The program's own rules, in the form of QLoggingCategory::setFilterRules,
// which they replace. They reach Qt when the tool's first category is made
// (at once if one is made already).
void SetLogRules(const QString& rules);

// Whether any rule could switch on a debug or info message: one in the
// environment, in a qtlogging.ini, or of the program's own. The files are
// looked for once.
bool DetailLogMayShow();

// Whether these rules (setFilterRules's form) switch on a debug or info
// message of some category.
bool RulesSwitchOnDetail(const QString& rules);

} // namespace os

// qCDebug and qCInfo, without making the category where no rule can switch
// the message on.
#define kdDebug(...)                                                                                                   \
    for (bool kd718_detail = os::DetailLogMayShow(); kd718_detail; kd718_detail = false)                               \
    qCDebug(__VA_ARGS__)
#define kdInfo(...)                                                                                                    \
    for (bool kd718_detail = os::DetailLogMayShow(); kd718_detail; kd718_detail = false)                               \
    qCInfo(__VA_ARGS__)
