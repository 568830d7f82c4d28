// SPDX-License-Identifier: GPL-3.0-or-later
// The schedule file: lines, dropped lines, reading, turning it into the
// device's table, and saving.
#include "schedule/ScheduleFile.h"
#include "schedule/ScheduleFileLoad.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <sys/resource.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray ReadAll(const QString& path)
{
    // EXPECT and not ASSERT, since ASSERT needs a function returning void. After a failed open the
    // test is marked as failed and goes on with no bytes.
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // Opening with WriteOnly alone truncates, so a test may write the same path again for each of
    // its rows. A failed ASSERT leaves only this helper, and the caller goes on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

TEST(ScheduleFile, SplitsAtCrLfAndCrLf)
{
    // A line end closes a line and does not separate two: "a" and "a" with CR LF both give one
    // line, and a lone CR LF gives one empty line. In "a\r\r\nb\n\n" the first CR ends "a" and the
    // CR LF after it ends an empty line. The case with a zero byte passes its length, as the
    // literal would otherwise stop at that byte.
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
        {"a\n\rb", {"a", "", "b"}}, // LF then CR: two line ends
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
    // A # counts only as the first character, and a line of blanks or a tab is not empty. Such
    // lines stay, to be reported later as bad instead of vanishing. Dropped are two empty lines,
    // "#comment", "#" and "##", which makes 5.
    const schedule::KeptLines kept
        = schedule::DropEmptyAndComments({"", "#comment", " ", " #not a comment", "line", "#", "", "##", "\t"});
    EXPECT_EQ(kept.lines, QStringList({" ", " #not a comment", "line", "\t"}));
    EXPECT_EQ(kept.dropped, 5);
    EXPECT_EQ(schedule::DropEmptyAndComments({}).dropped, 0);
}

QByteArray Lines(int count, const QByteArray& line)
{
    // Each line gets its own line end, so a caller can append another line directly, as the row
    // with 122 lines does with its last #.
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes += line + "\r\n";
    return bytes;
}

TEST(ScheduleLoad, LinesTableAndTheFirstProblem)
{
    using schedule::LoadProblem;
    using Check = schedule::ScheduleLine::Check;
    const QByteArray on = "05/03/24 3 09:07:45 CH2 ON";
    const QByteArray off = "31/12/99 7 23:59:59 CH- OFF";
    // The single digit stands at position 11, so the colon comes at 12 where the second digit is
    // due. That is the failedAt expected below.
    const QByteArray bad = "05/03/24 3 9:07:45 CH2 ON"; // one-digit hours
    struct Row {
        const char* name;
        QByteArray bytes;
        LoadProblem problem;
        int dropped;
        // Left empty for the rows with 120 and more lines, which skips the comparison line by
        // line; the checks on all lines further down still run.
        std::vector<int> fileLines; // of the lines left
        std::vector<Check> checks;  // of the lines left, when listed
        int badPlace = 0;           // BadLine: among the lines left, from 1
        int badFileLine = 0;        // BadLine: in the file
        int failedAt = -1;          // BadLine: first position that did not fit
    };
    const Row rows[] = {
        {"empty", "", LoadProblem::None, 0, {}, {}},
        {"only comments and empty lines", "#a\r\n\r\n#b", LoadProblem::None, 3, {}, {}},
        {"lines among comments",
         "# c\r\n" + on + "\n\n" + off + "\r",
         LoadProblem::None,
         2,
         {2, 4},
         {Check::Good, Check::Good}},
        {"a bad line after a comment",
         "#c\n" + on + "\n" + bad + "\n" + off,
         LoadProblem::BadLine,
         1,
         {2, 3, 4},
         {Check::Good, Check::Bad, Check::Good},
         2,
         3,
         12},
        {"two bad lines: the first counts",
         on + "\r\nx\r\n\r\n" + bad,
         LoadProblem::BadLine,
         1,
         {1, 2, 4},
         {Check::Good, Check::Bad, Check::Bad},
         2,
         2,
         0},
        {"120 lines", Lines(120, on), LoadProblem::None, 0, {}, {}},
        {"121 lines", Lines(121, on), LoadProblem::TooManyLines, 0, {}, {}},
        {"122 lines, two of them comments", "#\r\n" + Lines(120, on) + "#", LoadProblem::None, 2, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("in.shd");
        WriteAll(path, row.bytes);
        // Each row goes through both ways in, from a file and from bytes, and the loop below asks
        // the same of both, so neither can drift from the other.
        const schedule::ScheduleLoad fromFile = schedule::ScheduleLoad::FromFile(path);
        const schedule::ScheduleLoad fromBytes = schedule::ScheduleLoad::FromBytes(row.bytes, "-");
        EXPECT_EQ(fromFile.source(), path);
        EXPECT_EQ(fromBytes.source(), "-");
        for (const schedule::ScheduleLoad* load : {&fromFile, &fromBytes}) {
            EXPECT_EQ(load->problem(), row.problem);
            // A bad line or too many lines is a problem of the content. FileProblem stays false
            // for these, and the lines remain available.
            EXPECT_FALSE(load->FileProblem());
            EXPECT_EQ(load->dropped(), row.dropped);
            EXPECT_EQ(load->size(), row.bytes.size());
            const auto& lines = load->lines();
            // The texts are expected for refused loads too, so that a caller can still show the
            // lines around the bad one.
            EXPECT_EQ(load->Texts(), schedule::DropEmptyAndComments(schedule::SplitLines(row.bytes)).lines);
            if (!row.fileLines.empty()) {
                // ASSERT, because the loop indexes the expected vectors by the same k and must not
                // run past their end.
                ASSERT_EQ(lines.size(), row.fileLines.size());
                for (size_t k = 0; k < lines.size(); ++k) {
                    EXPECT_EQ(lines[k].fileLine, row.fileLines[k]) << k;
                    EXPECT_EQ(lines[k].check, row.checks[k]) << k;
                }
            }
            for (const schedule::ScheduleLine& line : lines) {
                // With too many lines none is checked at all, not even the first 120. Otherwise
                // every line has its own result: a bad line does not stop the check of those
                // behind it.
                EXPECT_EQ(line.check,
                          row.problem == LoadProblem::TooManyLines                                  ? Check::NotChecked
                              : line.text.startsWith(u'x') || line.text == QString::fromLatin1(bad) ? Check::Bad
                                                                                                    : Check::Good);
            }
            if (row.problem == LoadProblem::BadLine) {
                EXPECT_EQ(load->badLinePlace(), row.badPlace);
                EXPECT_EQ(load->badLine().fileLine, row.badFileLine);
                EXPECT_EQ(load->badLine().failedAt, row.failedAt);
            }
            // The table: entry k from line k, the rest empty; nothing of a
            // file that is refused.
            const auto& table = load->table();
            // A load is all or nothing. In the row with one bad line between two good ones, both
            // good lines have entries of their own, yet all 120 table entries must be empty.
            const size_t filled = load->ok() ? lines.size() : 0;
            for (size_t k = 0; k < size_t(device::ScheduleEntryCount); ++k) {
                const schedule::ScheduleEntry want = k < filled
                    ? lines[k].entry
                    : schedule::ScheduleEntry {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
                EXPECT_TRUE(std::equal(want.begin(), want.end(), table.begin() + k * device::ScheduleEntrySize))
                    << "entry " << k;
            }
            if (load->ok()) {
                // Going back from table to text must give the same lines. This holds since the
                // accepted rows have no text behind ON or OFF, which the 8 bytes of an entry could
                // not keep.
                EXPECT_EQ(schedule::FormatScheduleTable(table.data()), load->Texts());
            }
        }
    }
}

TEST(ScheduleLoad, FieldsAsTheLineHoldsThem)
{
    // Fields are taken from the line as it stands, whether or not it is a valid one. The cut-off
    // state "OF" comes back as it is, "05/03/2" gives year "2" and nothing for the fields behind
    // it, and a note after ON is not part of the state.
    const struct {
        QString line;
        QStringList fields; // day, month, year, weekday, hours, minutes, seconds, channel, state
    } rows[] = {
        {"05/03/24 3 09:07:45 CH2 ON", {"05", "03", "24", "3", "09", "07", "45", "2", "ON"}},
        {"**/--/99 7 23:59:59 CH- OFF", {"**", "--", "99", "7", "23", "59", "59", "-", "OFF"}},
        {"05/03/24 3 09:07:45 CH2 ON and more", {"05", "03", "24", "3", "09", "07", "45", "2", "ON"}},
        {"05/03/24 3 09:07:45 CH2 OF", {"05", "03", "24", "3", "09", "07", "45", "2", "OF"}},
        {"05/03/2", {"05", "03", "2", "", "", "", "", "", ""}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line.toStdString());
        const schedule::ScheduleLineFields f = schedule::LineFields(row.line);
        EXPECT_EQ(QStringList({f.day, f.month, f.year, f.weekday, f.hours, f.minutes, f.seconds, f.channel, f.state}),
                  row.fields);
    }
}

TEST(ScheduleFile, SavesEveryLineWithCrLf)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("KD718.shd");
    // The "x" shows that saving does not check lines: what it is given is what it writes, with CR
    // LF after the last line too.
    ASSERT_TRUE(schedule::SaveSchedule(path, {"05/03/24 3 09:07:45 CH2 ON", "x"}).ok());
    EXPECT_EQ(ReadAll(path), QByteArray("05/03/24 3 09:07:45 CH2 ON\r\nx\r\n"));
    // An empty table is an empty file, replacing what was there.
    ASSERT_TRUE(schedule::SaveSchedule(path, {}).ok());
    EXPECT_TRUE(QFile::exists(path));
    // The file held two lines before, so leftover bytes would show here if an empty table were
    // taken as nothing to do.
    EXPECT_EQ(ReadAll(path), QByteArray());
    // No temporary files are left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"KD718.shd"}));
}

// Bytes this process has read through system calls so far.
qint64 BytesReadByThisProcess()
{
    // On Linux the rchar line counts the bytes returned by read calls, including those served from
    // the cache, so it shows how much was read even when no disk was touched.
    QFile io(QStringLiteral("/proc/self/io"));
    // Without this file both readings of a caller are -1 and their difference is 0, so a missing
    // count does not fail a test by itself.
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

TEST(ScheduleFile, ReadsTextAsEditorsWriteIt)
{
    QTemporaryDir dir;
    const QByteArray line = "05/03/24 3 09:07:45 CH2 ON\r\n";
    // A byte-order mark is removed only at the very start. Further back it stays and makes a line
    // of its own, which is then a bad line. The mark of UTF-32 LE is ff fe 00 00 and that of
    // UTF-16 LE is ff fe, so the longer one has to be recognised first or the wrong encoding would
    // be named.
    const struct {
        const char* name;
        QByteArray bytes;
        std::optional<QByteArray> text; // nothing: refused
        const char* encoding;           // the encoding named when refused
        schedule::LoadProblem problem;  // of the schedule load
    } cases[] = {
        {"plain", line, line, "", schedule::LoadProblem::None},
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + line, line, "", schedule::LoadProblem::None},
        {"only a byte-order mark", "\xEF\xBB\xBF", QByteArray(), "", schedule::LoadProblem::None},
        {"a mark inside the text stays", line + "\xEF\xBB\xBF", line + "\xEF\xBB\xBF", "",
         schedule::LoadProblem::BadLine},
        // "05/" in UTF-16, with and without a byte-order mark.
        {"UTF-16 LE (Notepad's Unicode)", QByteArray::fromHex("fffe300035002f00"), std::nullopt, "UTF-16 LE",
         schedule::LoadProblem::Utf16LE},
        {"UTF-16 BE", QByteArray::fromHex("feff00300035002f"), std::nullopt, "UTF-16 BE",
         schedule::LoadProblem::Utf16BE},
        {"UTF-16 LE without a mark", QByteArray::fromHex("300035002f00"), std::nullopt, "UTF-16 LE",
         schedule::LoadProblem::Utf16LE},
        {"UTF-16 LE comment without a mark", QByteArray::fromHex("23002000"), std::nullopt, "UTF-16 LE",
         schedule::LoadProblem::Utf16LE},
        // UTF-32, whose mark begins as UTF-16's.
        {"UTF-32 LE", QByteArray::fromHex("fffe00003000000035000000"), std::nullopt, "UTF-32 LE",
         schedule::LoadProblem::Utf32LE},
        {"UTF-32 LE without a mark", QByteArray::fromHex("3000000035000000"), std::nullopt, "UTF-32 LE",
         schedule::LoadProblem::Utf32LE},
        {"UTF-32 BE", QByteArray::fromHex("0000feff0000003000000035"), std::nullopt, "UTF-32 BE",
         schedule::LoadProblem::Utf32BE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath("in.shd");
        WriteAll(path, c.bytes);
        const schedule::ScheduleLoad fromFile = schedule::ScheduleLoad::FromFile(path);
        // The load says the same of the file and of the same bytes from elsewhere.
        const schedule::ScheduleLoad fromBytes = schedule::ScheduleLoad::FromBytes(c.bytes, path);
        for (const schedule::ScheduleLoad* load : {&fromFile, &fromBytes}) {
            EXPECT_EQ(load->problem(), c.problem);
            // The cases without an expected text are the refused ones: a wrong encoding is a
            // problem of the file as a whole, unlike the bad line in the case with a mark inside
            // the text.
            EXPECT_EQ(load->FileProblem(), !c.text);
            EXPECT_EQ(schedule::EncodingName(load->problem()), QString::fromUtf8(c.encoding));
            EXPECT_EQ(load->source(), path);
        }
        if (c.text) {
            // SplitLines alone gives the expected lines here, as no accepted text contains an
            // empty line or a comment that the load would drop.
            EXPECT_EQ(fromFile.Texts(), schedule::SplitLines(*c.text));
        }
    }
}

TEST(ScheduleFile, ReadsOnlyRegularFilesOfBoundedSize)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo.shd");
    // A FIFO has no end and no size, so it has to be recognised by its type before anything is
    // read from it.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A writer that has put a line into the FIFO and keeps it open: a read to
    // the end would wait for ever.
    const int writer = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK);
    // O_RDWR lets Linux open the FIFO with nobody at the other end. Opening it only for writing
    // with O_NONBLOCK would fail while there is no reader.
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "#\r\n", 3), 3);

    const QString huge = dir.filePath("huge.shd");
    WriteAll(huge, "# a schedule file with a hole\r\n");
    // Growing the file this way normally leaves a hole, so 200 MiB of size take hardly any disk
    // space.
    ASSERT_TRUE(QFile::resize(huge, 200 * 1024 * 1024));
    const QString largest = dir.filePath("largest.shd");
    // The content is exactly as long as the limit and is one single comment, so it must load
    // without a problem and proves that the limit itself is still allowed.
    WriteAll(largest, QByteArray(schedule::MaxScheduleFileSize, '#'));

    // A file over the limit has no read failure: it could be read but is refused for its size. A
    // failure names the type only for things that are not regular files.
    const struct {
        const char* name;
        QString path;
        schedule::LoadProblem problem;
        os::FileFailure failure;
    } cases[] = {
        {"a FIFO", fifo, schedule::LoadProblem::Unreadable, os::FileFailure::Fifo},
        {"a device that reads as empty", QStringLiteral("/dev/null"), schedule::LoadProblem::Unreadable,
         os::FileFailure::Device},
        {"a device without end", QStringLiteral("/dev/zero"), schedule::LoadProblem::Unreadable,
         os::FileFailure::Device},
        {"200 MB", huge, schedule::LoadProblem::TooLarge, os::FileFailure::None},
        {"1 MiB", largest, schedule::LoadProblem::None, os::FileFailure::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 before = BytesReadByThisProcess();
        const schedule::ScheduleLoad load = schedule::ScheduleLoad::FromFile(c.path);
        // Twice the limit leaves room for one full read of the largest allowed file and for
        // reading the counter itself, but is far below the 200 MiB of the huge file. It would also
        // catch a read from /dev/zero that stops late.
        EXPECT_LT(BytesReadByThisProcess() - before, 2 * schedule::MaxScheduleFileSize);
        EXPECT_EQ(load.FileProblem(), c.problem != schedule::LoadProblem::None);
        EXPECT_EQ(load.problem(), c.problem);
        EXPECT_EQ(load.readFailure(), c.failure);
        EXPECT_EQ(load.source(), c.path);
        if (c.problem == schedule::LoadProblem::TooLarge) {
            EXPECT_EQ(load.size(), 200 * 1024 * 1024); // the file's whole size, not what was read
        }
    }
    // Bytes from elsewhere have the same limit.
    EXPECT_EQ(schedule::ScheduleLoad::FromBytes(QByteArray(schedule::MaxScheduleFileSize, '#'), "-").problem(),
              schedule::LoadProblem::None);
    const schedule::ScheduleLoad tooLarge
        = schedule::ScheduleLoad::FromBytes(QByteArray(schedule::MaxScheduleFileSize + 1, '#'), "-");
    // One byte more than the case before, so the two together fix the limit to the byte.
    EXPECT_EQ(tooLarge.problem(), schedule::LoadProblem::TooLarge);
    EXPECT_EQ(tooLarge.size(), schedule::MaxScheduleFileSize + 1);
    ::close(writer);
}

TEST(ScheduleFile, FailuresNameTheFileAndReason)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath("no such folder/KD718.shd");
    const schedule::ScheduleSave noFolder = schedule::SaveSchedule(missing, {"x"});
    // The folder itself is missing, not just the file. The result names the folder separately, so
    // a message can point at it, and saving must not create it.
    EXPECT_EQ(noFolder.problem, schedule::SaveProblem::NoFolder);
    EXPECT_EQ(noFolder.path, missing);
    EXPECT_EQ(noFolder.folder, dir.filePath("no such folder"));
    EXPECT_FALSE(QFile::exists(missing));

    const schedule::ScheduleLoad notThere = schedule::ScheduleLoad::FromFile(missing);
    EXPECT_EQ(notThere.problem(), schedule::LoadProblem::Unreadable);
    EXPECT_EQ(notThere.source(), missing);
    // The kind of failure and the system's error number are kept apart: OpenFailed says which step
    // failed, ENOENT says why.
    EXPECT_EQ(notThere.readFailure(), os::FileFailure::OpenFailed);
    EXPECT_EQ(notThere.systemError(), ENOENT); // the system's reason goes with the name

    // A folder is neither read nor replaced.
    const schedule::ScheduleLoad folder = schedule::ScheduleLoad::FromFile(dir.path());
    EXPECT_EQ(folder.readFailure(), os::FileFailure::Folder);
    EXPECT_EQ(folder.source(), dir.path());
    // Refused as a problem of its own, before the write could turn into a general failure; the
    // check below makes sure the folder is still one.
    EXPECT_EQ(schedule::SaveSchedule(dir.path(), {"x"}).problem, schedule::SaveProblem::Folder);
    EXPECT_TRUE(QFileInfo(dir.path()).isDir());

    const QString present = dir.filePath("a.shd");
    WriteAll(present, "a\rb");
    const schedule::ScheduleLoad read = schedule::ScheduleLoad::FromFile(present);
    // Neither "a" nor "b" is a schedule line, but the file was read, so there is no file problem
    // and the lines are there.
    EXPECT_FALSE(read.FileProblem());
    EXPECT_EQ(read.Texts(), QStringList({"a", "b"}));
}

// What a save found, as one line: the problem, the kind of name (for a name
// that is no regular file), the path and the folder.
QString SaveSummary(const schedule::ScheduleSave& save)
{
    // The kind means something for NotRegular only; -1 keeps its value out of the comparison for
    // the other problems.
    const int kind = save.problem == schedule::SaveProblem::NotRegular ? int(save.kind) : -1;
    // Both strings go into one arg call, which fills %3 and %4 together. With separate calls, a
    // path containing "%4" would itself be taken for a place to fill.
    return QStringLiteral("%1 %2 %3 %4").arg(int(save.problem)).arg(kind).arg(save.path, save.folder);
}

// Saves as an ordinary user would, and says what the save found
// (SaveSummary). Root may create files in any folder, so a test running as
// root saves in a child process that has given up root.
QString SaveAsOrdinaryUser(const QString& path, const QStringList& lines)
{
    // Without root's rights the save can run right here, with no child needed.
    if (geteuid() != 0)
        return SaveSummary(schedule::SaveSchedule(path, lines));
    // The child has its own copy of the memory, so its result can only come back as bytes through
    // this pipe.
    int channel[2];
    if (pipe(channel) != 0)
        return QStringLiteral("no pipe");
    const pid_t child = fork();
    if (child == 0) {
        ::close(channel[0]);
        constexpr uid_t Nobody = 65534;
        // The order matters: groups first, then the group id, the user id last, because after
        // setuid the process may no longer change its groups. If any step fails the child stops
        // with 2 and does not save with root's rights.
        if (setgroups(0, nullptr) != 0 || setgid(Nobody) != 0 || setuid(Nobody) != 0)
            _exit(2);
        const QByteArray answer = SaveSummary(schedule::SaveSchedule(path, lines)).toUtf8();
        const bool written = ::write(channel[1], answer.constData(), size_t(answer.size())) == answer.size();
        // _exit and not exit or return: the child must not run the rest of the tests or the
        // clean-up of objects copied from the parent, such as the QTemporaryDir whose destructor
        // removes the folder. The code 3 says the answer was not written in full.
        _exit(written ? 0 : 3);
    }
    ::close(channel[1]);
    QByteArray answer;
    char chunk[512];
    // The read returns 0 only when no write end is open any more, which is why the parent has
    // closed its own before this loop. Reading comes before waitpid so that the child can never
    // wait for room in the pipe while the parent waits for it to end.
    for (ssize_t n; (n = ::read(channel[0], chunk, sizeof chunk)) > 0;)
        answer.append(chunk, n);
    ::close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal or ended with 2 or 3 gives a text that matches no summary, so the
    // caller's comparison fails and shows the status.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return QStringLiteral("the child failed: %1").arg(status);
    return QString::fromUtf8(answer);
}

TEST(ScheduleFile, SaveWhereTheFolderTakesNoNewFileWritesInPlaceOnlyThen)
{
    // Qt creates this folder for its owner alone; it is opened up next because the child runs as
    // another user and has to pass through it.
    QTemporaryDir dir;
    // An ordinary user may look into the folders but not change the locked one.
    QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7755));
    const QString locked = dir.filePath("locked");
    const QString open = dir.filePath("open");
    ASSERT_TRUE(QDir().mkdir(locked) && QDir().mkdir(open));
    // Longer than the new content on purpose: writing in place without cutting the file would
    // leave the end of this text behind "x".
    const QByteArray old = "#old content, longer than the new one\r\n";
    // The content is written first, since a file that is already read-only could not be filled by
    // an ordinary user.
    const auto place = [&](const QString& path, QFileDevice::Permissions permissions) {
        WriteAll(path, old);
        QFile::setPermissions(path, permissions);
        return path;
    };
    // Each hex digit stands for one class, in the order owner, current user, group and others,
    // with 4 for read, 2 for write and 1 for execute. 0x6666 is read and write for everyone; on a
    // folder, 0x5555 allows listing and entering but no new names.
    const QFileDevice::Permissions writable(0x6666), readOnly(0x4444);
    const QString inPlace = place(locked + "/given.shd", writable);
    // The folder around it is open, so the file could be replaced by a new one of the same name.
    // The refusal must therefore come from the file's own permissions.
    const QString protectedFile = place(open + "/protected.shd", readOnly);
    const QString replaced = place(open + "/replaced.shd", writable);
    const QString fifo = open + "/fifo.shd"; // stands in for a device node
    ::mkfifo(QFile::encodeName(fifo).constData(), 0666);
    const QString toFifo = open + "/to-fifo.shd";
    QFile::link(fifo, toFifo);
    // Locked only now, after given.shd is in place: with these permissions an ordinary user could
    // not create it any more.
    QFile::setPermissions(locked, QFileDevice::Permissions(0x5555));
    QFile::setPermissions(open, QFileDevice::Permissions(0x7777));

    using os::FileFailure;
    using schedule::SaveProblem;
    const struct {
        const char* name;
        QString path;
        SaveProblem problem;
        FileFailure kind;
        QString folder; // the folder a problem names, if any
    } cases[] = {
        {"a writable file in a folder that takes no new file", inPlace, SaveProblem::None, FileFailure::None, {}},
        {"a writable file in an open folder", replaced, SaveProblem::None, FileFailure::None, {}},
        {"a new file in a folder that takes none", locked + "/new.shd", SaveProblem::FolderTakesNoFile,
         FileFailure::None, locked},
        {"a write-protected file", protectedFile, SaveProblem::WriteProtected, FileFailure::None, open},
        {"a missing folder", open + "/missing/KD718.shd", SaveProblem::NoFolder, FileFailure::None, open + "/missing"},
        {"a folder", open, SaveProblem::Folder, FileFailure::None, {}},
        {"a FIFO", fifo, SaveProblem::NotRegular, FileFailure::Fifo, {}},
        {"a link to a FIFO", toFifo, SaveProblem::NotRegular, FileFailure::Fifo, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // True for regular files only, so the FIFO is never opened by ReadAll below, which could
        // wait for ever. It is taken before the save, to tell afterwards whether a refused save
        // created or removed a file.
        const bool existed = QFileInfo(c.path).isFile();
        const QString found = SaveAsOrdinaryUser(c.path, {"x"});
        schedule::ScheduleSave expected;
        expected.problem = c.problem;
        expected.kind = c.kind;
        expected.path = c.path;
        expected.folder = c.folder;
        // The expectation passes through the same summary, because the answer from a child process
        // exists only as text.
        EXPECT_EQ(found, SaveSummary(expected));
        if (c.problem != SaveProblem::None) {
            // For the new file in the locked folder this means it still does not exist; for the
            // protected one, that it is there with its old content.
            EXPECT_EQ(QFileInfo(c.path).isFile(), existed);
            if (existed) {
                EXPECT_EQ(ReadAll(c.path), old);
            }
        } else {
            // Holds for both ways of writing, in place and by replacing, so the caller cannot tell
            // them apart by the content.
            EXPECT_EQ(ReadAll(c.path), QByteArray("x\r\n"));
        }
    }
    // Hidden files are listed too, since a temporary file may have a name starting with a dot. The
    // list must show only the file placed here before.
    EXPECT_EQ(QDir(locked).entryList(QDir::Files | QDir::Hidden), QStringList({"given.shd"}));
    // Qt leaves a FIFO out of the list unless QDir::System is given, so fifo.shd is missing here
    // and is checked on its own below.
    EXPECT_EQ(QDir(open).entryList(QDir::Files | QDir::Hidden),
              QStringList({"protected.shd", "replaced.shd", "to-fifo.shd"}));
    EXPECT_TRUE(QFileInfo(fifo).exists() && !QFileInfo(fifo).isFile()) << "the FIFO stays";
}

// Limits the size of files this process may write, as a full disk would.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // The default action of SIGXFSZ ends the process. With the signal ignored, a write past
        // the limit fails with an error instead, as the save would see it from a full disk.
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limited = saved_;
        // Only the soft limit is lowered. The hard limit stays as it was, so the destructor can
        // raise the soft one again without special rights.
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }

private:
    // The limits as they were before, kept for the destructor, so the limit lasts exactly as long
    // as the object.
    rlimit saved_ {};
};

TEST(ScheduleFile, SaveFailingPartWayKeepsTheOldFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("KD718.shd");
    const QByteArray old = "01/01/24 1 00:00:00 CH1 ON\r\n";
    WriteAll(path, old);
    QStringList many;
    // Each line has 27 characters and gets CR LF, which makes 29 bytes, and 120 of them make 3480.
    for (int i = 0; i < 120; ++i)
        many << QStringLiteral("05/03/24 3 09:07:45 CH2 OFF");
    schedule::ScheduleSave save;
    {
        // The write can get through its first 1000 bytes and then fails, so this is a failure part
        // way and not one at opening. The block ends the limit right after the save, before
        // results are checked and anything else has to be written.
        FileSizeLimit limit(1000); // the new content is 3480 bytes
        save = schedule::SaveSchedule(path, many);
    }
    EXPECT_EQ(save.problem, schedule::SaveProblem::WriteFailed);
    EXPECT_EQ(save.path, path);
    EXPECT_FALSE(save.detail.isEmpty()); // the system's reason
    // The old file must be complete, not cut or half replaced: the new content may take its name
    // only after all of it has been written.
    EXPECT_EQ(ReadAll(path), old);
    // The partly written new content must be gone as well, under whatever name it was kept.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"KD718.shd"}));
}

} // namespace
