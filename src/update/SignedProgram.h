// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A signed program file as the update server offers it, and its check. The
// program (which checks) and the signing tool (which signs) share this code,
// so the format exists once.
//
// Layout: the program bytes; the version as 4 bytes big-endian; the 64-byte
// Ed25519 signature over the program bytes followed by those 4 version bytes
// and the 5 ASCII bytes "KD718"; then the 8 ASCII bytes "KD718SG2". A running
// program ignores this trailer. Binding the version into the signature keeps
// an old signed build from being offered again under a newer version.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace update {

inline constexpr std::string_view TrailerMagic {"KD718SG2"};
inline constexpr std::string_view SignatureContext {"KD718"};
inline constexpr size_t VersionSize = 4;
inline constexpr size_t SignatureSize = 64;
inline constexpr size_t TrailerSize = VersionSize + SignatureSize + TrailerMagic.size();
// Versions are compared with the version document's decimal integers.
inline constexpr uint32_t MaxSignedVersion = 0x7FFFFFFF;

using PublicKey = std::array<unsigned char, 32>;
using Signature = std::array<unsigned char, SignatureSize>;

// The bytes a publisher signs for `program` as `version`.
std::vector<unsigned char> SignedMessage(std::span<const unsigned char> program, uint32_t version);
// What follows the program bytes in the signed file.
std::vector<unsigned char> MakeTrailer(uint32_t version, const Signature& signature);

// True when `file` ends with the magic of a trailer, of this format or of the
// earlier one ("KD718SIG", without a version): it is signed already.
bool EndsWithTrailerMagic(std::span<const unsigned char> file);

// A key under which no signature can be forged: the canonical encoding of a
// point of the curve in its group of prime order. This refuses the all-zero
// key of an unconfigured build, the neutral point, every other point of small
// order and every non-canonical encoding.
bool IsUsablePublicKey(const PublicKey& key);

// A publisher key from its 64 hex digits (either case); nothing when the text
// is not that, or the key is not usable.
std::optional<PublicKey> PublisherKeyFromHex(std::string_view hex);

// The version signed into the signed program file held in `file`; nothing
// when the trailer is missing, the key is not usable or the signature does
// not verify with it (libsodium's check, which refuses signatures of small
// order and in non-canonical encoding). `file` serves as scratch space: the
// 5 bytes after the version are overwritten.
std::optional<uint32_t> VerifySignedFile(std::span<unsigned char> file, const PublicKey& key);

} // namespace update
