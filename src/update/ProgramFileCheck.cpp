// SPDX-License-Identifier: GPL-3.0-or-later
#include "update/ProgramFileCheck.h"
#include "update/Crc32.h"
#include "update/SignedProgram.h"

#include <QFile>

namespace update {

uint32_t FileCrc32(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0xFFFFFFFFu;
    uint32_t crc = 0;
    unsigned char block[8192];
    for (;;) {
        const qint64 n = file.read(reinterpret_cast<char*>(block), sizeof block);
        if (n <= 0)
            break;
        // Passing the previous result back in makes the blocks count as one run: 10000 bytes go
        // through as 8192, then 1808.
        crc = Crc32(std::span(block, size_t(n)), crc);
    }
    return crc;
}

std::optional<uint32_t> SignedVersion(QByteArray file, const QString& publisherKeyHex)
{
    const std::optional<PublicKey> key = PublisherKeyFromHex(publisherKeyHex.toStdString());
    if (!key)
        return std::nullopt;
    // `file` is this function's own copy (shared until written to): the check
    // builds the signed message in it.
    return VerifySignedFile(std::span(reinterpret_cast<unsigned char*>(file.data()), size_t(file.size())), *key);
}

std::optional<uint32_t> SignedVersionOfFile(const QString& path, const QString& publisherKeyHex)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    // Moving hands over the only reference to the buffer, so the non-const data() call in
    // SignedVersion need not copy the whole program.
    return SignedVersion(std::move(bytes), publisherKeyHex);
}

// Accepts a download only if its signed version is the announced one and also newer than the
// running one. With 12 announced and 11 running, a signed 12 passes, while 13 fails as a mismatch;
// a signed and announced 11 fails as not newer.
bool IsAcceptedDownload(std::optional<uint32_t> signedVersion, int announcedVersion, int runningVersion)
{
    return signedVersion && qint64(*signedVersion) == announcedVersion && qint64(*signedVersion) > runningVersion;
}

bool IsNewerProgram(std::optional<uint32_t> signedVersion, int runningVersion)
{
    // Widening to qint64 keeps the comparison signed and exact; comparing uint32_t with int
    // directly would turn a running version of -1 into 4294967295.
    return signedVersion && qint64(*signedVersion) > runningVersion;
}

} // namespace update
