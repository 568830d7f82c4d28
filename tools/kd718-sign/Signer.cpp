// SPDX-License-Identifier: GPL-3.0-or-later
#include "Signer.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace signer {

namespace {

// Adds the oldest entry of OpenSSL's error queue to the message, if there is one, and empties the
// queue so that a later failure doesn't report a stale entry.
[[noreturn]] void fail(const std::string& what)
{
    std::string message = what;
    if (const unsigned long code = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        message += std::string(" (") + text + ")";
    }
    ERR_clear_error();
    throw std::runtime_error(message);
}

// unique_ptr doesn't call its deleter for a null pointer, so fclose gets an open file. Its result
// is dropped, so a writer has to flush and check before this runs.
struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};

struct ContextDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

} // namespace

Key GenerateKey()
{
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                    &EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    // These OpenSSL calls return 1 for success and 0 or a negative number for failure, hence the
    // comparison with 1.
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &key) != 1)
        fail("cannot generate an Ed25519 key");
    return Key(key);
}

Key LoadPrivateKey(const std::string& pemPath)
{
    std::unique_ptr<FILE, FileCloser> file(fopen(pemPath.c_str(), "rb"));
    if (!file)
        throw std::runtime_error(pemPath + ": " + strerror(errno));
    // With no password callback, OpenSSL asks on the terminal when the PEM file is encrypted.
    Key key(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr));
    if (!key)
        fail(pemPath + ": not a PEM private key");
    // A PEM file can hold other kinds of key, such as RSA, which load without an error.
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519)
        throw std::runtime_error(pemPath + ": not an Ed25519 key");
    return key;
}

void SavePrivateKey(const Key& key, const std::string& pemPath)
{
    // O_EXCL makes the call fail when the file exists, so a key already there is never
    // overwritten. Mode 0600 lets the owner alone read it, from the moment it is created.
    const int fd = ::open(pemPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error(pemPath + ": " + strerror(errno));
    std::unique_ptr<FILE, FileCloser> file(fdopen(fd, "wb"));
    // Until fdopen succeeds the descriptor belongs to this function; afterwards the FILE closes
    // it.
    if (!file) {
        ::close(fd);
        throw std::runtime_error(pemPath + ": " + strerror(errno));
    }
    // The flush brings out write errors while they can still be reported. No cipher is given, so
    // the key is written unencrypted.
    if (PEM_write_PrivateKey(file.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1
        || fflush(file.get()) != 0)
        fail(pemPath + ": cannot write the key");
}

update::PublicKey PublicKeyOf(const Key& key)
{
    update::PublicKey raw;
    // Goes in as the size of the buffer and comes back as the number of bytes written; a key of
    // another length is refused.
    size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), raw.data(), &length) != 1 || length != raw.size())
        fail("cannot read the public key");
    return raw;
}

std::string PublicKeyHex(const Key& key)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // The high four bits come first: 0xA5 gives 10 and 5, so "a5". The 32 bytes of an Ed25519 key
    // make 64 digits.
    for (unsigned char b : PublicKeyOf(key)) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

Bytes Trailer(const Key& key, const Bytes& program, uint32_t version)
{
    if (version > update::MaxSignedVersion)
        throw std::runtime_error("the version must be at most " + std::to_string(update::MaxSignedVersion));
    const Bytes message = update::SignedMessage(program, version);
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> ctx(EVP_MD_CTX_new());
    update::Signature signature;
    size_t length = signature.size();
    // Ed25519 does its own hashing, so no digest is named, and OpenSSL signs the message in one
    // call, not piece by piece.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1
        || EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1
        || length != signature.size())
        fail("cannot sign");
    const Bytes trailer = update::MakeTrailer(version, signature);
    // The program's own check on the signed file: what the tool hands out is
    // what the program accepts (a public key the program would refuse, say).
    Bytes file = program;
    file.insert(file.end(), trailer.begin(), trailer.end());
    // The comparison catches both a refused signature and a version that reads back differently.
    if (update::VerifySignedFile(file, PublicKeyOf(key)) != version)
        throw std::runtime_error("the signature does not pass the program's check");
    return trailer;
}

Bytes ReadFile(const std::string& path)
{
    std::unique_ptr<FILE, FileCloser> file(fopen(path.c_str(), "rb"));
    if (!file)
        throw std::runtime_error(path + ": " + strerror(errno));
    Bytes bytes;
    unsigned char block[65536];
    size_t n;
    // fread returns 0 at the end and on an error alike; ferror tells them apart after the loop. A
    // file of 70000 bytes comes as 65536 and 4464, an empty one gives empty Bytes.
    while ((n = fread(block, 1, sizeof block, file.get())) > 0)
        bytes.insert(bytes.end(), block, block + n);
    if (ferror(file.get()))
        throw std::runtime_error(path + ": read error");
    return bytes;
}

} // namespace signer
