// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/FirmwareFile.h"

namespace core {

firmware::ImageLoad LoadFirmwareImage(const QString& fileName, FirmwareImage& image)
{
    // Clears bytes and length left from an earlier load before the loader fills the buffer.
    image = FirmwareImage();
    image.file = fileName;
    const firmware::ImageLoad load = firmware::LoadFirmwareFile(fileName, ImageMaxLength, image.bytes.data(),
                                                                int(image.bytes.size()));
    // For any other status the length is 0, whatever the loader put into the bytes.
    image.length = load.status == firmware::ImageStatus::Loaded ? load.length : 0;
    return load;
}

void DropImage(FirmwareImage& image)
{
    // Saved first, because the reset clears the name too.
    const QString file = image.file;
    image = FirmwareImage();
    image.file = file;
}

} // namespace core
