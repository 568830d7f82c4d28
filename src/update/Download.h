#pragma once
// Checks of a downloaded program file: its CRC-32 and its publisher's signature.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>

namespace update {

// CRC-32 of IEEE 802.3 (zlib's) of a file, read in blocks of 8192 bytes; a
// read error ends the reading like the end of the file. A file that cannot be
// opened gives the untouched register 0xFFFFFFFF.
uint32_t FileCrc32(const QString& path);
// The 8-digit upper-case text of a CRC-32, leading zeros kept.
QString CrcText(uint32_t crc);

// A signed program file: the program bytes, a 64-byte Ed25519 signature over
// exactly those bytes, then the 8 ASCII bytes "KD718SIG".
inline constexpr QByteArrayView SignatureMagic{"KD718SIG", 8};
inline constexpr int SignatureSize = 64;
inline constexpr int TrailerSize = SignatureSize + 8;

// The 32 bytes of a publisher key written as 64 hex digits; empty when the
// text is not such a key, or is the all-zero key of an unconfigured build
// (a point of small order, under which signatures can be forged).
QByteArray PublisherKeyBytes(const QString& hex);

// True when `file` ends with the trailer and its signature verifies with the
// publisher key (64 hex digits). Anything else is not authentic.
bool IsAuthenticBytes(QByteArrayView file, const QString& publisherKeyHex);
bool IsAuthenticProgram(const QString& path, const QString& publisherKeyHex);

} // namespace update
