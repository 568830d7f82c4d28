// SPDX-License-Identifier: GPL-3.0-or-later
#include "os/Logging.h"

Q_LOGGING_CATEGORY(lcHid, "kd718.hid", QtWarningMsg)
Q_LOGGING_CATEGORY(lcDevice, "kd718.device", QtWarningMsg)
Q_LOGGING_CATEGORY(lcUpdate, "kd718.update", QtWarningMsg)
Q_LOGGING_CATEGORY(lcSim, "kd718.sim", QtWarningMsg)
Q_LOGGING_CATEGORY(lcApp, "kd718.app", QtWarningMsg)
