// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Checks of a program file on disk before it is put in place: its CRC-32 and
// the version its publisher signed into it (format in SignedProgram.h).
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace update {

// CRC-32 (Crc32.h) of a file, read in blocks of 8192 bytes; a read error ends
// the reading like the end of the file. A file that cannot be opened gives
// the untouched register 0xFFFFFFFF.
uint32_t FileCrc32(const QString& path);

// The version signed into a signed program file; nothing when it is not one
// of the publisher whose key is `publisherKeyHex` (64 hex digits of a usable
// key: a weak key, such as the all-zero one of an unconfigured build, accepts
// nothing).
std::optional<uint32_t> SignedVersion(QByteArray file, const QString& publisherKeyHex);
std::optional<uint32_t> SignedVersionOfFile(const QString& path, const QString& publisherKeyHex);

// What a program accepts from its download: signed as exactly the version the
// version document announced, and newer than itself.
bool IsAcceptedDownload(std::optional<uint32_t> signedVersion, int announcedVersion, int runningVersion);
// What the updater puts in place: signed as newer than itself (the updater is
// a copy of the program that made the download).
bool IsNewerProgram(std::optional<uint32_t> signedVersion, int runningVersion);

} // namespace update
