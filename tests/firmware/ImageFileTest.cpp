// SPDX-License-Identifier: GPL-3.0-or-later
// Loading a firmware image file: what lands in the buffer and what the load
// finds wrong with a file.
#include "firmware/ImageFile.h"
#include "support/CliProcess.h"
#include "support/CoreSupport.h"
#include "firmware/ImageFixtures.h"
#include <QTemporaryDir>

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <vector>

using firmware::ImageStatus;
using firmware::ImageText;

using namespace image_fixtures;

namespace {

// holdsImage compares this many bytes whatever the image's length, so no buffer handed to it may
// be shorter.
constexpr int BufferSize = device::FlashAreaSize;
// Four bytes less than the area: 28668 of 28672. The last word of the last page, at 223 * 128 +
// 124 = 28668, is therefore never taken from a file.
constexpr int Limit = firmware::ImageMaxLength;

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    return testing_support::WriteFileIn(dir.path(), name, bytes);
}

// A file of `size` bytes that takes no room on the disk (a hole but its start).
QString sparseFile(const QTemporaryDir& dir, const QString& name, qint64 size, const QByteArray& start)
{
    const QString path = writeFile(dir, name, start);
    // Growing keeps the bytes already written and makes the rest read as zeros, so `start` alone
    // decides what the file looks like at its beginning.
    EXPECT_TRUE(QFile::resize(path, size));
    return path;
}

// Both lines open with an S and a digit, which is what sets them apart from a word such as
// "Schedule" in DetectsTextByItsBytes.
const QByteArray SRecords = "S00F000068656C6C6F202020202000003C\n"
                            "S11F00007C0802A6900100049421FFF07C6C1B787C8C23783C6000003863000026\n";

// Bytes this process has read through system calls so far.
qint64 bytesReadByThisProcess()
{
    // Linux counts here what read calls returned, whether it came from the disk or the page cache,
    // so a cached file does not hide a read.
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    // The prefix is six characters long: "rchar: 1948" gives 1948 once the blank is trimmed.
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

// A file up to the whole area is an image: what lies behind the limit is left
// out silently (the area's last four bytes go out as 0xFF). Only a file that
// cannot fit the area is too long.
TEST(LoadFirmwareFile, LoadsAtMostTheLimitAndOnlyAFileLongerThanTheAreaIsTooLong)
{
    QTemporaryDir dir;
    // Longer than the 28672-byte area, so every row can be cut from it. Its first byte is 7, a
    // control byte, which keeps even the one-byte row from passing for text.
    const QByteArray longest = pattern(40000);
    // The tail equals what the load puts there anyway. Its rows show that the size decides, not
    // the content: 28672 bytes fit, and one more 0xFF is too long.
    const QByteArray fullAreaErasedTail = longest.left(Limit) + QByteArray(4, '\xFF');
    struct Row {
        const char* name;
        QByteArray bytes;
        int32_t loaded;
        bool tooLong;
    };
    const Row rows[] = {
        {"one byte", longest.left(1), 1, false},
        {"one page", longest.left(128), 128, false},
        {"exactly the limit", longest.left(Limit), Limit, false},
        {"one byte more", longest.left(Limit + 1), Limit, false},
        {"the whole area", longest.left(device::FlashAreaSize), Limit, false},
        {"the whole area, last four bytes FF", fullAreaErasedTail, Limit, false},
        {"one byte more than the area", longest.left(device::FlashAreaSize + 1), Limit, true},
        {"the whole area and one FF byte more", fullAreaErasedTail + '\xFF', Limit, true},
        {"40000 bytes", longest, Limit, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = writeFile(dir, QStringLiteral("f.cbin"), row.bytes);
        // Starts as zeros, so the 0xFF expected behind the image can only come from the load.
        std::vector<uint8_t> buffer(BufferSize, 0x00);
        const firmware::ImageLoad load = firmware::LoadFirmwareFile(path, Limit, buffer.data(), BufferSize);
        EXPECT_EQ(load.status, ImageStatus::Loaded);
        EXPECT_EQ(load.length, row.loaded);
        EXPECT_EQ(load.tooLong, row.tooLong);
        // The size is the file's own, not the part loaded: the last row reports 40000 here and
        // 28668 as its length.
        EXPECT_EQ(load.fileSize, row.bytes.size());
        EXPECT_EQ(load.text, ImageText::None);
        // No row is text, so the length is the only thing left that can make a load suspect.
        EXPECT_EQ(load.Suspect(), row.tooLong);
        EXPECT_TRUE(holdsImage(buffer.data(), row.bytes.left(row.loaded)));
    }
}

TEST(LoadFirmwareFile, WhatTheLoadFindsInAFile)
{
    QTemporaryDir dir;
    const QString fifo = QDir(dir.path()).filePath(QStringLiteral("fifo.cbin"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A writer that has put bytes into the FIFO: a load that opened and read
    // it would get them instead of waiting for ever.
    const int writer = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK);
    // On Linux, O_RDWR opens a FIFO that has no reader, where a non-blocking write-only open fails
    // with ENXIO. Keeping the descriptor open until after the loop also keeps the three bytes in
    // the FIFO.
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "\x01\x02\x03", 3), 3);

    // Lengths count UTF-8 bytes, not characters: eight Cyrillic letters of two bytes and four
    // ASCII bytes make 20.
    const QByteArray Notes = "Прошивка v2\n";
    constexpr auto None = os::FileFailure::None;
    struct Row {
        const char* name;
        QString path;
        ImageStatus status;
        int32_t length;
        ImageText text;
        os::FileFailure failure;
        // An errno value, set only where opening failed. A folder, a FIFO and a device are turned
        // down by their kind and leave it 0.
        int systemError;
    };
    // The files are all written while this table is built, so each needs a name of its own. An
    // empty file has length 0, an unreadable one -1.
    const Row rows[] = {
        {"binary", writeFile(dir, "fw.cbin", pattern(10)), ImageStatus::Loaded, 10, ImageText::None, None, 0},
        {"empty", writeFile(dir, "empty.cbin", QByteArray()), ImageStatus::Empty, 0, ImageText::None, None, 0},
        {"Intel HEX", writeFile(dir, "fw.hex", IntelHex), ImageStatus::Loaded, int32_t(IntelHex.size()),
         ImageText::IntelHex, None, 0},
        {"S-records", writeFile(dir, "fw.s19", SRecords), ImageStatus::Loaded, int32_t(SRecords.size()),
         ImageText::SRecord, None, 0},
        {"other text", writeFile(dir, "notes.txt", Notes), ImageStatus::Loaded, int32_t(Notes.size()), ImageText::Other,
         None, 0},
        {"missing", QDir(dir.path()).filePath("missing.cbin"), ImageStatus::Unreadable, -1, ImageText::None,
         os::FileFailure::OpenFailed, ENOENT},
        {"empty name", QString(), ImageStatus::Unreadable, -1, ImageText::None, os::FileFailure::OpenFailed, ENOENT},
        {"a folder", dir.path(), ImageStatus::Unreadable, -1, ImageText::None, os::FileFailure::Folder, 0},
        {"a FIFO", fifo, ImageStatus::Unreadable, -1, ImageText::None, os::FileFailure::Fifo, 0},
        {"a device", QStringLiteral("/dev/zero"), ImageStatus::Unreadable, -1, ImageText::None, os::FileFailure::Device,
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> buffer(BufferSize, 0x12); // an earlier image
        const firmware::ImageLoad load = firmware::LoadFirmwareFile(row.path, Limit, buffer.data(), BufferSize);
        EXPECT_EQ(load.status, row.status);
        EXPECT_EQ(load.length, row.length);
        EXPECT_EQ(load.text, row.text);
        // None of these files exceeds the area, so here only text makes a load suspect.
        EXPECT_EQ(load.Suspect(), row.text != ImageText::None);
        // The empty file is where this differs from Programmable(): it counts as usable
        // unattended, yet there is nothing in it to program.
        EXPECT_EQ(load.UsableUnattended(), row.status != ImageStatus::Unreadable && row.text == ImageText::None);
        EXPECT_EQ(load.file, row.path);
        EXPECT_EQ(load.failure, row.failure);
        EXPECT_EQ(load.systemError, row.systemError);
        EXPECT_EQ(load.Programmable(), row.status == ImageStatus::Loaded && row.text == ImageText::None);
        // Empty and unreadable files must both leave 0xFF in the whole buffer; otherwise the 0x12
        // bytes could still be programmed as if they came from this file.
        if (row.status != ImageStatus::Loaded) {
            EXPECT_TRUE(holdsImage(buffer.data(), QByteArray())) << "an earlier image is gone";
        }
    }
    ::close(writer);
}

TEST(LoadFirmwareFile, AHugeFileIsFoundTooLongWithoutBeingRead)
{
    QTemporaryDir dir;
    constexpr qint64 Huge = 100 * 1024 * 1024;
    const QString path = sparseFile(dir, QStringLiteral("huge.cbin"), Huge, pattern(100));
    std::vector<uint8_t> buffer(BufferSize);
    // Taken after the file is written, so that the difference covers the load and little else.
    const qint64 before = bytesReadByThisProcess();
    const firmware::ImageLoad load = firmware::LoadFirmwareFile(path, Limit, buffer.data(), BufferSize);
    const qint64 read = bytesReadByThisProcess() - before;
    EXPECT_EQ(load.status, ImageStatus::Loaded);
    EXPECT_TRUE(load.tooLong);
    EXPECT_EQ(load.fileSize, Huge);
    EXPECT_EQ(load.length, Limit);
    // The counter belongs to the whole process and includes reading /proc/self/io itself. The
    // bound of 1 MiB leaves room for that above the 28672-byte area, yet is about a hundredth of
    // the file.
    EXPECT_LT(read, 1024 * 1024) << "the file was read far beyond the flash area";
}

TEST(LoadFirmwareFile, DetectsTextByItsBytes)
{
    struct Row {
        const char* name;
        QByteArray bytes;
        ImageText text;
    };
    // The rows come in near pairs: ":10000000C0" has enough digits for a record's start, ":1000"
    // has not. The row with a zero byte gives its length, 15, because a plain literal would end at
    // that zero. The Windows-1251 bytes are no text since 0xCF opens a two-byte UTF-8 sequence
    // that 0xF0 cannot continue.
    const Row rows[] = {
        {"Intel HEX", IntelHex, ImageText::IntelHex},
        {"Intel HEX, lower case, after blank lines", "\r\n  :020000040000fa\n", ImageText::IntelHex},
        {"Intel HEX cut inside its first record", ":10000000C0", ImageText::IntelHex},
        {"a colon and too few digits", ":1000\n", ImageText::Other},
        {"S-records", SRecords, ImageText::SRecord},
        {"S without a record type", "Schedule\n", ImageText::Other},
        {"plain ASCII", "hello world\n", ImageText::Other},
        {"UTF-8 Cyrillic", "Программа\r\n", ImageText::Other},
        {"one zero byte in text", QByteArray(":10000000C05A\0\n", 15), ImageText::None},
        {"a control byte", "abc\x1b[0m", ImageText::None},
        {"erased flash, all FF", QByteArray(256, '\xFF'), ImageText::None},
        {"Windows-1251 Cyrillic (no UTF-8)", "\xCF\xF0\xEE\xE3\xF0\xE0\xEC\xEC\xE0", ImageText::None},
        {"AVR vectors", QByteArray::fromHex("0c945d000c945d00"), ImageText::None},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The length is passed along with the pointer, so the bytes behind a zero are looked at
        // too.
        EXPECT_EQ(firmware::DetectText(reinterpret_cast<const uint8_t*>(row.bytes.constData()), int(row.bytes.size())),
                  row.text);
    }
}

} // namespace
