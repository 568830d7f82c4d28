// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "core/Operations.h"
#include "firmware/ImageFile.h"

#include <QString>

namespace core {

// The most of an image file that is taken: four bytes less than the area.
constexpr int ImageMaxLength = 28668;

// Loads a firmware file (*.cbin) into `image` and says what was found: only
// a file whose status is Loaded leaves bytes in `image` (length > 0).
firmware::ImageLoad LoadFirmwareImage(const QString& fileName, FirmwareImage& image);
// Forgets a loaded image (a suspect file the user did not want).
void DropImage(FirmwareImage& image);

} // namespace core
