// The schedule file: lines, dropped lines, reading and saving.
#include "schedule/ScheduleFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace {

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

TEST(ScheduleFile, SplitsAtCrLfAndCrLf)
{
    const struct {
        QByteArray bytes;
        QStringList lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"a\n\rb", {"a", "", "b"}},       // LF then CR: two line ends
        {"a\r\r\nb\n\n", {"a", "", "b", ""}},
        {"\r\n", {""}},
        {" \r\n#x", {" ", "#x"}},
        {QByteArray("a\0b\r\n", 5), {QString::fromLatin1("a\0b", 3)}},
        {"\xE9t\xE9", {QString::fromLatin1("\xE9t\xE9")}}, // one character per byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.toStdString());
        EXPECT_EQ(schedule::SplitLines(c.bytes), c.lines);
    }
}

TEST(ScheduleFile, DropsOnlyEmptyAndCommentLines)
{
    const schedule::KeptLines kept = schedule::DropEmptyAndComments(
        {"", "#comment", " ", " #not a comment", "line", "#", "", "##", "\t"});
    EXPECT_EQ(kept.lines, QStringList({" ", " #not a comment", "line", "\t"}));
    EXPECT_EQ(kept.dropped, 5);
    EXPECT_EQ(schedule::DropEmptyAndComments({}).dropped, 0);
}

TEST(ScheduleFile, SavesEveryLineWithCrLf)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("KD718.shd");
    QString error;
    ASSERT_TRUE(schedule::SaveScheduleFile(path, {"05/03/24 3 09:07:45 CH2 ON", "x"}, error));
    EXPECT_EQ(ReadAll(path), QByteArray("05/03/24 3 09:07:45 CH2 ON\r\nx\r\n"));
    // An empty table is an empty file, replacing what was there.
    ASSERT_TRUE(schedule::SaveScheduleFile(path, {}, error));
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_EQ(ReadAll(path), QByteArray());
    // No temporary files are left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"KD718.shd"}));
}

TEST(ScheduleFile, FailuresNameTheFileAndReason)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath("no such folder/KD718.shd");
    QString error;
    EXPECT_FALSE(schedule::SaveScheduleFile(missing, {"x"}, error));
    EXPECT_TRUE(error.contains(missing)) << error.toStdString();
    EXPECT_FALSE(QFile::exists(missing));

    error.clear();
    EXPECT_FALSE(schedule::ReadScheduleFile(missing, error));
    EXPECT_TRUE(error.contains(missing)) << error.toStdString();
    EXPECT_GT(error.indexOf(u'\n'), 0); // a reason follows the name

    // A folder is neither read nor replaced.
    error.clear();
    EXPECT_FALSE(schedule::ReadScheduleFile(dir.path(), error));
    EXPECT_TRUE(error.contains(QDir::toNativeSeparators(dir.path())));
    error.clear();
    EXPECT_FALSE(schedule::SaveScheduleFile(dir.path(), {"x"}, error));
    EXPECT_TRUE(QFileInfo(dir.path()).isDir());
    EXPECT_FALSE(error.isEmpty());

    const QString present = dir.filePath("a.shd");
    WriteAll(present, "a\rb");
    error.clear();
    EXPECT_EQ(schedule::ReadScheduleFile(present, error), QByteArray("a\rb"));
    EXPECT_TRUE(error.isEmpty());
}

// Limits the size of files this process may write, as a full disk would.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }

private:
    rlimit saved_{};
};

TEST(ScheduleFile, SaveFailingPartWayKeepsTheOldFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("KD718.shd");
    const QByteArray old = "01/01/24 1 00:00:00 CH1 ON\r\n";
    WriteAll(path, old);
    QStringList many;
    for (int i = 0; i < 120; ++i)
        many << QStringLiteral("05/03/24 3 09:07:45 CH2 OFF");
    QString error;
    {
        FileSizeLimit limit(1000); // the new content is 3480 bytes
        EXPECT_FALSE(schedule::SaveScheduleFile(path, many, error));
    }
    EXPECT_TRUE(error.contains(QDir::toNativeSeparators(path))) << error.toStdString();
    EXPECT_EQ(ReadAll(path), old);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"KD718.shd"}));
}

} // namespace
