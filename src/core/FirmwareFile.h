#pragma once
#include "core/Operations.h"

#include <QString>

namespace core {

// The most of an image file that is taken: four bytes less than the area.
constexpr int ImageMaxLength = 28668;

// Loads a firmware file (*.cbin) into `image`. An empty file gives a result
// that is ok with length 0; a file that cannot be opened or read fails with
// the OS reason and leaves nothing loaded.
Result LoadFirmwareImage(const QString& fileName, FirmwareImage& image);

} // namespace core
