// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The checksum of the version document's third line: CRC-32 of IEEE 802.3
// (zlib's and PNG's; check value CBF43926 for "123456789"). Shared by the
// program and the signing tool, so both compute and write it alike.
#include <cstdint>
#include <span>
#include <string>

namespace update {

// Continues a CRC-32 over `bytes`; start with 0 (the CRC of no bytes).
uint32_t Crc32(std::span<const unsigned char> bytes, uint32_t crc = 0);

// The CRC's text in the version document: 8 upper-case hex digits, leading
// zeros kept.
std::string CrcText(uint32_t crc);

} // namespace update
