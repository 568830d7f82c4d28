// SPDX-License-Identifier: GPL-3.0-or-later
#include "update/SignedProgram.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace update {

namespace {

// Builds and checks the signed program format. The signing side uses SignedMessage and
// MakeTrailer; the checking side turns the publisher's hex text into a key and runs
// VerifySignedFile over the whole file. Both sides must agree on the byte order of the version and
// on the context that ends the message, so a change in one needs the same change in the other.
// Each key is tested by IsUsablePublicKey before it is used, and that test also gets libsodium
// initialised.
constexpr std::string_view EarlierTrailerMagic {"KD718SIG"};

std::array<unsigned char, VersionSize> versionBytes(uint32_t version)
{
    return {static_cast<unsigned char>(version >> 24), static_cast<unsigned char>(version >> 16),
            static_cast<unsigned char>(version >> 8), static_cast<unsigned char>(version)};
}

bool endsWith(std::span<const unsigned char> bytes, std::string_view tail)
{
    // The size is tested first: for a file shorter than the tail the start address would lie
    // before the buffer.
    return bytes.size() >= tail.size()
        && std::memcmp(bytes.data() + bytes.size() - tail.size(), tail.data(), tail.size()) == 0;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool sodiumReady()
{
    // A static local is initialised once, even with several threads calling, so a failed start
    // stays failed for the whole run.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

} // namespace

std::vector<unsigned char> SignedMessage(std::span<const unsigned char> program, uint32_t version)
{
    std::vector<unsigned char> message;
    message.reserve(program.size() + VersionSize + SignatureContext.size());
    message.insert(message.end(), program.begin(), program.end());
    const auto v = versionBytes(version);
    message.insert(message.end(), v.begin(), v.end());
    message.insert(message.end(), SignatureContext.begin(), SignatureContext.end());
    return message;
}

std::vector<unsigned char> MakeTrailer(uint32_t version, const Signature& signature)
{
    std::vector<unsigned char> trailer;
    trailer.reserve(TrailerSize);
    const auto v = versionBytes(version);
    trailer.insert(trailer.end(), v.begin(), v.end());
    trailer.insert(trailer.end(), signature.begin(), signature.end());
    trailer.insert(trailer.end(), TrailerMagic.begin(), TrailerMagic.end());
    return trailer;
}

bool EndsWithTrailerMagic(std::span<const unsigned char> file)
{
    return endsWith(file, TrailerMagic) || endsWith(file, EarlierTrailerMagic);
}

bool IsUsablePublicKey(const PublicKey& key)
{
    return sodiumReady() && crypto_core_ed25519_is_valid_point(key.data()) == 1;
}

std::optional<PublicKey> PublisherKeyFromHex(std::string_view hex)
{
    PublicKey key;
    if (hex.size() != 2 * key.size())
        return std::nullopt;
    for (size_t i = 0; i < key.size(); ++i) {
        const int high = hexDigit(hex[2 * i]);
        const int low = hexDigit(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // The digits "4f" give 4 and 15, so the byte is 4 * 16 + 15 = 79.
        key[i] = static_cast<unsigned char>(high << 4 | low);
    }
    if (!IsUsablePublicKey(key))
        return std::nullopt;
    return key;
}

std::optional<uint32_t> VerifySignedFile(std::span<unsigned char> file, const PublicKey& key)
{
    // A trailer is 4 + 64 + 8 = 76 bytes; the size test keeps the subtraction below from wrapping
    // around. The earlier magic is not accepted here, as its trailer holds no version.
    if (file.size() < TrailerSize || !endsWith(file, TrailerMagic) || !IsUsablePublicKey(key))
        return std::nullopt;
    const size_t programSize = file.size() - TrailerSize;
    unsigned char* const version = file.data() + programSize;
    unsigned char* const signatureBytes = version + VersionSize;
    Signature signature;
    // The signature must be copied out before the context is written over its first 5 bytes in the
    // buffer.
    std::copy_n(signatureBytes, SignatureSize, signature.begin());
    // The bytes 00 00 02 CE give 2 * 256 + 206 = 718. The casts keep a high first byte out of the
    // sign bit of an int.
    const uint32_t signedVersion
        = uint32_t(version[0]) << 24 | uint32_t(version[1]) << 16 | uint32_t(version[2]) << 8 | uint32_t(version[3]);
    // The signed message is the file up to the version, then the context:
    // built in place, over the first bytes of the signature's copy.
    std::copy(SignatureContext.begin(), SignatureContext.end(), signatureBytes);
    // For a program of 1000 bytes this is 1000 + 4 + 5 = 1009; the rest of the signature and the
    // magic stay outside the message.
    const size_t messageSize = programSize + VersionSize + SignatureContext.size();
    if (crypto_sign_verify_detached(signature.data(), file.data(), messageSize, key.data()) != 0)
        return std::nullopt;
    return signedVersion;
}

} // namespace update
