// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Ed25519 publisher signatures of program files, for the release tool and
// for tests. The format of a signed file and its check are the program's own
// (update/SignedProgram.h); this adds the private key's side: making,
// storing and loading keys, and signing.
#include "update/SignedProgram.h"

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

// All of these throw std::runtime_error with a message for the user.
Key GenerateKey();
Key LoadPrivateKey(const std::string& pemPath);
// Writes the private key as PKCS#8 PEM, readable by its owner only; an
// existing file is never overwritten.
void SavePrivateKey(const Key& key, const std::string& pemPath);
// The 32-byte public key as 64 lower-case hex digits.
std::string PublicKeyHex(const Key& key);
// The public key as the program holds it.
update::PublicKey PublicKeyOf(const Key& key);
// The trailer that signs `program` as `version` (at most
// update::MaxSignedVersion); checked against the public key before it is
// returned.
Bytes Trailer(const Key& key, const Bytes& program, uint32_t version);

Bytes ReadFile(const std::string& path);

} // namespace signer
