// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Personality switches: one command each. The device restarts into the
// other firmware and comes back as another USB device.
#include "device/Result.h"
#include "device/Transport.h"

namespace device {

Result SwitchToBootloader(Transport& link);
Result SwitchToApplication(Transport& link);

} // namespace device
