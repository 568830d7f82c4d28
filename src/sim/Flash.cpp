// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/Flash.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

// What an untouched flash reads: read-only data of the program, mapped only
// when it is read.
constexpr std::array<uint8_t, Flash::Size> erasedBytes = [] {
    std::array<uint8_t, Flash::Size> bytes {};
    bytes.fill(Flash::Erased);
    return bytes;
}();

} // namespace

// Copying a flash without an array leaves bytes_ null, so the copy allocates nothing either.
Flash::Flash(const Flash& other)
{
    if (other.bytes_)
        bytes_ = std::make_unique<std::array<uint8_t, Size>>(*other.bytes_);
}

Flash& Flash::operator=(const Flash& other)
{
    if (this != &other)
        bytes_ = other.bytes_ ? std::make_unique<std::array<uint8_t, Size>>(*other.bytes_) : nullptr;
    return *this;
}

const uint8_t* Flash::data() const
{
    return bytes_ ? bytes_->data() : erasedBytes.data();
}

uint8_t* Flash::writable()
{
    if (!bytes_) {
        // The new array starts uninitialised. The fill must come before the pointer is handed out,
        // since a caller may write a single byte and read the rest.
        bytes_ = std::make_unique_for_overwrite<std::array<uint8_t, Size>>();
        bytes_->fill(Erased);
    }
    return bytes_->data();
}

void Flash::fill(uint8_t value)
{
    // Filling with 0xFF frees the array, so pointers taken from it earlier dangle.
    if (value == Erased)
        bytes_.reset();
    else
        std::memset(writable(), value, Size);
}

bool operator==(const Flash& a, const Flash& b)
{
    if (!a.bytes_ && !b.bytes_)
        return true;
    // An allocated array holding nothing but 0xFF still equals an unallocated flash, because
    // data() then gives erasedBytes.
    return std::memcmp(a.data(), b.data(), Flash::Size) == 0;
}

} // namespace sim
