// CRC-32 of a downloaded file, the publisher's signature and the file steps
// of the replacement.
#include "UpdateTestSupport.h"
#include "update/Download.h"
#include "update/SelfReplace.h"

#include <QFile>
#include <QTemporaryDir>

#include <openssl/evp.h>

#include <gtest/gtest.h>

namespace {

using namespace update_test;

// A linear congruential generator: the same size and seed give the same bytes, so a table can
// build an input twice and get equal data. The uint32_t arithmetic wraps by definition.
QByteArray pseudoRandom(int size, uint32_t seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods. Seed 7 becomes 3429651764 in the first step, which gives the byte 0xCC.
        bytes[i] = char(seed >> 24);
    }
    return bytes;
}

// Replaces an existing file of that name. The permissions are set after closing, so the process's
// umask has no say in them. A failed open is reported as a test failure, yet the path is still
// returned.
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

// A file that cannot be opened reads as empty, just like an empty one. Comparing with non-empty
// text therefore also proves that the file exists.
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
    // Sized around a block of 8192 bytes: 24593 bytes are three whole blocks and a tail of 17.
    const QByteArray big = pseudoRandom(3 * 8192 + 17, 7);
    const Case cases[] = {
        {"check value", "123456789", "CBF43926"},
        {"empty file", QByteArray(), "00000000"},
        {"one block exactly", pseudoRandom(8192, 3), ReferenceCrc(pseudoRandom(8192, 3))},
        {"several blocks and a tail", big, ReferenceCrc(big)},
    };
    // The cases share the file "f", so truncation matters: without it the empty case would still
    // find the nine bytes of the case before.
    for (const Case& c : cases)
        EXPECT_EQ(update::CrcText(update::FileCrc32(writeFile(dir, "f", c.bytes))), c.expected) << c.name;
    // A file that cannot be read must give another text than an empty one, which has 00000000.
    EXPECT_EQ(update::CrcText(update::FileCrc32(dir.filePath("missing"))), "FFFFFFFF");
    // Leading zeros are kept, so the text stays eight digits long.
    EXPECT_EQ(update::CrcText(0x00ABCDEFu), "00ABCDEF");
}

// Each test gets new keys. Members are initialised in the order of declaration, so key must stay
// above publisher, which is derived from it.
class Signature : public ::testing::Test {
protected:
    signer::Key key = signer::GenerateKey();
    signer::Key otherKey = signer::GenerateKey();
    QString publisher = PublicKey(key);
    QByteArray program = pseudoRandom(5000, 11);
};

TEST_F(Signature, OnlyTheIntactSignedFileIsAuthentic)
{
    const QByteArray good = Signed(key, program);
    // Takes the bytes by value, so good stays intact for the other rows, and changes a single bit.
    auto flipped = [](QByteArray bytes, qsizetype at) {
        bytes[at] = char(bytes[at] ^ 0x01);
        return bytes;
    };
    struct Case {
        const char* name;
        QByteArray file;
        bool authentic;
    };
    // The trailer follows the program, so offsets into it count from the end: size - 1 hits the
    // magic, size - 40 the signature before it, while 10 lies in the 5000 program bytes. A trailer
    // alone fails because it was signed over those bytes; the signed empty program passes because
    // its signature covers no bytes.
    const Case cases[] = {
        {"signed", good, true},
        {"signed empty program", Signed(key, QByteArray()), true},
        {"unsigned", program, false},
        {"empty file", QByteArray(), false},
        {"signed with another key", Signed(otherKey, program), false},
        {"last byte missing", good.chopped(1), false},
        {"trailer missing", good.chopped(update::TrailerSize), false},
        {"program cut short", good.mid(100), false},
        {"program byte changed", flipped(good, 10), false},
        {"signature byte changed", flipped(good, good.size() - 40), false},
        {"magic changed", flipped(good, good.size() - 1), false},
        {"bytes after the trailer", good + "x", false},
        {"trailer alone", good.right(update::TrailerSize), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(update::IsAuthenticBytes(c.file, publisher), c.authentic) << c.name;
}

TEST_F(Signature, PublisherKeyText)
{
    const QByteArray good = Signed(key, program);
    EXPECT_TRUE(update::IsAuthenticBytes(good, publisher.toUpper()));
    // The key is 64 hex digits in either case. These texts include lengths of 63 and 65, and two
    // of the right length with a character that is no hex digit, which a length check alone would
    // let through.
    for (const QString& bad : {publisher.left(63), publisher + "0", QString(publisher).replace(0, 1, "g"),
                               QString(), QString(" ") + publisher.left(63)})
        EXPECT_FALSE(update::IsAuthenticBytes(good, bad)) << bad.toStdString();
    // With a valid key, a file that does not exist still counts as not authentic.
    EXPECT_FALSE(update::IsAuthenticProgram("/nonexistent/version", publisher));
}

// The all-zero key of an unconfigured build is a point of small order: with
// it a signature R = identity, s = 0 verifies for about every fourth message.
TEST_F(Signature, UnconfiguredZeroKeyAcceptsNothing)
{
    const QString zeroKey(64, QLatin1Char('0'));
    QByteArray trailer(update::SignatureSize, '\0');
    trailer[0] = 1; // R = the neutral point, s = 0
    trailer += update::SignatureMagic.toByteArray();
    const unsigned char zero[32] = {};
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, zero, 32);
    ASSERT_NE(pkey, nullptr);
    int forged = 0;
    for (int i = 0; i < 64; ++i) {
        const QByteArray forgery = "forged program " + QByteArray::number(i);
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        // Ed25519 hashes internally, so no digest is named here, and OpenSSL verifies it in one
        // call over the whole message. That call returns 1 for a valid signature; 0 and negative
        // values are both failures.
        EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey);
        const bool accepted = EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(trailer.constData()),
                                               64, reinterpret_cast<const unsigned char*>(forgery.constData()),
                                               size_t(forgery.size()))
                              == 1;
        EVP_MD_CTX_free(ctx);
        // Adds 0 or 1. The total is recorded without being checked, so the test does not depend on
        // how the library behaves.
        forged += accepted;
        EXPECT_FALSE(update::IsAuthenticBytes(forgery + trailer, zeroKey)) << i;
    }
    EVP_PKEY_free(pkey);
    // The hazard is real with this library; our check refuses the key itself.
    RecordProperty("forgeries_the_library_accepts", forged);
}

TEST(SelfReplaceFiles, CopyKeepsPermissionsAndReplaces)
{
    QTemporaryDir dir;
    const auto mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                      | QFileDevice::ReadGroup | QFileDevice::ExeGroup;
    const QString program = writeFile(dir, "KD718.exe", "old program", mode);
    // The target exists with other content and narrower permissions, so both must be replaced for
    // the test to pass.
    const QString saved = writeFile(dir, "KD718_V3.exe", "an older copy");
    ASSERT_TRUE(update::CopyProgramFile(program, saved));
    EXPECT_EQ(readFile(saved), "old program");
    // Qt also reports the current user's rights in the 0x0700 bits. The mask drops them and leaves
    // owner, group and others: 0x7750 becomes 0x7050, the value of mode.
    EXPECT_EQ(QFile::permissions(saved) & 0x7077, mode);
}

class ReplaceProgram : public ::testing::Test {
protected:
    // dir must stay above download and program, whose initialisers ask it for their paths.
    QTemporaryDir dir;
    signer::Key key = signer::GenerateKey();
    QString download = dir.filePath("version");
    QString program = dir.filePath("KD718.exe");
    // Without the owner's write bit, so that a test can see the replacement add it.
    QFileDevice::Permissions oldMode = QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                       | QFileDevice::ExeGroup;
    // Gives rights to others where oldMode gives them to the group, so the resulting mode shows
    // which of the two was applied.
    QFileDevice::Permissions fallback = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                        | QFileDevice::ReadOther | QFileDevice::ExeOther;
    QFileDevice::Permissions mode(const QString& path) const { return QFile::permissions(path) & 0x7077; }
};

TEST_F(ReplaceProgram, SignedDownloadTakesThePlaceAndThePermissions)
{
    const QByteArray fresh = Signed(key, "new program");
    writeFile(dir, "version", fresh);
    writeFile(dir, "KD718.exe", "old program", oldMode);
    EXPECT_EQ(update::ReplaceProgramFile(download, program, PublicKey(key), fallback), update::ReplaceResult::Replaced);
    // The trailer stays on the installed program: the file equals the whole signed download.
    EXPECT_EQ(readFile(program), fresh);
    // 0x5050 of the old program becomes 0x7050; the fallback would have given 0x7005.
    EXPECT_EQ(mode(program), oldMode | QFileDevice::WriteOwner);
    EXPECT_FALSE(QFile::exists(download));
}

TEST_F(ReplaceProgram, WithoutAnOldProgramTheFallbackPermissionsApply)
{
    writeFile(dir, "version", Signed(key, "new program"));
    EXPECT_EQ(update::ReplaceProgramFile(download, program, PublicKey(key), fallback), update::ReplaceResult::Replaced);
    EXPECT_EQ(mode(program), fallback);
}

TEST_F(ReplaceProgram, NothingUnsignedIsPutInPlace)
{
    const signer::Key other = signer::GenerateKey();
    struct Case {
        const char* name;
        // Without a value, no download file is written for the case.
        std::optional<QByteArray> download;
    };
    const Case cases[] = {
        {"unsigned", QByteArray("new program")},
        {"another key", Signed(other, "new program")},
        {"truncated", Signed(key, "new program").chopped(1)},
        {"no download at all", std::nullopt},
    };
    for (const Case& c : cases) {
        writeFile(dir, "KD718.exe", "old program", oldMode);
        // Clears what a failed earlier case may have left, so that the case without a download
        // really starts without one.
        QFile::remove(download);
        if (c.download)
            writeFile(dir, "version", *c.download);
        EXPECT_EQ(update::ReplaceProgramFile(download, program, PublicKey(key), fallback),
                  update::ReplaceResult::NotAuthentic)
            << c.name;
        EXPECT_EQ(readFile(program), "old program") << c.name;
        // A replacement would have added the write bit, so an unchanged mode is further evidence
        // that the old file was left alone.
        EXPECT_EQ(mode(program), oldMode) << c.name;
        // A refused download is deleted, not kept for another try.
        EXPECT_FALSE(QFile::exists(download)) << c.name;
    }
}

} // namespace
