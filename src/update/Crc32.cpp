// SPDX-License-Identifier: GPL-3.0-or-later
#include "update/Crc32.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>

namespace update {

uint32_t Crc32(std::span<const unsigned char> bytes, uint32_t crc)
{
    uLong value = crc;
    // zlib takes at most 4 GiB at a time.
    while (!bytes.empty()) {
        // Steps of at most 1 GiB keep n within zlib's 32-bit uInt, so 2.5 GiB takes three calls.
        const size_t n = std::min<size_t>(bytes.size(), size_t(1) << 30);
        value = crc32(value, bytes.data(), uInt(n));
        bytes = bytes.subspan(n);
    }
    return uint32_t(value);
}

std::string CrcText(uint32_t crc)
{
    char text[9];
    // The cast matches %lX; 0x1A2B gives 00001A2B, which with its terminator fills all nine chars.
    std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(crc));
    return text;
}

} // namespace update
