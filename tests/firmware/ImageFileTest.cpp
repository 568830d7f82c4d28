// Loading a firmware image file: what lands in the buffer, the result codes,
// and the "Загрузить" button with its dialog, name, colours and message.
#include "firmware/ImageFile.h"
#include "support/Support.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <vector>

using testing_support::WindowRig;

namespace {

constexpr int BufferSize = device::FlashAreaSize;
constexpr int Limit = app::ImageMaxLength;

QByteArray pattern(int size, int seed = 1)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + seed * 7 + i / 251) & 0xFF);
    return bytes;
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = QDir(dir.path()).filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

// The buffer holds `bytes` from its first byte on and 0xFF in all the rest.
::testing::AssertionResult holdsImage(const uint8_t* buffer, const QByteArray& bytes)
{
    for (int i = 0; i < BufferSize; ++i) {
        const uint8_t want = i < bytes.size() ? uint8_t(bytes[i]) : 0xFF;
        if (buffer[i] != want)
            return ::testing::AssertionFailure() << "byte " << i << " is " << int(buffer[i]) << ", not " << int(want);
    }
    return ::testing::AssertionSuccess();
}

TEST(LoadFirmwareFile, LoadsAtMostTheLimitAndFillsTheRestWithFF)
{
    QTemporaryDir dir;
    const QByteArray longest = pattern(40000);
    struct Row {
        int fileSize;
        int32_t loaded;
    };
    // 28672 is the whole flash area: its last four bytes are dropped too.
    for (const Row row : {Row{1, 1}, Row{128, 128}, Row{28668, 28668}, Row{28669, 28668}, Row{28672, 28668},
                          Row{40000, 28668}}) {
        SCOPED_TRACE(row.fileSize);
        const QString path = writeFile(dir, QStringLiteral("f%1.cbin").arg(row.fileSize), longest.left(row.fileSize));
        std::vector<uint8_t> buffer(BufferSize, 0x00);
        EXPECT_EQ(firmware::LoadFirmwareFile(path, Limit, buffer.data(), BufferSize), row.loaded);
        EXPECT_TRUE(holdsImage(buffer.data(), longest.left(row.loaded)));
    }
}

TEST(LoadFirmwareFile, FailuresAndEmptyFileWipeTheBuffer)
{
    QTemporaryDir dir;
    const QString empty = writeFile(dir, QStringLiteral("empty.cbin"), QByteArray());
    struct Row {
        const char* name;
        QString path;
        int32_t result;
    };
    const Row rows[] = {
        {"missing file", QDir(dir.path()).filePath(QStringLiteral("missing.cbin")), -1},
        {"a folder", dir.path(), -1},
        {"empty name", QString(), -1},
        {"empty file", empty, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> buffer(BufferSize, 0x12); // an earlier image
        EXPECT_EQ(firmware::LoadFirmwareFile(row.path, Limit, buffer.data(), BufferSize), row.result);
        EXPECT_TRUE(holdsImage(buffer.data(), QByteArray()));
    }
}

// --- the "Загрузить" button ---

class LoadButton : public ::testing::Test {
protected:
    LoadButton()
    {
        auto state = WindowRig::DefaultState();
        state.boot = true;
        rig = std::make_unique<WindowRig>(QStringList{}, state);
        rig->Attach();
        m = rig->main.get();
    }
    // Confirms the dialog with `path` and clicks "Загрузить".
    void load(const QString& path)
    {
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
    EXPECT_EQ(rig->ui.openRequests[1].fileName, path);
}

TEST_F(LoadButton, ResultSetsLengthColourAndMessage)
{
    struct Row {
        const char* name;
        int size; // -1: no such file
        int32_t length;
        bool success;
    };
    const Row rows[] = {
        {"ten bytes", 10, 10, true},
        {"cut to the limit", 40000, 28668, true},
        {"empty file", 0, 0, false},
        {"missing file", -1, -1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString name = QStringLiteral("%1.cbin").arg(QString::fromUtf8(row.name));
        const QString path = row.size >= 0 ? file(name, pattern(std::max(row.size, 0)))
                                           : QDir(rig->folder.path()).filePath(name);
        rig->ui.messages.clear();
        load(path);
        EXPECT_EQ(m->PanelBootFile->text(), path) << "the chosen name shows, also after a failed load";
        EXPECT_EQ(m->Image.length, std::max(row.length, 0));
        EXPECT_EQ(m->ImageLoaded(), row.success);
        EXPECT_EQ(app::TMain::PanelColor(m->PanelBoot), row.success ? app::ColorSuccess : app::ColorFailure);
        EXPECT_EQ(rig->ui.messages, row.success ? QStringList() : QStringList{QStringLiteral("Файл пустой!")});
        EXPECT_TRUE(holdsImage(m->Image.bytes.data(), pattern(std::max(row.size, 0)).left(std::max(row.length, 0))));
    }
}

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
    EXPECT_TRUE(rig->ui.openRequests.empty());
    EXPECT_FALSE(m->ImageLoaded());
    EXPECT_EQ(m->PanelBootFile->text(), QStringLiteral("KD718.cbin"));
}

} // namespace
