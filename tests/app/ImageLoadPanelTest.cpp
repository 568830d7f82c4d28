// SPDX-License-Identifier: GPL-3.0-or-later
// The "Загрузить" button of the bootloader panel: its dialog, the name,
// colours, messages and question of a load; the window's words for a file
// that cannot be read.
#include "app/WindowTexts.h"
#include "firmware/ImageFile.h"
#include "support/CliProcess.h"
#include "support/Support.h"
#include "firmware/ImageFixtures.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <vector>

using testing_support::WindowRig;

using namespace image_fixtures;

namespace {

// The buffer holds 28672 bytes, while the longest image is 28668, four bytes less. A file that
// fills the area exactly is therefore cut to 28668 without a question; the question about size
// starts at 28673.
constexpr int BufferSize = device::FlashAreaSize;
constexpr int Limit = app::ImageMaxLength;

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    return testing_support::WriteFileIn(dir.path(), name, bytes);
}

// Each test gets a fresh window with an identified device in bootloader mode, the mode whose panel
// has the load button. The rig is built in the constructor body because its state has to be
// prepared first, and m points into it, so it is valid as long as rig is not replaced.
class LoadButton : public ::testing::Test {
protected:
    LoadButton()
    {
        auto state = WindowRig::DefaultState();
        state.boot = true;
        rig = std::make_unique<WindowRig>(QStringList {}, state);
        rig->Attach();
        m = rig->main.get();
    }
    // Confirms the dialog with `path` and clicks "Загрузить".
    void load(const QString& path)
    {
        // The answer is queued first because the click runs the dialog and the whole load before
        // it returns. A click without a queued answer counts as a cancelled dialog.
        rig->ui.openAnswers.push_back(path);
        m->PanelBootLoadFile->click();
    }
    QString file(const QString& name, const QByteArray& bytes) { return writeFile(rig->folder, name, bytes); }

    std::unique_ptr<WindowRig> rig;
    app::TMain* m = nullptr;
};

TEST_F(LoadButton, DialogStartsInTheProgramFolderWithTheFieldsName)
{
    const QString path = file(QStringLiteral("fw one.cbin"), pattern(10));
    load(path);
    m->PanelBootLoadFile->click(); // cancelled
    ASSERT_EQ(rig->ui.openRequests.size(), 2u);
    const auto& first = rig->ui.openRequests[0];
    EXPECT_EQ(first.folder, rig->folder.path());
    EXPECT_EQ(first.filter, QStringLiteral("Файл программы микроконтроллера *.cbin|*.cbin|Все файлы|*.*"));
    EXPECT_EQ(first.fileName, QStringLiteral("KD718.cbin"));
    // The name field feeds the next dialog: at first it holds the default name, and after a load
    // the full path of the chosen file.
    EXPECT_EQ(rig->ui.openRequests[1].fileName, path);
}

// Runs each kind of file through the button with an image already loaded, then checks the length,
// the panel colour, the buffer, and that the expected message or question, and no other, was
// shown.
TEST_F(LoadButton, ResultSetsLengthColourMessageAndQuestion)
{
    const QByteArray tooLong = pattern(40000);
    struct Row {
        const char* name;
        std::optional<QByteArray> bytes; // nothing: no such file
        std::optional<bool> answer;      // the question is asked, and answered so
        // The expected result: above 0 for a loaded image, 0 for an empty or refused file, and -1
        // for one that cannot be read. The image in the window keeps 0 in the last case, hence the
        // std::max in the checks.
        int32_t length;
        const char* message;  // part of the one message shown, "" for none
        const char* question; // part of the question
    };
    // A size of 28673 or 40000 bytes asks first. No leaves nothing loaded, and Yes for 40000 bytes
    // loads the first 28668. Intel HEX text is asked about too, but Yes takes the text as it
    // stands, with its full length.
    const Row rows[] = {
        {"ten bytes", pattern(10), {}, 10, "", ""},
        {"empty file", QByteArray(), {}, 0, "Файл пустой!", ""},
        {"missing file", std::nullopt, {}, -1, "No such file or directory", ""},
        {"the whole area, its last bytes not FF", pattern(device::FlashAreaSize), {}, Limit, "", ""},
        {"one byte more than the area, No", pattern(device::FlashAreaSize + 1), false, 0, "",
         "его размер 28673 байт больше области программы устройства"},
        {"too long, No", tooLong, false, 0, "", "его размер 40000 байт больше области программы устройства"},
        {"too long, Yes", tooLong, true, Limit, "", "будут загружены только первые 28668 байт"},
        {"Intel HEX, No", IntelHex, false, 0, "", "это текст в формате Intel HEX"},
        {"Intel HEX, Yes", IntelHex, true, int32_t(IntelHex.size()), "", "Intel HEX"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An image loaded before: every confirmed dialog replaces it.
        load(file(QStringLiteral("earlier.cbin"), pattern(300, 2)));
        // Without an image to lose, the failing rows could not show that a failed or refused load
        // drops the earlier one.
        ASSERT_TRUE(m->ImageLoaded());

        const QString path = row.bytes ? file(QStringLiteral("chosen.cbin"), *row.bytes)
                                       : QDir(rig->folder.path()).filePath(QStringLiteral("missing.cbin"));
        // The records are emptied after the first load so that the counts below belong to the load
        // under test alone.
        rig->ui.messages.clear();
        rig->ui.yesNoTexts.clear();
        rig->ui.yesNoCaptions.clear();
        rig->ui.yesNoNoByDefault.clear();
        if (row.answer)
            rig->ui.yesNoAnswers.push_back(*row.answer);
        load(path);

        const bool success = row.length > 0;
        EXPECT_EQ(m->PanelBootFile->text(), path) << "the chosen name shows, also after a failed load";
        EXPECT_EQ(m->Image.length, std::max(row.length, 0));
        EXPECT_EQ(m->ImageLoaded(), success);
        EXPECT_EQ(app::TMain::PanelColor(m->PanelBoot), success ? app::ColorSuccess : app::ColorFailure);
        // The buffer must hold the first length bytes of the file: 28668 of the 40000 after Yes,
        // and an empty image for the rows that fail.
        EXPECT_TRUE(holdsImage(m->Image.bytes.data(), row.bytes.value_or(QByteArray()).left(std::max(row.length, 0))));
        if (*row.message) {
            ASSERT_EQ(rig->ui.messages.size(), 1);
            EXPECT_TRUE(rig->ui.messages[0].contains(QString::fromUtf8(row.message)))
                << rig->ui.messages[0].toStdString();
            if (!row.bytes) {
                EXPECT_TRUE(rig->ui.messages[0].contains(path)) << "the message names the file";
            }
        } else {
            EXPECT_TRUE(rig->ui.messages.isEmpty());
        }
        if (row.answer) {
            ASSERT_EQ(rig->ui.yesNoTexts.size(), 1);
            EXPECT_TRUE(rig->ui.yesNoTexts[0].contains(path));
            EXPECT_TRUE(rig->ui.yesNoTexts[0].contains(QString::fromUtf8(row.question)))
                << rig->ui.yesNoTexts[0].toStdString();
            EXPECT_EQ(rig->ui.yesNoCaptions, QStringList {QStringLiteral("Файл программы микроконтроллера")});
            EXPECT_EQ(rig->ui.yesNoNoByDefault, std::vector<bool> {true}) << "Enter answers No";
        } else {
            EXPECT_TRUE(rig->ui.yesNoTexts.isEmpty());
        }
        // An answer left in the queue would mean that the question was not asked, and the next row
        // would take it for its own.
        EXPECT_TRUE(rig->ui.yesNoAnswers.empty());
    }
}

// Cancelling is not a failed load. A failure clears the image and turns the panel to the failure
// colour, while a cancel leaves image, name and colour as they were.
TEST_F(LoadButton, CancelKeepsTheLoadedImage)
{
    const QByteArray bytes = pattern(300);
    const QString path = file(QStringLiteral("a.cbin"), bytes);
    load(path);
    m->PanelBootLoadFile->click(); // no answer queued: the dialog is cancelled
    EXPECT_EQ(rig->ui.openRequests.size(), 2u);
    EXPECT_EQ(m->Image.length, 300);
    EXPECT_TRUE(m->ImageLoaded());
    EXPECT_EQ(m->PanelBootFile->text(), path);
    EXPECT_EQ(app::TMain::PanelColor(m->PanelBoot), app::ColorSuccess);
    EXPECT_TRUE(holdsImage(m->Image.bytes.data(), bytes));
}

TEST_F(LoadButton, NoLoadWhileAnotherDeviceOperationUsesTheBuffer)
{
    // For instance a schedule transfer whose wait lets the click through: it
    // must not get a firmware image into the buffer it is working on.
    const QString path = file(QStringLiteral("a.cbin"), pattern(300));
    testing_support::DuringDeviceOperation(*rig, [&] { load(path); });
    // The click is refused before the dialog opens, so the queued path is not used and the name
    // field keeps its default.
    EXPECT_TRUE(rig->ui.openRequests.empty());
    EXPECT_FALSE(m->ImageLoaded());
    EXPECT_EQ(m->PanelBootFile->text(), QStringLiteral("KD718.cbin"));
}

// What the window says of a file the load could not read names the reason.
TEST(ImageReadError, TheWindowNamesTheReason)
{
    QTemporaryDir dir;
    const QString fifo = QDir(dir.path()).filePath(QStringLiteral("fifo.cbin"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Opening the FIFO for both reading and writing does not block on Linux and keeps a writer
    // present. With the three bytes below it has data to offer, so a load that simply opened and
    // read it would not be stopped by an error or an empty result.
    const int writer = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "\x01\x02\x03", 3), 3);
    // The last three paths can be opened by the system, so they have to be turned away by their
    // kind. Reading /dev/zero, for one, would not come to an end.
    const struct {
        const char* name;
        QString path;
        const char* reason; // part of the window's message
    } rows[] = {
        {"missing", QDir(dir.path()).filePath(QStringLiteral("missing.cbin")), "Не удалось открыть файл"},
        {"empty name", QString(), "Не удалось открыть файл"},
        {"a folder", dir.path(), "это папка, а не файл."},
        {"a FIFO", fifo, "FIFO"},
        {"a device", QStringLiteral("/dev/zero"), "устройства"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> buffer(BufferSize, 0x12);
        const firmware::ImageLoad load = firmware::LoadFirmwareFile(row.path, Limit, buffer.data(), BufferSize);
        // All rows share this one status, so the differing reasons must come from the rest of the
        // load result and the path handed to ImageReadErrorText.
        ASSERT_EQ(load.status, firmware::ImageStatus::Unreadable);
        const QString text = app::ImageReadErrorText(row.path, load);
        EXPECT_TRUE(text.contains(QString::fromUtf8(row.reason))) << text.toStdString();
    }
    ::close(writer);
}

} // namespace
