// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The clock operations on a device's link. A read or a set waits 200 ms
// first, as the device needs after a click.
#include "device/Clock.h"
#include "device/Result.h"
#include "device/Transport.h"
#include "os/HostClock.h"

#include <QDateTime>

namespace device {

Result ReadClock(Transport& link, ClockReading& reading);
// Sets the device clock to the host's time: the one place that reads the
// host clock for it, after that wait, right before the registers are
// written (read earlier, the device would be set 200 ms late). Tells the
// time it wrote in `written`.
Result SetClockToHostTime(Transport& link, const os::IHostClock& host, QDateTime* written = nullptr);
// Sets the given time (a time chosen by the user, not the host's clock).
Result SetClock(Transport& link, const QDateTime& time);

} // namespace device
