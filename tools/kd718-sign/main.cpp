// SPDX-License-Identifier: GPL-3.0-or-later
// kd718-sign: signs a KD718 program file for the update server.
//
//   kd718-sign --generate KEY.pem          new Ed25519 key pair; prints the public key
//   kd718-sign --public KEY.pem            prints the public key (KD718_PUBLISHER_KEY)
//   kd718-sign KEY.pem --version N FILE    appends the trailer that signs FILE as
//                                          version N and prints the CRC-32 line
//                                          of the signed file
#include "Signer.h"
#include "update/Crc32.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

int usage()
{
    fprintf(stderr,
            "usage: kd718-sign --generate KEY.pem\n"
            "       kd718-sign --public KEY.pem\n"
            "       kd718-sign KEY.pem --version N FILE\n"
            "N is the version the version document announces for FILE (a decimal number).\n");
    return 2;
}

// A decimal version of at most update::MaxSignedVersion, digits only.
bool parseVersion(const char* text, uint32_t& version)
{
    uint64_t value = 0;
    if (!*text)
        return false;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9')
            return false;
        value = value * 10 + uint64_t(*c - '0');
        if (value > update::MaxSignedVersion)
            return false;
    }
    version = uint32_t(value);
    return true;
}

void appendTrailer(const std::string& keyPath, uint32_t version, const std::string& path)
{
    const signer::Key key = signer::LoadPrivateKey(keyPath);
    signer::Bytes bytes = signer::ReadFile(path);
    if (update::EndsWithTrailerMagic(bytes))
        throw std::runtime_error(path + ": already signed");
    const signer::Bytes trailer = signer::Trailer(key, bytes, version);
    // Appending keeps the file's permissions (a program stays executable).
    FILE* file = fopen(path.c_str(), "ab");
    if (!file)
        throw std::runtime_error(path + ": " + strerror(errno));
    const bool written = fwrite(trailer.data(), 1, trailer.size(), file) == trailer.size();
    if (fclose(file) != 0 || !written)
        throw std::runtime_error(path + ": write error; the file may be damaged");
    bytes.insert(bytes.end(), trailer.begin(), trailer.end());
    printf("%s\n", update::CrcText(update::Crc32(bytes)).c_str());
}

} // namespace

int main(int argc, char** argv)
{
    try {
        if (argc == 3 && std::strcmp(argv[1], "--generate") == 0) {
            const signer::Key key = signer::GenerateKey();
            signer::SavePrivateKey(key, argv[2]);
            printf("%s\n", signer::PublicKeyHex(key).c_str());
            return 0;
        }
        if (argc == 3 && std::strcmp(argv[1], "--public") == 0) {
            printf("%s\n", signer::PublicKeyHex(signer::LoadPrivateKey(argv[2])).c_str());
            return 0;
        }
        if (argc == 5 && argv[1][0] != '-' && std::strcmp(argv[2], "--version") == 0) {
            uint32_t version = 0;
            if (!parseVersion(argv[3], version)) {
                fprintf(stderr, "kd718-sign: the version must be a decimal number from 0 to %u\n",
                        unsigned(update::MaxSignedVersion));
                return 2;
            }
            appendTrailer(argv[1], version, argv[4]);
            return 0;
        }
        return usage();
    } catch (const std::exception& e) {
        fprintf(stderr, "kd718-sign: %s\n", e.what());
        return 1;
    }
}
