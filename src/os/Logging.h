// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QLoggingCategory>

// Logging categories of the tool. Errors are logged with their reasons;
// debug output (every feature-report exchange in hex, for instance) is off
// unless switched on, e.g. QT_LOGGING_RULES="kd718.hid.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcHid)    // kd718.hid: feature reports, device nodes
Q_DECLARE_LOGGING_CATEGORY(lcDevice) // kd718.device: acceptance, operations, results
Q_DECLARE_LOGGING_CATEGORY(lcUpdate) // kd718.update: version check, download, replacement
Q_DECLARE_LOGGING_CATEGORY(lcSim)    // kd718.sim: the virtual KD718 and its state file
Q_DECLARE_LOGGING_CATEGORY(lcApp)    // kd718.app: start-up, single instance, command line
