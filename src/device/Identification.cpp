// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/Identification.h"
#include "device/Protocol.h"

namespace device {

// Compares the whole string, case included, so "KD718_BOOT" is not taken for "KD718". It never
// returns None; other strings, the empty one too, give Unknown.
Mode ModeOfProduct(const QString& product)
{
    if (product == QLatin1String(ProductBoot))
        return Mode::Bootloader;
    if (product == QLatin1String(ProductApp))
        return Mode::Application;
    return Mode::Unknown;
}

QString ModeName(Mode mode)
{
    switch (mode) {
    case Mode::Application: return QStringLiteral("application");
    case Mode::Bootloader: return QStringLiteral("bootloader");
    case Mode::Unknown: return QStringLiteral("unknown");
    case Mode::None: break;
    }
    return QStringLiteral("none");
}

// The outcome starts as NotKD718, so the first two early returns leave it as it is. The type is
// checked before anything else is read from the device.
Identification Identify(Transport& link)
{
    Identification id;
    if (!link.ReadDeviceType(id.type)) {
        id.result = Result::FromLink(Step::ReadDeviceType, QStringLiteral("reading the device type"), link);
        return id;
    }
    if (id.type != DeviceTypeKD718) {
        id.result = Result::Fail(Step::ReadDeviceType, Cause::NotKD718, QStringLiteral("reading the device type"),
                                 QStringLiteral("type 0x%1 is not a KD718's").arg(id.type, 2, 16, QLatin1Char('0')));
        id.result.failure().value = id.type;
        return id;
    }
    if (!link.ReadFirmwareVersion(id.version)) {
        id.outcome = Identification::VersionUnread;
        id.result = Result::FromLink(Step::ReadFirmwareVersion, QStringLiteral("reading the firmware version"), link);
        return id;
    }
    id.outcome = Identification::Identified;
    // A missing identifier does not undo the identification: the outcome stays Identified, `id`
    // stays empty and `result` holds the failure. Callers must therefore look at the outcome, not
    // at `result` alone.
    uint32_t value = 0;
    if (link.ReadDeviceId(value))
        id.id = value;
    else
        id.result = Result::FromLink(Step::ReadIdentifier, QStringLiteral("reading the identifier"), link);
    return id;
}

} // namespace device
