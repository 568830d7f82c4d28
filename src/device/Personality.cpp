// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/Personality.h"

namespace device {

// Success means that the device acknowledged the command with status 1. Its return in the other
// firmware is not waited for here, nor in SwitchToApplication.
Result SwitchToBootloader(Transport& link)
{
    return link.RunBootloader()
        ? Result::Success()
        : Result::FromLink(Step::SwitchToBootloader, QStringLiteral("switching to the bootloader"), link);
}

Result SwitchToApplication(Transport& link)
{
    return link.RunApplication()
        ? Result::Success()
        : Result::FromLink(Step::SwitchToApplication, QStringLiteral("switching to the application"), link);
}

} // namespace device
