#pragma once
// Ed25519 publisher signatures of program files, for the release tool and
// for tests. A signed file is the program bytes, the 64-byte signature over
// exactly those bytes, then the 8 ASCII bytes "KD718SIG".
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

namespace signer {

using Bytes = std::vector<unsigned char>;

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;

inline constexpr char Magic[] = "KD718SIG"; // 8 bytes, without the NUL
inline constexpr size_t SignatureSize = 64;
inline constexpr size_t TrailerSize = SignatureSize + 8;

// All of these throw std::runtime_error with a message for the user.
Key GenerateKey();
Key LoadPrivateKey(const std::string& pemPath);
// Writes the private key as PKCS#8 PEM, readable by its owner only; an
// existing file is never overwritten.
void SavePrivateKey(const Key& key, const std::string& pemPath);
// The 32-byte public key as 64 lower-case hex digits.
std::string PublicKeyHex(const Key& key);
// The 72-byte trailer for `program`.
Bytes Trailer(const Key& key, const Bytes& program);
// CRC-32 (zlib) as 8 upper-case hex digits.
std::string Crc32Text(const Bytes& bytes);

Bytes ReadFile(const std::string& path);
bool EndsWithTrailerMagic(const Bytes& bytes);

} // namespace signer
