#pragma once
#include <QString>

#include <cstdint>

namespace firmware {

// A firmware image file (*.cbin) is a raw copy of the application flash area:
// byte i of the file belongs at offset i of the area.
//
// Fills all `bufferSize` bytes of `buffer` with 0xFF (before the file is
// opened, so a failed load also wipes an earlier image), then reads the file
// once, up to `limit` bytes, into the buffer from its first byte.
// Returns the number of bytes read (0 for an empty file), or -1 when the file
// cannot be opened or read. Shows nothing and never throws.
int32_t LoadFirmwareFile(const QString& fileName, int limit, uint8_t* buffer, int bufferSize);

} // namespace firmware
