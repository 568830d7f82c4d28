// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Image files and buffers for the tests of the image load, in the core and
// in the window.
#include "device/Protocol.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <cstdint>

namespace image_fixtures {

// Binary bytes, none of them 0xFF at the places the tests look at.
inline QByteArray pattern(int size, int seed = 1)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + seed * 7 + i / 251) & 0xFF);
    return bytes;
}

// A firmware in Intel HEX where a binary image belongs.
inline const QByteArray IntelHex = ":10000000C05A0C945D000C945D000C945D0000C5\r\n"
                                   ":10001000DEADBEEF0C945D000C945D000C945D0064\r\n"
                                   ":00000001FF\r\n";

// A buffer of the flash area's size holds `bytes` from its first byte on and
// 0xFF in all the rest.
inline ::testing::AssertionResult holdsImage(const uint8_t* buffer, const QByteArray& bytes)
{
    for (int i = 0; i < device::FlashAreaSize; ++i) {
        const uint8_t want = i < bytes.size() ? uint8_t(bytes[i]) : 0xFF;
        if (buffer[i] != want)
            return ::testing::AssertionFailure() << "byte " << i << " is " << int(buffer[i]) << ", not " << int(want);
    }
    return ::testing::AssertionSuccess();
}

} // namespace image_fixtures
