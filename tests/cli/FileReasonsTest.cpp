// SPDX-License-Identifier: GPL-3.0-or-later
// The command line's English for file problems: every reason the loads give,
// worded without a Russian letter, naming the file and what matters.
#include "cli/FileReasons.h"
#include "support/CliProcess.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace {

// Puts the bytes into the temporary folder and returns what the firmware test then uses as the
// path to load. The file goes away with the folder when the test's QTemporaryDir is destroyed.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    return testing_support::WriteFileIn(dir.path(), name, bytes);
}

// Looks at each UTF-16 unit for the range U+0400 to U+04FF, so П (U+041F) counts. Letters of the
// Cyrillic blocks outside this range are not noticed.
bool hasCyrillic(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x0400 && c.unicode() <= 0x04FF)
            return true;
    return false;
}

// The text is worked out while the table is being built, so check() only compares finished strings
// and the loads themselves run outside its trace.
struct Case {
    const char* name;
    QString text;
    std::vector<QString> parts; // each in the text; none: the text is empty
};

// The expectations are non-fatal: a case that fails is reported under its name and the remaining
// ones still run.
void check(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(hasCyrillic(c.text)) << c.text.toStdString();
        // This works in both directions: a success must give no text at all, and a problem
        // expected to be named must not come out empty.
        EXPECT_EQ(c.text.isEmpty(), c.parts.empty()) << c.text.toStdString();
        // The match is case-sensitive and ignores the order of the parts.
        for (const QString& part : c.parts)
            EXPECT_TRUE(c.text.contains(part)) << c.text.toStdString() << " lacks " << part.toStdString();
    }
}

TEST(FileReasons, ScheduleLoads)
{
    QTemporaryDir dir;
    const QString missing = QDir(dir.path()).filePath(QStringLiteral("missing.shd"));
    const QString fifo = QDir(dir.path()).filePath(QStringLiteral("fifo.shd"));
    // A blocking open of a FIFO for reading waits for a writer, and there is none here, so a load
    // that opened it that way would hang the test instead of failing it.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QByteArray line = "05/03/24 3 09:07:45 CH2 ON\r\n";
    QByteArray many;
    for (int i = 0; i < 121; ++i)
        many += line;
    using schedule::ScheduleLoad;
    // The bad line is number 4 because "#", the good line and an empty line come before it; its
    // hour is 9 where the good line has 09. The size case is one byte over the limit, and the
    // UTF-16 cases are "05/" behind a byte order mark.
    check({
        {"good", cli::English(ScheduleLoad::FromBytes(line, "-")), {}},
        {"missing", cli::English(ScheduleLoad::FromFile(missing)), {"cannot open", missing, "no such file"}},
        {"a folder", cli::English(ScheduleLoad::FromFile(dir.path())), {"cannot read", dir.path(), "folder"}},
        {"a FIFO", cli::English(ScheduleLoad::FromFile(fifo)), {fifo, "FIFO"}},
        {"a device", cli::English(ScheduleLoad::FromFile("/dev/null")), {"/dev/null", "device"}},
        {"too large",
         cli::English(ScheduleLoad::FromBytes(QByteArray(schedule::MaxScheduleFileSize + 1, '#'), "-")),
         {"- has more than 1048576 bytes"}},
        {"UTF-16 LE",
         cli::English(ScheduleLoad::FromBytes(QByteArray::fromHex("fffe300035002f00"), "a.shd")),
         {"a.shd is UTF-16 LE text"}},
        {"UTF-16 BE",
         cli::English(ScheduleLoad::FromBytes(QByteArray::fromHex("feff00300035002f"), "a.shd")),
         {"UTF-16 BE"}},
        {"121 lines",
         cli::English(ScheduleLoad::FromBytes(many, "a.shd")),
         {"a.shd has 121 schedule lines; the device holds 120"}},
        // Named by its line in the file, not its place among the lines left.
        {"a bad line",
         cli::English(ScheduleLoad::FromBytes("#\r\n" + line + "\r\n05/03/24 3 9:07:45 CH2 ON", "a.shd")),
         {"a.shd, line 4: not a schedule line: 05/03/24 3 9:07:45 CH2 ON"}},
    });
}

TEST(FileReasons, ScheduleSaves)
{
    using schedule::SaveProblem;
    // Fills in the save result by hand, so no disk has to be full or write-protected. The paths
    // are set even for None, whose text must still be empty.
    const auto save = [](SaveProblem problem, const QString& detail = {}) {
        schedule::ScheduleSave s;
        s.problem = problem;
        s.path = QStringLiteral("/x/out.shd");
        s.folder = QStringLiteral("/x");
        s.detail = detail;
        return cli::English(s);
    };
    check({
        {"saved", save(SaveProblem::None), {}},
        {"a folder", save(SaveProblem::Folder), {"saving the schedule to /x/out.shd", "folder"}},
        {"no folder", save(SaveProblem::NoFolder), {"the folder /x does not exist"}},
        {"write-protected", save(SaveProblem::WriteProtected), {"write-protected"}},
        {"folder takes no file", save(SaveProblem::FolderTakesNoFile), {"/x", "no write permission"}},
        {"open failed", save(SaveProblem::OpenFailed, "Disk quota exceeded"), {"Disk quota exceeded"}},
        {"write failed", save(SaveProblem::WriteFailed, "No space left on device"), {"No space left on device"}},
    });
}

TEST(FileReasons, FirmwareFiles)
{
    QTemporaryDir dir;
    QByteArray binary(40000, '\0');
    // The step 31 is odd, so any 256 bytes in a row hold every value once: 7, 38, 69 and so on,
    // with a zero at index 231. The good images are therefore clearly not text.
    for (int i = 0; i < binary.size(); ++i)
        binary[i] = char((i * 31 + 7) & 0xFF);
    const QString hexText = ":10000000C05A0C945D000C945D000C945D0000C5\r\n";
    // No bytes means the file is never written, which gives the missing case; an empty array still
    // writes a file, of length zero.
    const auto load = [&](const QString& name, const std::optional<QByteArray>& bytes) {
        const QString path = bytes ? writeFile(dir, name, *bytes) : QDir(dir.path()).filePath(name);
        std::vector<uint8_t> buffer(device::FlashAreaSize);
        return cli::English(firmware::LoadFirmwareFile(path, 28668, buffer.data(), int(buffer.size())));
    };
    // The long text is 700 records of 43 bytes, 30100 in all and over the 28672 of the area, so
    // both reasons must appear. The Cyrillic file content must not leak into the message, since
    // check() would find it.
    check({
        {"an image", load("fw.cbin", binary.left(1000)), {}},
        {"the whole area", load("fw.cbin", binary.left(device::FlashAreaSize)), {}},
        {"missing",
         load("missing.cbin", std::nullopt),
         {"reading the firmware file", "missing.cbin", "no such file or directory"}},
        {"empty", load("empty.cbin", QByteArray()), {"empty.cbin: the file is empty"}},
        {"Intel HEX", load("fw.hex", hexText.toLatin1()), {"fw.hex: it is Intel HEX text"}},
        {"S-records",
         load("fw.s19", "S11F00007C0802A6900100049421FFF07C6C1B787C8C23783C6000003863000026\n"),
         {"Motorola S-record"}},
        {"other text", load("notes.txt", "Прошивка\n"), {"it is a text file"}},
        {"one byte more than the area",
         load("big.cbin", binary.left(device::FlashAreaSize + 1)),
         {"big.cbin: its 28673 bytes do not fit the device's 28672-byte flash area"}},
        {"long text",
         load("long.hex", hexText.repeated(700).toLatin1()),
         {"Intel HEX", "; its 30100 bytes do not fit"}},
    });
}

TEST(FileReasons, SystemErrorsInEnglish)
{
    // The error numbers are passed in directly, so no real failure is needed. The socket and
    // not-regular cases carry 0, so their wording has to come from the kind of failure alone.
    check({
        {"none", cli::English(os::FileFailure::None, 0), {}},
        {"no such file", cli::English(os::FileFailure::OpenFailed, ENOENT), {"no such file or directory"}},
        {"no access", cli::English(os::FileFailure::OpenFailed, EACCES), {"permission denied"}},
        {"read error", cli::English(os::FileFailure::ReadFailed, EIO), {"input/output error"}},
        {"socket", cli::English(os::FileFailure::Socket, 0), {"socket"}},
        {"other", cli::English(os::FileFailure::NotRegular, 0), {"not a regular file"}},
    });
}

} // namespace
