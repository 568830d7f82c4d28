// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the schedule into a file and writing a file into the device,
// through the window and the virtual KD718.
#include "schedule/ScheduleFormat.h"
#include "support/Support.h"
#include "firmware/ImageFile.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <cstring>
#include <set>

using namespace testing_support;
using schedule::ScheduleEntry;

namespace {

const QString Filter = QStringLiteral("Файл расписания *.shd|*.shd|Все файлы|*.*");
const QString TooMany = QStringLiteral("Превышено количество строк расписания(>120).\nОперация прервана.");
// The expected count lumps empty lines and comment lines together: a file with three of one and
// two of the other is reported as 5.
QString Dropped(int n)
{
    return QStringLiteral("Удалено пустых строк или комментариев : %1").arg(n);
}
// The line number is 1-based and counts the lines left after empty lines and comments are dropped.
// A comment, a good line and then a bad one give 2, not 3.
QString FormatError(int line)
{
    return QStringLiteral("Ошибка формата в строке %1.\nОперация прервана.").arg(line);
}

// Packs two decimal digits into one byte, the tens in the high half: 45 gives 4 * 16 + 5 = 0x45.
// Valid for 0 to 99; from 160 on, the cast would cut off the top.
uint8_t Bcd(int v)
{
    return uint8_t(v / 10 * 16 + v % 10);
}

// The i-th of a series of distinct good lines, and its entry.
QByteArray GoodLine(int i)
{
    // The index is split by hundreds, not by sixty, so that its digits appear unchanged in the
    // line: 107 gives 01:07 and 75 gives 00:75. Series longer than 60 lines therefore rely on
    // minutes above 59 being accepted as plain digits.
    return QStringLiteral("01/01/24 1 %1:%2:00 CH1 ON")
        .arg(i / 100, 2, 10, QLatin1Char('0'))
        .arg(i % 100, 2, 10, QLatin1Char('0'))
        .toLatin1();
}
ScheduleEntry GoodEntry(int i)
{
    // Must stay in step with GoodLine. The bytes follow the order of the text: day, month, year,
    // weekday, hour, minute, second, then channel in the high half and ON as 1 in the low half, so
    // CH1 ON is 0x11.
    return {0x01, 0x01, 0x24, 0x01, Bcd(i / 100), Bcd(i % 100), 0x00, 0x11};
}

using Table = std::array<uint8_t, device::ScheduleTableSize>;

// Builds the whole table as the device stores it, 8 bytes per entry. An index must lie in 0 to
// 119, since nothing checks it before the copy; if an index is given twice, the later entry wins.
Table TableOf(const std::vector<std::pair<int, ScheduleEntry>>& entries)
{
    Table t;
    // FF marks an empty entry, so slots that are not listed read as empty.
    t.fill(0xFF);
    for (const auto& [index, entry] : entries)
        std::memcpy(t.data() + 8 * index, entry.data(), 8);
    return t;
}

// A table of `n` good entries at the front, the rest empty.
Table GoodTable(int n)
{
    std::vector<std::pair<int, ScheduleEntry>> entries;
    for (int i = 0; i < n; ++i)
        entries.push_back({i, GoodEntry(i)});
    return TableOf(entries);
}

// Joins lines with `end`; each "G" becomes the next good line.
QByteArray Join(const std::vector<QByteArray>& lines, const QByteArray& end = "\r\n", bool endLast = true)
{
    QByteArray out;
    // Counts the "G" lines alone, so comments or bad lines in between leave no gap in the series.
    // The good lines of a file then match GoodTable entry for entry once the other lines are
    // dropped.
    int good = 0;
    for (size_t k = 0; k < lines.size(); ++k) {
        out += lines[k] == "G" ? GoodLine(good++) : lines[k];
        if (k + 1 < lines.size() || endLast)
            out += end;
    }
    return out;
}
std::vector<QByteArray> Goods(int n)
{
    return std::vector<QByteArray>(size_t(n), "G");
}
// Lets the test files be written as a chain of blocks. The left side is taken by value and
// extended, so the operands themselves stay as they were.
std::vector<QByteArray> operator+(std::vector<QByteArray> a, const std::vector<QByteArray>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each test runs on its own fixture object, and so with its own window, device, folder and
// recorded progress. Tests queue the dialog answers first, then call Read or Write, which run the
// transfer inside the click, and afterwards look at the log, the table and the panel.
class TransferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        rig.Attach();
        ASSERT_FALSE(rig.main->PanelApp->isHidden());
        // Switched on after the device has been identified, so the log starts empty and a test can
        // demand that it stays so.
        rig.device->keepLog = true;
    }

    QString FilePath(const QString& name) const { return QDir(rig.folder.path()).filePath(name); }
    QString WriteFile(const QString& name, const QByteArray& bytes)
    {
        QFile f(FilePath(name));
        // An ASSERT cannot be used here because it returns without a value. The file is closed
        // when f goes out of scope, so its content is complete before the window opens it.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    }
    static QByteArray ReadFile(const QString& path)
    {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        return f.readAll();
    }

    // Marks a firmware image as loaded, to see whether a transfer ends it.
    void LoadFirmwareImage()
    {
        // Fills the image directly instead of going through the load button. The first byte is the
        // marker that FirmwareImageIntact looks for.
        rig.main->Image = firmware::FirmwareImage();
        rig.main->Image.length = 100;
        rig.main->Image.bytes[0] = 0x12;
    }
    bool FirmwareImageIntact() const { return rig.main->ImageLoaded() && rig.main->Image.bytes[0] == 0x12; }

    // Every attempt of `command` on word `word` fails at the send.
    void FailWord(uint8_t command, int word)
    {
        // The match is on the word number in the request, not on a running index, so the retries
        // fail as well. The values are captured by copy because the function is called long after
        // FailWord has returned. It replaces whatever RecordProgress installed.
        rig.device->faults = [command, word](sim::Phase phase, const uint8_t* request, int) {
            return phase == sim::Phase::Send && request[1] == command && request[2] == word ? sim::Fault::FailSend
                                                                                            : sim::Fault::None;
        };
    }

    // Words of `command` that reached the device, in order.
    std::vector<int> Sent(uint8_t command) const
    {
        std::vector<int> words;
        // Sends that failed are left out through the ok flag; use Attempts to count those too.
        for (const auto& e : rig.device->log)
            if (e.phase == sim::Phase::Send && e.ok && e.report[1] == command)
                words.push_back(e.report[2]);
        return words;
    }
    int Attempts(uint8_t command, int word) const
    {
        int n = 0;
        // Counts failed sends as well, which makes the number of retries visible: a word that
        // never gets through shows 3.
        for (const auto& e : rig.device->log)
            n += e.phase == sim::Phase::Send && e.report[1] == command && e.report[2] == word;
        return n;
    }
    // Both ends are included, so 0 to 239 gives the 240 words of a table.
    static std::vector<int> Range(int from, int to)
    {
        std::vector<int> v;
        for (int i = from; i <= to; ++i)
            v.push_back(i);
        return v;
    }

    // Records the progress bar at the first attempt of every word of `command`.
    void RecordProgress(uint8_t command)
    {
        rig.device->faults = [this, command](sim::Phase phase, const uint8_t* request, int) {
            // The number of values recorded so far is also the next word expected. A retry of word
            // 5 comes when six values are stored and is skipped. The list is not cleared here, so
            // a test can record one transfer.
            if (phase == sim::Phase::Send && request[1] == command && int(progress.size()) == request[2])
                progress.push_back(rig.main->ProgressBar->isHidden() ? -1 : rig.main->ProgressBar->Position());
            return sim::Fault::None;
        };
    }
    static std::vector<int> ExpectedProgress()
    {
        // A word is sent before the bar moves for it, so word k sees the position left by word k -
        // 1. Word 0 sees 0, word 4 sees 3 * 100 / 240 = 1, and word 239 sees 238 * 100 / 240 = 99.
        std::vector<int> v {0};
        for (int j = 0; j < 239; ++j)
            v.push_back(j * 100 / 240);
        return v;
    }

    // A reference into the live device: assigning to it changes what the device holds, and a test
    // that needs the earlier content must take a copy.
    Table& DeviceTable() { return rig.device->state().schedule; }
    QColor Colour() const { return app::TMain::PanelColor(rig.main->PanelApp); }
    bool BarShown() const { return !rig.main->ProgressBar->isHidden(); }
    void Read() { rig.main->PanelAppReadShd->click(); }
    void Write() { rig.main->PanelAppWriteShd->click(); }

    WindowRig rig;
    std::vector<int> progress;
};

TEST_F(TransferTest, ReadSavesTheLinesOfTheNonEmptyEntries)
{
    KD718_SKIP_ON_WORKERS("reads the progress bar from inside each transaction");
    // The two entries cover both states and a channel without a number: the last byte 0x21 becomes
    // CH2 ON, 0xF0 becomes CH- OFF.
    const ScheduleEntry a {0x05, 0x03, 0x24, 0x03, 0x09, 0x07, 0x45, 0x21};
    const ScheduleEntry b {0x31, 0x12, 0x99, 0x07, 0x23, 0x59, 0x59, 0xF0};
    // Uses the first and the last slot and leaves gaps between, which must not show up as lines in
    // the file.
    DeviceTable() = TableOf({{0, a}, {2, b}, {119, a}});
    LoadFirmwareImage();
    RecordProgress(device::CMD_SHD_READ);
    const QString path = FilePath("out.shd");
    rig.ui.saveAnswers.push_back(path);
    Read();

    ASSERT_EQ(rig.ui.saveRequests.size(), 1u);
    EXPECT_EQ(rig.ui.saveRequests[0].folder, rig.folder.path());
    EXPECT_EQ(rig.ui.saveRequests[0].filter, Filter);
    EXPECT_EQ(rig.ui.saveRequests[0].fileName, QStringLiteral("KD718.shd"));
    EXPECT_EQ(ReadFile(path),
              QByteArray("05/03/24 3 09:07:45 CH2 ON\r\n"
                         "31/12/99 7 23:59:59 CH- OFF\r\n"
                         "05/03/24 3 09:07:45 CH2 ON\r\n"));
    EXPECT_EQ(rig.main->PanelAppShd.size(), 3);
    EXPECT_EQ(Colour(), app::ColorSuccess);
    EXPECT_FALSE(BarShown());
    EXPECT_EQ(progress, ExpectedProgress());
    // The last word sets 239 * 100 / 240 = 99, so the bar ends just short of 100.
    EXPECT_EQ(rig.main->ProgressBar->Position(), 99);
    EXPECT_EQ(Sent(device::CMD_SHD_READ), Range(0, 239));
    EXPECT_EQ(rig.main->PanelAppShd, schedule::FormatScheduleTable(DeviceTable().data()));
    EXPECT_TRUE(FirmwareImageIntact()) << "the schedule has a buffer of its own";
    EXPECT_TRUE(rig.ui.messages.isEmpty());
}

TEST_F(TransferTest, ReadWithAFailedWordShowsNoDialog)
{
    DeviceTable() = GoodTable(6);
    // Word 7 is bytes 28 to 31, the second half of entry 3 (bytes 24 to 31). A read goes on past a
    // failed word, whereas a write stops there.
    FailWord(device::CMD_SHD_READ, 7);
    Read();
    EXPECT_TRUE(rig.ui.saveRequests.empty());
    EXPECT_EQ(Colour(), app::ColorFailure);
    EXPECT_FALSE(BarShown());
    // Every other word was still read; entry 3 touches word 7 and has no line.
    std::vector<int> others = Range(0, 239);
    others.erase(others.begin() + 7);
    EXPECT_EQ(Sent(device::CMD_SHD_READ), others);
    EXPECT_EQ(Attempts(device::CMD_SHD_READ, 7), 3);
    QStringList expected;
    for (int i : {0, 1, 2, 4, 5})
        expected << QString::fromLatin1(GoodLine(i));
    EXPECT_EQ(rig.main->PanelAppShd, expected);
    EXPECT_TRUE(rig.ui.messages.isEmpty());
}

TEST_F(TransferTest, ReadOfAnEmptyTableSavesAnEmptyFile)
{
    DeviceTable().fill(0xFF);
    // The target already exists with content, so an empty result has to truncate the file rather
    // than leave the old lines in it.
    const QString path = WriteFile("KD718.shd", "old content\r\n");
    rig.ui.saveAnswers.push_back(path);
    Read();
    EXPECT_EQ(rig.ui.saveRequests.size(), 1u);
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_EQ(ReadFile(path), QByteArray());
    EXPECT_EQ(Colour(), app::ColorSuccess);
}

TEST_F(TransferTest, ReadWithCancelledOrFailedSave)
{
    DeviceTable() = GoodTable(2);
    // No answer is queued, and the rig treats that as a cancelled dialog. The read itself worked,
    // so the panel keeps the success colour.
    Read(); // the dialog is cancelled
    EXPECT_EQ(rig.ui.saveRequests.size(), 1u);
    EXPECT_EQ(QDir(rig.folder.path()).entryList(QDir::Files), QStringList());
    EXPECT_EQ(Colour(), app::ColorSuccess);
    EXPECT_FALSE(BarShown());

    // The folder does not exist, so the file cannot be created. The panel then turns to failure
    // although all words were read from the device.
    const QString bad = FilePath("missing folder/KD718.shd");
    rig.ui.saveAnswers.push_back(bad);
    Read();
    ASSERT_EQ(rig.ui.messages.size(), 1);
    EXPECT_TRUE(rig.ui.messages[0].contains(QDir::toNativeSeparators(bad))) << rig.ui.messages[0].toStdString();
    EXPECT_EQ(Colour(), app::ColorFailure);
    EXPECT_FALSE(BarShown());
}

TEST_F(TransferTest, WriteChecksTheFileBeforeSendingAnything)
{
    // Marks the first and the last entry. A refused file must leave both, and an accepted one must
    // clear them, which shows that the whole table is replaced and not just the slots the file
    // fills.
    const Table old = TableOf({{0, {0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42}},
                               {119, {0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x43}}});
    const QByteArray badCase = "05/03/24 3 09:07:45 ch2 ON";
    // The cases fix the order of the checks. The limit of 120 applies to the lines left after
    // dropping, so 130 lines with ten empty ones pass. With too many lines that message comes
    // alone, without the dropped count; with a malformed line the dropped count is told first and
    // the format error second.
    const struct {
        const char* name;
        QByteArray bytes;
        QStringList messages;
        int written; // entries written, or -1 when nothing may be sent
    } cases[] = {
        {"exactly 120 lines", Join(Goods(120)), {}, 120},
        {"121 lines", Join(Goods(121)), {TooMany}, -1},
        {"121 lines and empty ones",
         Join(std::vector<QByteArray> {""} + Goods(121) + std::vector<QByteArray> {""}),
         {TooMany},
         -1},
        {"122 lines, two of them comments",
         Join(std::vector<QByteArray> {"#first"} + Goods(60) + std::vector<QByteArray> {"# middle"} + Goods(60)),
         {Dropped(2)},
         120},
        {"130 lines, ten of them empty",
         Join(Goods(65) + std::vector<QByteArray>(10, "") + Goods(55)),
         {Dropped(10)},
         120},
        {"LF line ends", Join(Goods(3), "\n"), {}, 3},
        {"UTF-8 byte-order mark (Notepad)", "\xEF\xBB\xBF" + Join(Goods(3)), {}, 3},
        {"CR line ends, none after the last", Join(Goods(3), "\r", false), {}, 3},
        {"mixed line ends", GoodLine(0) + "\r" + GoodLine(1) + "\n" + GoodLine(2) + "\r\n" + GoodLine(3), {}, 4},
        {"only comments and empty lines", Join({"#a", "", "#b", "", ""}), {Dropped(5)}, 0},
        {"empty file", "", {}, 0},
        {"comment first, third line malformed", Join({"#c", "G", badCase, "G"}), {Dropped(1), FormatError(2)}, -1},
        {"two comments, fifth line malformed", Join({"#", "#", "G", "G", badCase}), {Dropped(2), FormatError(3)}, -1},
        {"a blank line is not empty", Join({"G", " ", "G"}), {FormatError(2)}, -1},
        {"# after a blank is no comment", Join({"G", " # note"}), {FormatError(2)}, -1},
        {"a byte above 0x7F", Join({"G", "G", "05/03/24 3 09:07:45 CH2 \xC9N"}), {FormatError(3)}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one window and device, so whatever an earlier case left behind is reset
        // before the click.
        DeviceTable() = old;
        rig.device->log.clear();
        rig.ui.messages.clear();
        rig.ui.openRequests.clear();
        LoadFirmwareImage();
        std::vector<bool> busyDuringMessages;
        // Runs while the message is open, when the transfer has not ended: the panel must still be
        // busy and the bar visible. One value is stored per message, and the check below demands
        // that all are true.
        rig.ui.onMessage
            = [&](const QString&) { busyDuringMessages.push_back(Colour() == app::ColorBusy && BarShown()); };
        rig.ui.openAnswers.push_back(WriteFile("in.shd", c.bytes));
        // A file without entries is written once the user says so (below).
        rig.ui.yesNoTexts.clear();
        // Assigned rather than appended, so an answer that a case did not use cannot pile up for
        // the next one.
        rig.ui.yesNoAnswers = {true};
        Write();
        // The question belongs to files that give no entry; refused files and files with entries
        // must not raise it.
        EXPECT_EQ(rig.ui.yesNoTexts.size(), c.written == 0 ? 1 : 0);

        ASSERT_EQ(rig.ui.openRequests.size(), 1u);
        EXPECT_EQ(rig.ui.openRequests[0].folder, rig.folder.path());
        EXPECT_EQ(rig.ui.openRequests[0].filter, Filter);
        EXPECT_EQ(rig.ui.openRequests[0].fileName, QStringLiteral("KD718.shd"));
        EXPECT_EQ(rig.ui.messages, c.messages);
        EXPECT_EQ(busyDuringMessages, std::vector<bool>(size_t(c.messages.size()), true));
        EXPECT_FALSE(BarShown());
        if (c.written < 0) {
            EXPECT_EQ(Colour(), app::ColorFailure);
            EXPECT_TRUE(Sent(device::CMD_SHD_WRITE).empty());
            EXPECT_EQ(DeviceTable(), old);
        } else {
            EXPECT_EQ(Colour(), app::ColorSuccess);
            EXPECT_EQ(Sent(device::CMD_SHD_WRITE), Range(0, 239));
            // Compares all 960 bytes, so the slots behind the written entries must be FF. With 0
            // entries the whole table is.
            EXPECT_EQ(DeviceTable(), GoodTable(c.written));
            EXPECT_EQ(rig.main->PanelAppShd.size(), c.written);
        }
        // A loaded firmware image is never touched by a schedule transfer.
        EXPECT_TRUE(FirmwareImageIntact());
    }
}

// A file that gives no entry would empty the device's whole table: the
// window asks first, No by default; No sends nothing.
TEST_F(TransferTest, WriteOfAFileWithoutEntriesAsksFirst)
{
    const Table old = TableOf({{0, {0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42}}});
    // The third file passes the format check, but its day is blank and the entry counts as empty.
    // So it is the absence of entries, not of lines, that raises the question.
    const struct {
        const char* name;
        QByteArray bytes;
        QStringList messages;
    } files[] = {
        {"empty file", "", {}},
        {"only comments", Join({"# a", "# b"}), {Dropped(2)}},
        {"only an empty entry", Join({"--/03/24 3 09:07:45 CH1 ON"}), {}},
    };
    for (const auto& f : files) {
        for (const bool yes : {false, true}) {
            SCOPED_TRACE(std::string(f.name) + (yes ? ", Yes" : ", No"));
            DeviceTable() = old;
            rig.device->log.clear();
            rig.ui.messages.clear();
            rig.ui.yesNoTexts.clear();
            rig.ui.yesNoNoByDefault.clear();
            // The same file is tried with both answers, with the table put back in between.
            rig.ui.yesNoAnswers = {yes};
            rig.ui.openAnswers.push_back(WriteFile("in.shd", f.bytes));
            Write();
            EXPECT_EQ(rig.ui.messages, f.messages) << "the dropped lines are told first";
            ASSERT_EQ(rig.ui.yesNoTexts.size(), 1);
            EXPECT_TRUE(rig.ui.yesNoTexts[0].contains(QStringLiteral("будут удалены")));
            EXPECT_EQ(rig.ui.yesNoNoByDefault, std::vector<bool> {true});
            EXPECT_FALSE(BarShown());
            if (yes) {
                EXPECT_EQ(Sent(device::CMD_SHD_WRITE), Range(0, 239));
                // Checked through the formatter and not against a table of FF, because an entry
                // can count as empty while some of its bytes hold values.
                EXPECT_TRUE(schedule::FormatScheduleTable(DeviceTable().data()).isEmpty()) << "no entry is left";
                EXPECT_EQ(Colour(), app::ColorSuccess);
            } else {
                EXPECT_TRUE(Sent(device::CMD_SHD_WRITE).empty());
                EXPECT_EQ(DeviceTable(), old);
                // Answering No ends as a failed transfer, unlike cancelling the file dialog, which
                // leaves the colour alone.
                EXPECT_EQ(Colour(), app::ColorFailure);
            }
        }
    }
}

TEST_F(TransferTest, WriteStopsAtTheFirstFailedWord)
{
    Table old;
    // Each word repeats its own number in four bytes, starting again from 0 at word 200. No byte
    // reaches FF, so untouched words also differ from cleared ones.
    for (size_t i = 0; i < old.size(); ++i)
        old[i] = uint8_t(i / 4 % 200); // every word different from the new ones
    DeviceTable() = old;
    FailWord(device::CMD_SHD_WRITE, 100);
    // 80 entries fill words 0 to 159, so the failure at word 100 falls inside the data, at the
    // start of entry 50.
    rig.ui.openAnswers.push_back(WriteFile("in.shd", Join(Goods(80))));
    Write();

    const Table wanted = GoodTable(80);
    EXPECT_EQ(0, std::memcmp(DeviceTable().data(), wanted.data(), 400)); // words 0 to 99
    // The bytes from 400 to the end of the table at 960 must still be the old ones: a failed write
    // leaves the table half new and half old.
    EXPECT_EQ(0, std::memcmp(DeviceTable().data() + 400, old.data() + 400, 960 - 400));
    EXPECT_EQ(Sent(device::CMD_SHD_WRITE), Range(0, 99));
    EXPECT_EQ(Attempts(device::CMD_SHD_WRITE, 100), 3);
    // Word 101 is not even tried, so the write gives up at once after the third attempt at word
    // 100.
    EXPECT_EQ(Attempts(device::CMD_SHD_WRITE, 101), 0);
    EXPECT_EQ(Colour(), app::ColorFailure);
    EXPECT_FALSE(BarShown());
    // The bar stays where the last good word left it: 99 * 100 / 240 = 41.
    EXPECT_EQ(rig.main->ProgressBar->Position(), 99 * 100 / 240);
    EXPECT_TRUE(rig.ui.messages.isEmpty());
}

TEST_F(TransferTest, ReadThenWriteMovesTheEntriesToTheFront)
{
    KD718_SKIP_ON_WORKERS("reads the progress bar from inside each transaction");
    const ScheduleEntry plain {0x05, 0x03, 0x24, 0x03, 0x09, 0x07, 0x45, 0x21};
    // Holds digits that the text cannot carry. In lossyBack the low digits C and B of day and
    // month return as F, the weekday byte 0x25 as 0x05, and the state digit F as 1, since any such
    // value is written as ON.
    const ScheduleEntry lossy {0x3C, 0xAB, 0x24, 0x25, 0x09, 0x07, 0x45, 0x1F};
    const ScheduleEntry off {0x31, 0x12, 0x99, 0x07, 0x23, 0x59, 0x59, 0xF0};
    const ScheduleEntry lossyBack {0x3F, 0xAF, 0x24, 0x05, 0x09, 0x07, 0x45, 0x11};
    // The entry in slot 4 has a month of FF and counts as empty even though its other bytes are
    // set, so it gives no line. The other three move from slots 3, 50 and 119 to 0, 1 and 2.
    DeviceTable() = TableOf({{3, plain}, {4, {0x01, 0xFF, 0x24, 0x01, 0, 0, 0, 0x10}}, {50, lossy}, {119, off}});
    const QString path = FilePath("KD718.shd");
    rig.ui.saveAnswers.push_back(path);
    Read();
    ASSERT_EQ(Colour(), app::ColorSuccess);
    const QByteArray saved = ReadFile(path);

    // Fills all 120 slots with other entries, so anything the write fails to replace or clear
    // shows up in the comparison.
    DeviceTable() = GoodTable(120);
    // Installed after the first read, so the values recorded belong to the write.
    RecordProgress(device::CMD_SHD_WRITE);
    rig.ui.openAnswers.push_back(path);
    Write();
    EXPECT_EQ(Colour(), app::ColorSuccess);
    EXPECT_EQ(DeviceTable(), TableOf({{0, plain}, {1, lossyBack}, {2, off}}));
    EXPECT_EQ(progress, ExpectedProgress());

    // Read again: the same lines.
    rig.ui.saveAnswers.push_back(FilePath("again.shd"));
    Read();
    // What the text cannot carry is lost in the first pass; from then on reading and writing give
    // the same file.
    EXPECT_EQ(ReadFile(FilePath("again.shd")), saved);
}

TEST_F(TransferTest, DeviceRemovedDuringATransfer)
{
    DeviceTable() = GoodTable(10);
    // Has to be a copy, since DeviceTable returns a reference that the write below changes.
    const Table before = DeviceTable();
    // The send counter already includes the identification, so the cut is set relative to it. With
    // one send per word, start + 50 is word 50, and words 0 to 49 get through.
    const int start = rig.device->sends;
    rig.device->faults = [start](sim::Phase phase, const uint8_t*, int index) {
        return phase == sim::Phase::Send && index == start + 50 ? sim::Fault::Remove : sim::Fault::None;
    };
    Read();
    WindowRig::Pump(); // the removal is handled
    EXPECT_TRUE(rig.ui.saveRequests.empty());
    EXPECT_EQ(Colour(), app::ColorFailure);
    EXPECT_FALSE(BarShown());
    EXPECT_EQ(Sent(device::CMD_SHD_READ), Range(0, 49));
    EXPECT_FALSE(rig.main->DeviceReady());
    EXPECT_FALSE(rig.main->PanelNoDev->isHidden());

    // Plugged in again; the write loses the device at word 60.
    rig.device->faults = nullptr;
    rig.hid->Plug();
    WindowRig::Pump();
    // The second half is pointless unless the window has identified the device again, so the test
    // stops here otherwise.
    ASSERT_TRUE(rig.main->DeviceReady());
    rig.device->log.clear();
    const int again = rig.device->sends;
    rig.device->faults = [again](sim::Phase phase, const uint8_t* request, int index) {
        // The cut is tied to the command and the word this time, so it holds whatever else is sent
        // first.
        return phase == sim::Phase::Send && request[1] == device::CMD_SHD_WRITE && request[2] == 60 && index >= again
            ? sim::Fault::Remove
            : sim::Fault::None;
    };
    rig.ui.openAnswers.push_back(WriteFile("in.shd", Join(Goods(3))));
    Write();
    WindowRig::Pump();
    EXPECT_EQ(Sent(device::CMD_SHD_WRITE), Range(0, 59));
    const Table wanted = GoodTable(3);
    // 60 words of 4 bytes are 240 bytes: the three new entries, followed by cleared slots where
    // entries 3 to 9 used to be.
    EXPECT_EQ(0, std::memcmp(DeviceTable().data(), wanted.data(), 240));
    EXPECT_EQ(0, std::memcmp(DeviceTable().data() + 240, before.data() + 240, 960 - 240));
    EXPECT_EQ(Colour(), app::ColorFailure);
    EXPECT_FALSE(BarShown());
    EXPECT_FALSE(rig.main->DeviceReady());
}

TEST_F(TransferTest, CancelledOpenChangesNothing)
{
    LoadFirmwareImage();
    // Gives the panel a colour beforehand, so that a change to busy or failure would be noticed.
    // No file answer is queued, which cancels the dialog.
    app::TMain::SetPanelColor(rig.main->PanelApp, app::ColorSuccess);
    Write();
    EXPECT_EQ(rig.ui.openRequests.size(), 1u);
    EXPECT_EQ(Colour(), app::ColorSuccess);
    EXPECT_FALSE(BarShown());
    EXPECT_TRUE(FirmwareImageIntact());
    EXPECT_TRUE(rig.device->log.empty());
    EXPECT_TRUE(rig.ui.messages.isEmpty());
}

TEST_F(TransferTest, UnreadableFileIsReportedAndNothingIsSent)
{
    const Table before = DeviceTable();
    // A UTF-16 file would fail as "Ошибка формата в строке 1"; /dev/null would
    // read as an empty file and clear the device's table.
    const QString utf16 = WriteFile("unicode.shd", QByteArray::fromHex("fffe300035002f00"));
    // A missing file, a folder, a wrong encoding and a device node must all end the same way: one
    // message that names the path, and no exchange with the device.
    for (const QString& path : {FilePath("typed name.shd"), rig.folder.path(), utf16, QStringLiteral("/dev/null")}) {
        SCOPED_TRACE(path.toStdString());
        LoadFirmwareImage();
        rig.ui.messages.clear();
        rig.device->log.clear();
        rig.ui.openAnswers.push_back(path);
        Write();
        // Fatal on purpose, because the next check reads the first message.
        ASSERT_EQ(rig.ui.messages.size(), 1);
        EXPECT_TRUE(rig.ui.messages[0].contains(QDir::toNativeSeparators(path)));
        EXPECT_EQ(Colour(), app::ColorFailure);
        EXPECT_FALSE(BarShown());
        EXPECT_TRUE(FirmwareImageIntact());
        EXPECT_TRUE(rig.device->log.empty());
        EXPECT_EQ(DeviceTable(), before);
    }
}

TEST_F(TransferTest, ClicksDuringATransferDoNothing)
{
    KD718_SKIP_ON_WORKERS("clicks inside the waits of the write");
    // Every word of the write pauses 2 ms; each pause gets clicks on all
    // device buttons of the panel.
    const auto clock = rig.device->state().clock;
    // The computer's clock is set far from the device's, so a set-time click that got through
    // would change the device's clock visibly.
    rig.clock.now = QDateTime(QDate(2031, 1, 1), QTime(0, 0, 0));
    // Called from inside the running write, so the clicks arrive while its own click handler has
    // not yet returned. They must be ignored, not queued for later.
    rig.wait.onWait = [&](uint32_t) {
        rig.main->PanelAppReadDateTime->click();
        rig.main->PanelAppSetDateTime->click();
        rig.main->PanelAppReadShd->click();
        rig.main->PanelAppWriteShd->click();
    };
    rig.ui.openAnswers.push_back(WriteFile("in.shd", Join(Goods(5))));
    Write();
    EXPECT_EQ(Colour(), app::ColorSuccess);
    EXPECT_EQ(Sent(device::CMD_SHD_WRITE), Range(0, 239));
    EXPECT_TRUE(Sent(device::CMD_SHD_READ).empty());
    EXPECT_TRUE(Sent(device::CMD_CLOCK_READ).empty());
    EXPECT_TRUE(Sent(device::CMD_CLOCK_WRITE).empty());
    // The one request is from the write started here; a nested click on the write button would
    // have added a second.
    EXPECT_EQ(rig.ui.openRequests.size(), 1u);
    EXPECT_TRUE(rig.ui.saveRequests.empty());
    EXPECT_EQ(rig.device->state().clock, clock);
    // Still the caption from before any reading of the clock, so the read-time clicks left no
    // trace in the window either.
    EXPECT_EQ(rig.main->PanelAppDataTime->text(), QStringLiteral("Дата и время не прочитано"));
    EXPECT_EQ(DeviceTable(), GoodTable(5));
}

} // namespace
