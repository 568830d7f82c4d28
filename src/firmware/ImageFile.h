// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "device/Protocol.h"
#include "os/Files.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace firmware {

// A firmware image file (*.cbin) is a raw copy of the application flash area:
// byte i of the file belongs at offset i of the area. It has no header and no
// checksum, so no file can be proved right; a load only sees the plainly wrong
// ones: a file longer than the whole flash area, and a text file (a firmware
// in Intel HEX or S-records, or any other text) where bytes belong.

enum class ImageStatus {
    Loaded,     // bytes are in the buffer
    Empty,      // the file has no bytes
    Unreadable, // missing, no access, no regular file, or the read failed
};

enum class ImageText {
    None,     // not text: binary bytes, as an image has them
    IntelHex, // ":10000000C05A..." records
    SRecord,  // "S1130000..." records
    Other,    // some other text
};

struct ImageLoad {
    QString file; // the name the load was given
    ImageStatus status = ImageStatus::Unreadable;
    // What the caller keeps as ImageLength: the bytes put in the buffer,
    // 0 for an empty file, -1 for one that could not be read.
    int32_t length = -1;
    // Loaded: the file's size in bytes.
    qint64 fileSize = 0;
    // Loaded: the file is longer than the whole flash area (28672 bytes), so
    // some of it cannot be on the device. A file up to the area's size is
    // no problem: what lies behind the limit is silently left out, and those
    // last bytes of the area go out as 0xFF.
    bool tooLong = false;
    ImageText text = ImageText::None;
    // Unreadable: why.
    os::FileFailure failure = os::FileFailure::None;
    int systemError = 0;

    // A loaded file that is plainly no image for the device: the window asks
    // before it counts as loaded, an unattended run refuses it.
    bool Suspect() const { return status == ImageStatus::Loaded && (tooLong || text != ImageText::None); }
    // Can be programmed without asking anyone: an empty file counts (the
    // programming then reports that no image is loaded), a suspect one not.
    bool UsableUnattended() const { return status != ImageStatus::Unreadable && !Suspect(); }
    // Holds an image that a command run without questions programs: loaded,
    // not empty, not suspect.
    bool Programmable() const { return status == ImageStatus::Loaded && !Suspect(); }
};

// Fills all `bufferSize` bytes of `buffer` with 0xFF (before the file is
// opened, so a failed load also wipes an earlier image), then puts the first
// `limit` bytes of the file into the buffer from its first byte. Only a
// regular file is read, and never more of it than the flash area (or
// `limit`, if larger) and one byte: a file of 100 MB is found too long after
// 28 KB. Shows nothing and never throws.
ImageLoad LoadFirmwareFile(const QString& fileName, int limit, uint8_t* buffer, int bufferSize);

// A firmware image: the bytes that go into the application area, 0xFF behind
// the file's bytes.
struct FirmwareImage {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(device::FlashAreaSize, 0xFF);
    int32_t length = 0; // bytes taken from the file; 0 = nothing loaded
    QString file;
    bool Loaded() const { return length > 0; }
};

// The most of an image file that is taken: four bytes less than the area.
constexpr int ImageMaxLength = 28668;

// Loads a firmware file (*.cbin) into `image` and says what was found: only
// a file whose status is Loaded leaves bytes in `image` (length > 0).
ImageLoad LoadFirmwareImage(const QString& fileName, FirmwareImage& image);
// Forgets a loaded image (a suspect file the user did not want).
void DropImage(FirmwareImage& image);

// What the bytes look like as text; `None` for binary bytes.
ImageText DetectText(const uint8_t* bytes, int size);

} // namespace firmware
