// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>

namespace device {

// KD718 feature-report protocol: 9-byte reports, byte 0 the report ID (0),
// byte 1 the command, byte 2 the argument, bytes 3-6 data.
constexpr int ReportLength = 9;

constexpr uint8_t CMD_GET_INFO = 0x1D;
constexpr uint8_t CMD_BOOT_ERASE_PAGE = 0xF0;
constexpr uint8_t CMD_BOOT_LOAD_WORD = 0xB0;
constexpr uint8_t CMD_BOOT_WRITE_PAGE = 0xC0;
constexpr uint8_t CMD_BOOT_CHECK_PAGE = 0xF4;
constexpr uint8_t CMD_BOOT_RUN_APP = 0xAA;
constexpr uint8_t CMD_APP_RUN_BOOT = 0x55;
constexpr uint8_t CMD_CLOCK_READ = 0xD0;
constexpr uint8_t CMD_CLOCK_WRITE = 0xD1;
constexpr uint8_t CMD_SHD_READ = 0xE0;
constexpr uint8_t CMD_SHD_WRITE = 0xE1;

// Flash geometry of the application area.
constexpr int FlashPageSize = 128;
constexpr int FlashPageCount = 224;
constexpr int FlashAreaSize = FlashPageSize * FlashPageCount; // 28672

// Identification.
constexpr uint8_t DeviceTypeKD718 = 0x34;
inline constexpr const char* ProductBoot = "KD718_BOOT";
inline constexpr const char* ProductApp = "KD718";

// Schedule table: 120 entries of 8 bytes, moved as 240 words of 4 bytes.
constexpr int ScheduleEntryCount = 120;
constexpr int ScheduleEntrySize = 8;
constexpr int ScheduleTableSize = ScheduleEntryCount * ScheduleEntrySize; // 960
constexpr int ScheduleWordCount = 240;

constexpr int ClockRegisterCount = 7;

} // namespace device
