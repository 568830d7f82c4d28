#pragma once
#include <QString>

#include <cstdint>

namespace firmware {

// A firmware image file (*.cbin) is a raw copy of the application flash area:
// byte i of the file belongs at offset i of the area. It has no header and no
// checksum, so no file can be proved right; a load only sees the plainly wrong
// ones: a file longer than what the device takes, and a text file (a firmware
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
    ImageStatus status = ImageStatus::Unreadable;
    // What the caller keeps as ImageLength: the bytes put in the buffer,
    // 0 for an empty file, -1 for one that could not be read.
    int32_t length = -1;
    // Loaded: the file's size in bytes.
    qint64 fileSize = 0;
    // Loaded: bytes behind the limit are not programmed and are not all 0xFF
    // (the device's erased value), so something of the file would be lost.
    bool tooLong = false;
    ImageText text = ImageText::None;
    // Unreadable: why, as the system or the check says it.
    QString reason;
    bool openFailed = false;

    // A loaded file that is plainly no image for the device: the window asks
    // before it counts as loaded, an unattended run refuses it.
    bool Suspect() const { return status == ImageStatus::Loaded && (tooLong || text != ImageText::None); }
    // Can be programmed without asking anyone: an empty file counts (the
    // programming then reports that no image is loaded), a suspect one not.
    bool UsableUnattended() const { return status != ImageStatus::Unreadable && !Suspect(); }
};

// Fills all `bufferSize` bytes of `buffer` with 0xFF (before the file is
// opened, so a failed load also wipes an earlier image), then puts the first
// `limit` bytes of the file into the buffer from its first byte. Only a
// regular file is read, and never more of it than the flash area: a file of
// 100 MB is found too long after 28 KB. Shows nothing and never throws.
ImageLoad LoadFirmwareFile(const QString& fileName, int limit, uint8_t* buffer, int bufferSize);

// What the bytes look like as text; `None` for binary bytes.
ImageText DetectText(const uint8_t* bytes, int size);

// --- texts shown for a load ---

// Empty file (and, on the programming side, no image).
QString EmptyFileText();
// A file that cannot be read: its name and the reason.
QString ImageReadErrorText(const QString& fileName, const ImageLoad& load);
// What is wrong with a suspect file, one line for each problem.
QString ImageProblemsText(const ImageLoad& load, int limit);
// The Yes/No question of the window for a suspect file, and its caption.
QString ImageQuestionText(const QString& fileName, const ImageLoad& load, int limit);
QString ImageQuestionCaption();

} // namespace firmware
