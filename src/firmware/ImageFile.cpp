// SPDX-License-Identifier: GPL-3.0-or-later
#include "firmware/ImageFile.h"

#include "device/Protocol.h"
#include "os/Files.h"

#include <QStringDecoder>

#include <algorithm>
#include <cstring>

namespace firmware {

namespace {

bool isHexDigit(uint8_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Hex digits from `from` up to the end of the line (or of the bytes).
int hexRun(const uint8_t* bytes, int size, int from)
{
    int n = 0;
    while (from + n < size && isHexDigit(bytes[from + n]))
        ++n;
    const bool lineEnds = from + n == size || bytes[from + n] == '\r' || bytes[from + n] == '\n';
    return lineEnds ? n : -1;
}

} // namespace

ImageText DetectText(const uint8_t* bytes, int size)
{
    if (size <= 0)
        return ImageText::None;
    // Text has no control characters but the line and page layout ones, and
    // its other bytes form UTF-8 (plain ASCII included). An image has bytes
    // 0x00 and 0xFF in plenty, which no text has.
    for (int i = 0; i < size; ++i) {
        const uint8_t c = bytes[i];
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r') || c == 0x7F)
            return ImageText::None;
    }
    // Stateful: a character cut by the end of the bytes read is no error.
    QStringDecoder utf8(QStringDecoder::Utf8);
    [[maybe_unused]] const QString decoded = utf8.decode(QByteArrayView(reinterpret_cast<const char*>(bytes), size));
    if (utf8.hasError())
        return ImageText::None;

    int first = 0;
    while (first < size
           && (bytes[first] == ' ' || bytes[first] == '\t' || bytes[first] == '\r' || bytes[first] == '\n'))
        ++first;
    // Intel HEX: ":" then byte count, address, type and checksum at least,
    // 10 hex digits. S-records: "S", the record type digit, then at least a
    // byte count, a 16-bit address and a checksum.
    if (first < size && bytes[first] == ':' && hexRun(bytes, size, first + 1) >= 10)
        return ImageText::IntelHex;
    if (first + 1 < size && bytes[first] == 'S' && bytes[first + 1] >= '0' && bytes[first + 1] <= '9'
        && hexRun(bytes, size, first + 2) >= 8)
        return ImageText::SRecord;
    return ImageText::Other;
}

ImageLoad LoadFirmwareFile(const QString& fileName, int limit, uint8_t* buffer, int bufferSize)
{
    std::fill(buffer, buffer + bufferSize, uint8_t(0xFF));
    ImageLoad load;
    load.file = fileName;
    try {
        limit = std::clamp(limit, 0, bufferSize);
        // Up to the whole flash area (and one byte) is read: only a file
        // longer than the area is too long.
        const int area = std::max(limit, device::FlashAreaSize);
        const os::RegularFileRead file = os::ReadRegularFile(fileName, area);
        if (!file.ok) {
            load.failure = file.failure;
            load.systemError = file.systemError;
            return load;
        }
        if (file.bytes.isEmpty()) {
            load.status = ImageStatus::Empty;
            load.length = 0;
            return load;
        }
        const auto* bytes = reinterpret_cast<const uint8_t*>(file.bytes.constData());
        const int read = int(file.bytes.size());
        const int taken = std::min(read, limit);
        std::memcpy(buffer, bytes, size_t(taken));
        load.status = ImageStatus::Loaded;
        load.length = taken;
        load.fileSize = file.size;
        load.tooLong = file.truncated;
        load.text = DetectText(bytes, read);
    } catch (...) {
        std::fill(buffer, buffer + bufferSize, uint8_t(0xFF));
        load = ImageLoad();
        load.file = fileName;
    }
    return load;
}

ImageLoad LoadFirmwareImage(const QString& fileName, FirmwareImage& image)
{
    image = FirmwareImage();
    image.file = fileName;
    const ImageLoad load = LoadFirmwareFile(fileName, ImageMaxLength, image.bytes.data(), int(image.bytes.size()));
    image.length = load.status == ImageStatus::Loaded ? load.length : 0;
    return load;
}

void DropImage(FirmwareImage& image)
{
    const QString file = image.file;
    image = FirmwareImage();
    image.file = file;
}

} // namespace firmware
