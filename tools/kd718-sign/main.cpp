// kd718-sign: signs a KD718 program file for the update server.
//
//   kd718-sign --generate KEY.pem    new Ed25519 key pair; prints the public key
//   kd718-sign --public KEY.pem      prints the public key (KD718_PUBLISHER_KEY)
//   kd718-sign KEY.pem FILE          appends the signature trailer to FILE and
//                                    prints the CRC-32 line of the signed file
#include "Signer.h"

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
            "       kd718-sign KEY.pem FILE\n");
    return 2;
}

void appendTrailer(const std::string& keyPath, const std::string& path)
{
    const signer::Key key = signer::LoadPrivateKey(keyPath);
    signer::Bytes bytes = signer::ReadFile(path);
    if (signer::EndsWithTrailerMagic(bytes))
        throw std::runtime_error(path + ": already signed");
    const signer::Bytes trailer = signer::Trailer(key, bytes);
    // Appending keeps the file's permissions (a program stays executable).
    FILE* file = fopen(path.c_str(), "ab");
    if (!file)
        throw std::runtime_error(path + ": " + strerror(errno));
    const bool written = fwrite(trailer.data(), 1, trailer.size(), file) == trailer.size();
    if (fclose(file) != 0 || !written)
        throw std::runtime_error(path + ": write error; the file may be damaged");
    bytes.insert(bytes.end(), trailer.begin(), trailer.end());
    printf("%s\n", signer::Crc32Text(bytes).c_str());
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
        if (argc == 3 && argv[1][0] != '-') {
            appendTrailer(argv[1], argv[2]);
            return 0;
        }
        return usage();
    } catch (const std::exception& e) {
        fprintf(stderr, "kd718-sign: %s\n", e.what());
        return 1;
    }
}
