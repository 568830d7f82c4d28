/*
 * Computes a file's CRC-32 and, separately, decides whether program bytes carry a valid Ed25519
 * signature for a given key. For the signature, the whole file is read into memory, its trailer is
 * split off and OpenSSL checks the rest against the decoded key. The functions share no state, and
 * a failed step in the signature check ends in false.
 */
#include "update/Download.h"

#include <QFile>

#include <openssl/evp.h>
#include <zlib.h>

#include <memory>

namespace update {

uint32_t FileCrc32(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0xFFFFFFFFu;
    uLong crc = crc32(0L, Z_NULL, 0);
    char block[8192];
    for (;;) {
        const qint64 n = file.read(block, sizeof block);
        if (n <= 0)
            break;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(block), uInt(n));
    }
    return uint32_t(crc);
}

QString CrcText(uint32_t crc)
{
    return QStringLiteral("%1").arg(crc, 8, 16, QLatin1Char('0')).toUpper();
}

QByteArray PublisherKeyBytes(const QString& hex)
{
    if (hex.size() != 64)
        return {};
    // QByteArray::fromHex skips characters that are not hex digits instead of failing, so they are
    // rejected here first.
    for (const QChar c : hex) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F')))
            return {};
    }
    const QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
    if (bytes.size() != 32 || bytes.count('\0') == 32)
        return {};
    return bytes;
}

bool IsAuthenticBytes(QByteArrayView file, const QString& publisherKeyHex)
{
    if (file.size() < TrailerSize || !file.endsWith(SignatureMagic))
        return false;
    const QByteArray key = PublisherKeyBytes(publisherKeyHex);
    if (key.isEmpty())
        return false;
    // Cannot go negative after the size check above. A 1000-byte file has 928 program bytes, its
    // signature at offset 928 and the magic at 992.
    const qsizetype programSize = file.size() - TrailerSize;
    const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(key.constData()), size_t(key.size())),
        &EVP_PKEY_free);
    if (!pkey)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The digest argument stays null because Ed25519 does its own hashing; OpenSSL also offers it
    // only through the one-shot EVP_DigestVerify.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    // Compared with 1 because OpenSSL may report an error as a negative value, which would convert
    // to true.
    return EVP_DigestVerify(ctx.get(), bytes + programSize, SignatureSize, bytes, size_t(programSize)) == 1;
}

bool IsAuthenticProgram(const QString& path, const QString& publisherKeyHex)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    // readAll has no error result of its own, so a partly read file shows only here.
    if (file.error() != QFileDevice::NoError)
        return false;
    return IsAuthenticBytes(bytes, publisherKeyHex);
}

} // namespace update
