// SPDX-License-Identifier: GPL-3.0-or-later
// CRC-32 of a downloaded file, the publisher's signature with its version,
// weak keys and signatures, and the file steps of the replacement.
#include "UpdateTestSupport.h"
#include "update/Crc32.h"
#include "update/ProgramFileCheck.h"
#include "update/SelfReplace.h"

#include <QFile>
#include <QTemporaryDir>

#include <openssl/evp.h>
#include <sodium.h>

#include "update/VersionDocument.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

namespace {

using namespace update_test;

// A linear congruential generator whose uint32_t arithmetic wraps modulo 2^32. The same size and
// seed give the same bytes, so a case can build its data once for the file and again for the
// expected value. Each byte is the top one of the state: seed 3 becomes 3310558080, whose top byte
// is 0xC5.
QByteArray pseudoRandom(int size, uint32_t seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = char(seed >> 24);
    }
    return bytes;
}

// Truncates a file that is already there, so a name can be used again for shorter contents. The
// permissions are set after the file is closed, which lets a new file be filled first and then end
// up with a mode that denies writing.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes,
                  QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    QFile::setPermissions(path, permissions);
    return path;
}

// A file that is missing or cannot be opened reads as empty, the same as a file of no bytes.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(DownloadCrc, FileInBlocks)
{
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QByteArray bytes;
        QString expected;
    };
    // 24593 bytes: three times 8192 and a tail of 17, so the sum has to carry over from block to
    // block and take in a short last one.
    const QByteArray big = pseudoRandom(3 * 8192 + 17, 7);
    const Case cases[] = {
        {"check value", "123456789", "CBF43926"},
        {"empty file", QByteArray(), "00000000"},
        {"one block exactly", pseudoRandom(8192, 3), ReferenceCrc(pseudoRandom(8192, 3))},
        {"several blocks and a tail", big, ReferenceCrc(big)},
    };
    // All cases share the file "f". The empty case follows the nine-byte one, so it depends on
    // writeFile truncating.
    for (const Case& c : cases)
        EXPECT_EQ(QString::fromStdString(update::CrcText(update::FileCrc32(writeFile(dir, "f", c.bytes)))), c.expected)
            << c.name;
    // A file that cannot be read gives FFFFFFFF, not the 00000000 of an empty file, so the two can
    // be told apart.
    EXPECT_EQ(update::CrcText(update::FileCrc32(dir.filePath("missing"))), "FFFFFFFF");
    // Leading zeros stay: the text has eight digits whatever the value.
    EXPECT_EQ(update::CrcText(0x00ABCDEFu), "00ABCDEF");
}

// Every test gets new keys but the same program bytes. Members are initialised in the order they
// are declared, so key has to stay ahead of publisher, which is derived from it.
class Signature : public ::testing::Test {
protected:
    signer::Key key = signer::GenerateKey();
    signer::Key otherKey = signer::GenerateKey();
    QString publisher = PublicKey(key);
    QByteArray program = pseudoRandom(5000, 11);
};

// Works on its own copy, so the caller's good file can serve for the next case. XOR with 1 changes
// the byte whatever its value was; the position has to lie inside the array.
QByteArray flipped(QByteArray bytes, qsizetype at)
{
    bytes[at] = char(bytes[at] ^ 0x01);
    return bytes;
}

// A file signed in the earlier format: the signature over the program bytes
// alone, then "KD718SIG", and no version.
QByteArray signedWithoutVersion(const signer::Key& key, const QByteArray& program)
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char signature[64];
    // Goes in as the room in the buffer and comes back as the number of bytes written.
    size_t length = sizeof signature;
    // No digest is named because Ed25519 does its own hashing and takes the whole message in one
    // call.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key.get());
    EVP_DigestSign(ctx, signature, &length, reinterpret_cast<const unsigned char*>(program.constData()),
                   size_t(program.size()));
    EVP_MD_CTX_free(ctx);
    return program + QByteArray(reinterpret_cast<const char*>(signature), 64) + "KD718SIG";
}

TEST_F(Signature, OnlyTheIntactSignedFileCarriesAVersion)
{
    const QByteArray good = Signed(key, program);
    // Where the trailer starts. The version comes first in it and the signature after that, so
    // versionAt + 3 falls in the version and versionAt + 40 in the signature.
    const qsizetype versionAt = good.size() - qsizetype(update::TrailerSize);
    struct Case {
        const char* name;
        QByteArray file;
        std::optional<uint32_t> version;
    };
    // The refused files each differ from an accepted one in one respect. "Program cut short" loses
    // its first 100 bytes and keeps its trailer whole. "Trailer alone" is as long as the signed
    // empty program, but its signature was made over 5000 bytes, so only the signature check tells
    // them apart.
    const Case cases[] = {
        {"signed as 4", good, 4},
        {"signed as 7", Signed(key, program, 7), 7},
        {"signed as the largest version", Signed(key, program, update::MaxSignedVersion), update::MaxSignedVersion},
        {"signed empty program", Signed(key, QByteArray()), 4},
        {"unsigned", program, std::nullopt},
        {"empty file", QByteArray(), std::nullopt},
        {"signed with another key", Signed(otherKey, program), std::nullopt},
        {"the earlier format, without a version", signedWithoutVersion(key, program), std::nullopt},
        {"last byte missing", good.chopped(1), std::nullopt},
        {"trailer missing", good.chopped(qsizetype(update::TrailerSize)), std::nullopt},
        {"program cut short", good.mid(100), std::nullopt},
        {"program byte changed", flipped(good, 10), std::nullopt},
        {"version changed", flipped(good, versionAt + 3), std::nullopt},
        {"signature byte changed", flipped(good, versionAt + 40), std::nullopt},
        {"magic changed", flipped(good, good.size() - 1), std::nullopt},
        {"bytes after the trailer", good + "x", std::nullopt},
        {"trailer alone", good.right(qsizetype(update::TrailerSize)), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(update::SignedVersion(c.file, publisher), c.version) << c.name;
}

TEST_F(Signature, PublisherKeyText)
{
    const QByteArray good = Signed(key, program);
    EXPECT_EQ(update::SignedVersion(good, publisher.toUpper()), 4u);
    // Lengths of 63, 65 and 0, then two texts of the right length 64 with one character that is no
    // hex digit. The key is copied before replace, which would change the fixture's own string.
    for (const QString& bad : {publisher.left(63), publisher + "0", QString(publisher).replace(0, 1, "g"), QString(),
                               QString(" ") + publisher.left(63)})
        EXPECT_EQ(update::SignedVersion(good, bad), std::nullopt) << bad.toStdString();
    EXPECT_EQ(update::SignedVersionOfFile("/nonexistent/version", publisher), std::nullopt);
}

QString hexOf(const unsigned char* bytes, size_t size)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(size)).toHex());
}

// Signature bytes and the verdict of a plain Ed25519 check (OpenSSL's), which
// knows nothing of weak keys and weak signatures.
bool plainCheckAccepts(const QString& keyHex, const unsigned char* signature, const signer::Bytes& message)
{
    // The length 32 is passed on without a look at the decoded size, so keyHex has to hold at
    // least 64 hex digits.
    const QByteArray key = QByteArray::fromHex(keyHex.toLatin1());
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                 reinterpret_cast<const unsigned char*>(key.constData()), 32);
    if (!pkey)
        return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey);
    // Only 1 means a valid signature; 0 is a mismatch and other values are errors, so the result
    // must not be used as a plain truth value.
    const bool accepted = EVP_DigestVerify(ctx, signature, 64, message.data(), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return accepted;
}

// Builds a file in the current format around any signature, valid or not, which Signed cannot do.
// The pointer has to lead to as many bytes as update::Signature holds.
QByteArray withTrailer(const QByteArray& program, uint32_t version, const unsigned char* signature)
{
    update::Signature s;
    std::copy_n(signature, s.size(), s.begin());
    const signer::Bytes trailer = update::MakeTrailer(version, s);
    return program + QByteArray(reinterpret_cast<const char*>(trailer.data()), qsizetype(trailer.size()));
}

// Keys of small order, outside the prime-order group or in non-canonical
// encoding: under the neutral point, the signature R = base point, S = 1
// passes a plain check for any file. None of them is taken as a publisher key.
TEST_F(Signature, WeakPublisherKeysAcceptNothing)
{
    // sodium_init gives 0 the first time and 1 when the library is already set up, so both count
    // as success.
    ASSERT_GE(sodium_init(), 0);
    unsigned char forged[64] = {};
    const unsigned char one[32] = {1};
    // The check is S·B = R + h·A. With A neutral, h·A vanishes whatever the message, and S = 1
    // with R = B satisfies it. The variant without clamping is needed because clamping would turn
    // the scalar 1 into another one.
    ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(forged, one), 0); // R = the base point
    forged[32] = 1;                                                    // S = 1

    const QByteArray realKey = QByteArray::fromHex(publisher.toLatin1());
    const unsigned char order2[32]
        = {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
           0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};
    unsigned char mixed[32];
    // The sum is no point of small order, so a list of such points would not catch it; it takes a
    // test for the prime-order group.
    ASSERT_EQ(crypto_core_ed25519_add(mixed, reinterpret_cast<const unsigned char*>(realKey.constData()), order2), 0);
    struct Case {
        const char* name;
        QString key;
        bool plainCheckForgeable; // the forgery passes a plain check for every file
    };
    const Case cases[] = {
        {"all zeros (unconfigured build), order 4", QString(64, QLatin1Char('0')), false},
        {"the neutral point", "01" + QString(62, QLatin1Char('0')), true},
        {"order 2", hexOf(order2, 32), false},
        {"order 4, sign bit set", QString(62, QLatin1Char('0')) + "80", false},
        {"order 8", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a", false},
        {"order 8, the other one", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05", false},
        {"the neutral point, non-canonical (y = p + 1)", "ee" + QString(60, QLatin1Char('f')) + "7f", false},
        {"a real key plus a point of order 2", hexOf(mixed, 32), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The hash h changes with the file. Under a key of order 2 the forgery fits whenever h is
        // even, about every second file, so eight files leave a checker that accepts such keys a
        // chance of about 1 in 256 to go unnoticed.
        for (int i = 0; i < 8; ++i) {
            const QByteArray file = "forged program " + QByteArray::number(i);
            const signer::Bytes message = update::SignedMessage(ToBytes(file), 4);
            // False only means that nothing is asserted about the plain check, not that it refuses
            // the forgery.
            if (c.plainCheckForgeable) {
                ASSERT_TRUE(plainCheckAccepts(c.key, forged, message)) << "the forgery is real";
            }
            EXPECT_EQ(update::SignedVersion(withTrailer(file, 4, forged), c.key), std::nullopt) << i;
        }
        EXPECT_EQ(update::PublisherKeyFromHex(c.key.toStdString()), std::nullopt);
    }
    // The counterpart: a real key is taken, so the refusals above do not come from a function that
    // refuses everything.
    EXPECT_TRUE(update::PublisherKeyFromHex(publisher.toStdString()).has_value());
}

// Signatures that a plain check may take but that are not the signer's one
// canonical signature: refused even under the real key.
TEST_F(Signature, WeakSignaturesAreRefused)
{
    ASSERT_GE(sodium_init(), 0);
    const signer::Bytes message = update::SignedMessage(ToBytes(program), 4);
    unsigned char seed[32];
    size_t seedLength = sizeof seed;
    // For Ed25519 the raw private key is the 32-byte seed, from which the secret scalar is still
    // to be derived.
    ASSERT_EQ(EVP_PKEY_get_raw_private_key(key.get(), seed, &seedLength), 1);
    const QByteArray publicKey = QByteArray::fromHex(publisher.toLatin1());

    // R = the neutral point (small order), S = h·a: made with the private key,
    // it passes the group equation.
    unsigned char neutralR[64] = {1};
    {
        // The scalar a comes from the clamped lower half of SHA-512 over the seed, and h from
        // SHA-512 over R, public key and message, in that order. With S = h·a, S·B equals h·A, and
        // the neutral R adds nothing, so both sides agree.
        unsigned char expanded[64], a[32], wide[64] = {}, digest[64], h[32];
        crypto_hash_sha512(expanded, seed, 32);
        expanded[0] &= 248;
        expanded[31] &= 127;
        expanded[31] |= 64;
        // The reduction reads 64 bytes, so the 32-byte scalar goes into the low half of a zeroed
        // buffer.
        std::copy_n(expanded, 32, wide);
        crypto_core_ed25519_scalar_reduce(a, wide);
        crypto_hash_sha512_state state;
        crypto_hash_sha512_init(&state);
        crypto_hash_sha512_update(&state, neutralR, 32);
        crypto_hash_sha512_update(&state, reinterpret_cast<const unsigned char*>(publicKey.constData()), 32);
        crypto_hash_sha512_update(&state, message.data(), message.size());
        crypto_hash_sha512_final(&state, digest);
        crypto_core_ed25519_scalar_reduce(h, digest);
        crypto_core_ed25519_scalar_mul(neutralR + 32, h, a);
    }
    // Without this, a mistake in the construction would make the refusal below pass for the wrong
    // reason.
    ASSERT_TRUE(plainCheckAccepts(publisher, neutralR, message)) << "a plain check takes it";

    // S + L: the same signature with S not reduced.
    const QByteArray good = Signed(key, program);
    unsigned char unreduced[64];
    // The signature is followed by the 8 bytes of the magic, so it starts 72 bytes before the end
    // of the file.
    std::copy_n(reinterpret_cast<const unsigned char*>(good.constData()) + good.size() - 72, 64, unreduced);
    static const unsigned char order[32]
        = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
           0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
    // Adds L with the lowest byte first: 0x20 + 0xed is 0x10d, which stores 0x0d and carries 1. S
    // is below L, so the sum stays under 2^254 and no carry is lost after the last byte. L·B is
    // neutral, so S + L stands for the same point as S.
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
        const unsigned sum = unreduced[32 + i] + order[i] + carry;
        unreduced[32 + i] = static_cast<unsigned char>(sum);
        carry = sum >> 8;
    }

    EXPECT_EQ(update::SignedVersion(withTrailer(program, 4, neutralR), publisher), std::nullopt) << "R of small order";
    EXPECT_EQ(update::SignedVersion(withTrailer(program, 4, unreduced), publisher), std::nullopt) << "S not reduced";
    // The untouched signature still passes, so the two refusals are due to the changed halves.
    EXPECT_EQ(update::SignedVersion(good, publisher), 4u);
}

TEST(SelfReplaceFiles, CopyKeepsPermissionsAndReplaces)
{
    QTemporaryDir dir;
    const auto mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
        | QFileDevice::ExeGroup;
    const QString program = writeFile(dir, "KD718.exe", "old program", mode);
    // The target exists with other contents and the narrower default mode, so the copy has to
    // replace both.
    const QString saved = writeFile(dir, "KD718_V3.exe", "an older copy");
    ASSERT_TRUE(update::CopyProgramFile(program, saved));
    EXPECT_EQ(readFile(saved), "old program");
    // Qt also reports the current user's rights, in the bits 0x0700. The mask drops them and keeps
    // owner, group and others; the mode here is 0x7050.
    EXPECT_EQ(QFile::permissions(saved) & 0x7077, mode);
}

// The two modes differ on purpose: oldMode is 0x5050, with group rights and no owner write, and
// fallback is 0x7005, with rights for others and none for the group. A result therefore shows
// which of them was used.
class ReplaceProgram : public ::testing::Test {
protected:
    QTemporaryDir dir;
    signer::Key key = signer::GenerateKey();
    QString download = dir.filePath("version");
    QString program = dir.filePath("KD718.exe");
    QFileDevice::Permissions oldMode
        = QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup;
    QFileDevice::Permissions fallback = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
        | QFileDevice::ReadOther | QFileDevice::ExeOther;
    QFileDevice::Permissions mode(const QString& path) const { return QFile::permissions(path) & 0x7077; }
};

TEST_F(ReplaceProgram, SignedDownloadTakesThePlaceAndThePermissions)
{
    const QByteArray fresh = Signed(key, "new program");
    writeFile(dir, "version", fresh);
    writeFile(dir, "KD718.exe", "old program", oldMode);
    // The 3 is the running version, and Signed uses 4 unless told otherwise, so this download is
    // newer.
    EXPECT_EQ(update::ReplaceProgramFile(download, program, PublicKey(key), 3, fallback),
              update::ReplaceResult::Replaced);
    // The trailer stays on the installed program: the whole signed file is put in place.
    EXPECT_EQ(readFile(program), fresh);
    // The old mode is kept except that the owner may now write: 0x5050 becomes 0x7050.
    EXPECT_EQ(mode(program), oldMode | QFileDevice::WriteOwner);
    EXPECT_FALSE(QFile::exists(download));
}

TEST_F(ReplaceProgram, WithoutAnOldProgramTheFallbackPermissionsApply)
{
    writeFile(dir, "version", Signed(key, "new program"));
    EXPECT_EQ(update::ReplaceProgramFile(download, program, PublicKey(key), 3, fallback),
              update::ReplaceResult::Replaced);
    EXPECT_EQ(mode(program), fallback);
}

TEST_F(ReplaceProgram, OnlyASignedNewerVersionIsPutInPlace)
{
    const signer::Key other = signer::GenerateKey();
    struct Case {
        const char* name;
        // Without a value, no file is written at all, unlike an empty download.
        std::optional<QByteArray> download;
    };
    const Case cases[] = {
        {"unsigned", QByteArray("new program")},
        {"another key", Signed(other, "new program")},
        {"truncated", Signed(key, "new program").chopped(1)},
        {"signed as the running version 3", Signed(key, "old program", 3)},
        {"signed as an older version", Signed(key, "older program", 2)},
        {"the earlier format, without a version", signedWithoutVersion(key, "new program")},
        {"no download at all", std::nullopt},
    };
    for (const Case& c : cases) {
        writeFile(dir, "KD718.exe", "old program", oldMode);
        QFile::remove(download);
        if (c.download)
            writeFile(dir, "version", *c.download);
        // A genuine signature is not enough: versions 3 and 2 are refused with the same result as
        // a foreign key, since the version has to be above the running 3.
        EXPECT_EQ(update::ReplaceProgramFile(download, program, PublicKey(key), 3, fallback),
                  update::ReplaceResult::NotAuthentic)
            << c.name;
        EXPECT_EQ(readFile(program), "old program") << c.name;
        EXPECT_EQ(mode(program), oldMode) << c.name;
        // A refused download is removed as well, so it is not left to be tried again.
        EXPECT_FALSE(QFile::exists(download)) << c.name;
    }
}

// A download that is no regular file (a FIFO with no writer, a folder) or
// longer than a program can be is never read: the step ends at once, the
// program stays. A saved copy's name taken by a folder is refused, not
// replaced.
TEST_F(ReplaceProgram, ADownloadThatIsNoProgramFileIsNotRead)
{
    for (const char* kind : {"FIFO", "folder", "too long"}) {
        SCOPED_TRACE(kind);
        writeFile(dir, "KD718.exe", "old program", oldMode);
        // remove takes away a file or FIFO and rmdir an empty folder, so between them the name is
        // free for the next kind.
        QFile::remove(download);
        QDir(dir.path()).rmdir("version");
        // One side is made a std::string so that the characters are compared, not two pointers.
        if (kind == std::string("FIFO")) {
            // Opening a FIFO for reading normally blocks until a writer comes, so an attempt to
            // read this one would hang the test.
            ASSERT_EQ(::mkfifo(QFile::encodeName(download).constData(), 0600), 0);
        } else if (kind == std::string("folder")) {
            ASSERT_TRUE(QDir(dir.path()).mkdir("version"));
        } else {
            QFile big(download);
            ASSERT_TRUE(big.open(QIODevice::WriteOnly));
            // One byte over the limit, the shortest file that is too long. Growing it by resize
            // writes no data.
            ASSERT_TRUE(big.resize(update::MaxProgramBytes + 1)); // sparse
        }
        EXPECT_EQ(update::ReplaceProgramFile(download, program, PublicKey(key), 3, fallback),
                  update::ReplaceResult::NotAuthentic);
        EXPECT_EQ(readFile(program), "old program");
    }

    ASSERT_TRUE(QDir(dir.path()).mkdir("KD718_V3.exe"));
    update::CopyFailure why;
    EXPECT_FALSE(update::CopyProgramFile(program, dir.filePath("KD718_V3.exe"), &why));
    EXPECT_EQ(why.failure, os::FileFailure::Folder);
    EXPECT_TRUE(QFileInfo(dir.filePath("KD718_V3.exe")).isDir());
}

} // namespace
