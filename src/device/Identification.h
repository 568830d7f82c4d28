// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which firmware a device runs, and who it is.
#include "device/Result.h"
#include "device/Transport.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace device {

// Which firmware a device runs, from its product string.
enum class Mode { None, Application, Bootloader, Unknown };
Mode ModeOfProduct(const QString& product);
QString ModeName(Mode mode); // "application", "bootloader", "unknown", "none"

// Identification with three info transactions: type, version, identifier.
struct Identification {
    enum Outcome {
        NotKD718,      // the type could not be read or is not a KD718's
        VersionUnread, // a KD718 whose version could not be read
        Identified,    // type and version read; the identifier when it could be
    };
    Outcome outcome = NotKD718;
    uint8_t type = 0;
    int32_t version = 0;
    std::optional<uint32_t> id;
    Result result;
};
Identification Identify(Transport& link);

} // namespace device
