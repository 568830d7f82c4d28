// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "device/Protocol.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace sim {

// The application area's flash (28 KiB). While every byte reads erased
// (0xFF) it holds no memory of its own: a device that is only asked who it
// is never allocates, clears and fills its flash. The bytes are made at the
// first write through a non-const accessor.
class Flash {
public:
    static constexpr size_t Size = device::FlashAreaSize;
    static constexpr uint8_t Erased = 0xFF;

    Flash() = default;
    Flash(const Flash& other);
    Flash& operator=(const Flash& other);
    Flash(Flash&&) noexcept = default;
    Flash& operator=(Flash&&) noexcept = default;
    ~Flash() = default;

    static constexpr size_t size() { return Size; }
    const uint8_t* data() const;
    uint8_t* data() { return writable(); }
    const uint8_t* begin() const { return data(); }
    const uint8_t* end() const { return data() + Size; }
    uint8_t operator[](size_t at) const { return data()[at]; }
    uint8_t& operator[](size_t at) { return writable()[at]; }
    void fill(uint8_t value);

    friend bool operator==(const Flash& a, const Flash& b);

private:
    uint8_t* writable();
    std::unique_ptr<std::array<uint8_t, Size>> bytes_;
};

} // namespace sim
