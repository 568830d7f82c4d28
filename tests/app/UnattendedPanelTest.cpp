// SPDX-License-Identifier: GPL-3.0-or-later
// The unattended run started with "PROG" and the two buttons that switch the
// device between its personalities, in process against the virtual KD718.
#include "support/Support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using namespace device;
using sim::Fault;
using sim::Phase;
using testing_support::WindowRig;

namespace {

QByteArray image(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 29 + 3) & 0xFF);
    return bytes;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A run that keeps waiting would never return to the test: end the test
// program with a message instead of hanging.
void stopRunaway(size_t waits)
{
    if (waits > 20) {
        ADD_FAILURE() << "the unattended run keeps waiting";
        std::abort();
    }
}

// A window started with "PROG" whose working folder is a temporary folder
// of its own (not the program folder).
class Unattended : public ::testing::Test {
public:
    explicit Unattended(bool boot = false)
    {
        previousFolder = QDir::currentPath();
        QDir::setCurrent(workFolder.path());
        makeWindow(boot);
    }
    ~Unattended() override { QDir::setCurrent(previousFolder); }

    // A new window and device, the device's flash all 0x5A.
    void makeWindow(bool boot)
    {
        rig.reset();
        auto state = WindowRig::DefaultState();
        state.boot = boot;
        state.flash.fill(0x5A);
        rig = std::make_unique<WindowRig>(QStringList {QStringLiteral("PROG")}, state);
        m = rig->main.get();
        EXPECT_TRUE(m->PROG->isActive());
        // Held back until the device is attached, so that each test knows
        // what the first tick sees.
        m->PROG->stop();
        rig->device->keepLog = true;
        // The device's switch completes within the 3000 ms wait.
        rig->wait.onWait = [this](uint32_t) {
            WindowRig::Pump(5);
            stopRunaway(rig->wait.waits.size());
        };
    }

    QString inWork(const QString& name) const { return QDir(workFolder.path()).filePath(name); }

    // Plugs the device in and lets the PROG timer run the whole thing.
    void run()
    {
        rig->Attach();
        m->PROG->start();
        ASSERT_TRUE(testing_support::WaitUntil([&] { return m->CloseRequested(); }, 30000));
        EXPECT_FALSE(m->PROG->isActive());
        WindowRig::Pump(5);
    }

    // Set requests of `command` the device received (failed ones included).
    int count(uint8_t command) const
    {
        int n = 0;
        for (const auto& e : rig->device->log)
            n += e.phase == Phase::Send && e.report[1] == command;
        return n;
    }
    // All set requests but those of the identification.
    int countAll() const
    {
        int n = 0;
        for (const auto& e : rig->device->log)
            n += e.phase == Phase::Send && e.report[1] != CMD_GET_INFO;
        return n;
    }
    ::testing::AssertionResult flashHolds(const QByteArray& bytes) const
    {
        return testing_support::FlashHolds(*rig->device, bytes);
    }

    QString previousFolder;
    QTemporaryDir workFolder;
    std::unique_ptr<WindowRig> rig;
    app::TMain* m = nullptr;
};

class UnattendedFromBootloader : public Unattended {
public:
    UnattendedFromBootloader() : Unattended(true) { }
};

TEST_F(Unattended, SwitchesProgramsAndCloses)
{
    const QByteArray bytes = image(3000);
    writeFile(inWork(QStringLiteral("KD718.cbin")), bytes);
    run();
    EXPECT_EQ(count(CMD_APP_RUN_BOOT), 1) << "the device was back as the bootloader within the wait";
    EXPECT_TRUE(flashHolds(bytes));
    EXPECT_EQ(app::TMain::PanelColor(m->PanelBoot), app::ColorSuccess);
    EXPECT_EQ(m->PanelBootFile->text(), QStringLiteral("KD718.cbin"));
    if (WindowRig::RecordsWaits()) {
        EXPECT_EQ(rig->wait.waits, (std::vector<uint32_t> {3000, 3000}));
    }
    EXPECT_EQ(count(CMD_BOOT_RUN_APP), 1);
    EXPECT_FALSE(rig->device->state().boot) << "the device runs its application again";
    EXPECT_TRUE(rig->ui.messages.isEmpty());
    EXPECT_EQ(rig->ui.beeps, 0);
}

TEST_F(UnattendedFromBootloader, NoSwitchWhenTheBootloaderIsAlreadyThere)
{
    const QByteArray bytes = image(200);
    writeFile(inWork(QStringLiteral("KD718.cbin")), bytes);
    run();
    EXPECT_EQ(count(CMD_APP_RUN_BOOT), 0);
    EXPECT_TRUE(flashHolds(bytes));
    if (WindowRig::RecordsWaits()) {
        EXPECT_EQ(rig->wait.waits, std::vector<uint32_t> {3000});
    }
}

// Identification is a device operation: a tick of the run, a click or the
// version check that comes inside its retry waits sends nothing meanwhile,
// and a bootloader whose first info reply was invalid never gets a switch
// command.
TEST_F(UnattendedFromBootloader, NothingInterleavesWithIdentification)
{
    KD718_SKIP_ON_WORKERS("clicks and ticks inside the identification's retry wait");
    writeFile(inWork(QStringLiteral("KD718.cbin")), image(100));
    int infoReplies = 0;
    rig->device->faults = [&](Phase phase, const uint8_t* q, int) {
        return phase == Phase::Fetch && q[1] == CMD_GET_INFO && infoReplies++ == 1 ? Fault::WrongEcho : Fault::None;
    };
    bool identifying = true;
    int sentDuringIdentification = 0;
    rig->wait.onWait = [&](uint32_t ms) {
        if (!identifying || ms != 10)
            return;
        // Inside the 10 ms wait after the invalid reply.
        m->PROGTimer();
        m->PanelAppReadDateTime->click();
        m->PanelBootUpdateAPP->click();
        m->TimerHTTPGetVersionTimer();
        for (const auto& e : rig->device->log)
            sentDuringIdentification += e.phase == Phase::Send && e.report[1] != CMD_GET_INFO;
    };
    rig->Attach();
    identifying = false;
    EXPECT_EQ(sentDuringIdentification, 0);
    EXPECT_EQ(infoReplies, 4) << "type, version (second try) and identifier";
    ASSERT_TRUE(testing_support::WaitUntil([&] { return m->CloseRequested(); }, 30000));
    EXPECT_EQ(count(CMD_APP_RUN_BOOT), 0) << "the bootloader was never told to switch";
    EXPECT_TRUE(flashHolds(image(100)));
}

TEST_F(Unattended, FileMissingFromTheWorkingFolderBeepsAndProgramsNothing)
{
    // A file in the program folder does not count: the name has no folder.
    writeFile(QDir(rig->folder.path()).filePath(QStringLiteral("KD718.cbin")), image(100));
    run();
    EXPECT_EQ(rig->ui.beeps, 1);
    EXPECT_TRUE(rig->ui.messages.isEmpty());
    EXPECT_EQ(count(CMD_APP_RUN_BOOT), 1);
    for (uint8_t c :
         {CMD_BOOT_ERASE_PAGE, CMD_BOOT_LOAD_WORD, CMD_BOOT_WRITE_PAGE, CMD_BOOT_CHECK_PAGE, CMD_BOOT_RUN_APP})
        EXPECT_EQ(count(c), 0) << int(c);
    EXPECT_TRUE(rig->device->state().boot) << "left in its bootloader";
    EXPECT_EQ(rig->device->state().flash[0], 0x5A);
}

TEST_F(UnattendedFromBootloader, FileThatIsPlainlyNoImageIsRefusedLikeAMissingOne)
{
    const struct {
        const char* name;
        QByteArray bytes;
    } rows[] = {
        {"Intel HEX", ":10000000C05A0C945D000C945D000C945D0000C5\r\n:00000001FF\r\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        makeWindow(true);
        writeFile(inWork(QStringLiteral("KD718.cbin")), row.bytes);
        run();
        EXPECT_EQ(rig->ui.beeps, 1);
        EXPECT_TRUE(rig->ui.messages.isEmpty());
        EXPECT_TRUE(rig->ui.yesNoTexts.isEmpty()) << "nobody is there to answer";
        EXPECT_EQ(countAll(), 0) << "nothing is sent";
        EXPECT_FALSE(m->ImageLoaded());
        EXPECT_TRUE(rig->device->state().boot);
        EXPECT_EQ(rig->device->state().flash[0], 0x5A);
    }
}

// A file up to the whole flash area is programmed, its last bytes not FF
// included: its first 28668 bytes, and the area's last four bytes stay FF. A
// file longer than the area is refused like a missing one.
TEST_F(UnattendedFromBootloader, FileSizeDecidesWhetherItIsProgrammed)
{
    const struct {
        int size;
        bool programmed;
    } rows[] = {{28668, true}, {28669, true}, {28672, true}, {28673, false}, {40000, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.size);
        makeWindow(true);
        const QByteArray bytes = image(row.size);
        ASSERT_NE(bytes.right(4), QByteArray(4, '\xFF'));
        writeFile(inWork(QStringLiteral("KD718.cbin")), bytes);
        run();
        EXPECT_TRUE(rig->ui.messages.isEmpty());
        EXPECT_TRUE(rig->ui.yesNoTexts.isEmpty()) << "nobody is there to answer";
        if (row.programmed) {
            EXPECT_TRUE(flashHolds(bytes.left(app::ImageMaxLength)));
            EXPECT_EQ(rig->ui.beeps, 0);
            EXPECT_EQ(app::TMain::PanelColor(m->PanelBoot), app::ColorSuccess);
            EXPECT_FALSE(rig->device->state().boot) << "the device runs its application again";
        } else {
            EXPECT_EQ(rig->ui.beeps, 1);
            EXPECT_EQ(countAll(), 0) << "nothing is sent";
            EXPECT_FALSE(m->ImageLoaded());
            EXPECT_TRUE(rig->device->state().boot);
            EXPECT_EQ(rig->device->state().flash[0], 0x5A);
        }
    }
}

TEST_F(UnattendedFromBootloader, EmptyFileRunsTheProcedureWithItsMessage)
{
    writeFile(inWork(QStringLiteral("KD718.cbin")), QByteArray());
    run();
    EXPECT_EQ(rig->ui.beeps, 0);
    EXPECT_EQ(rig->ui.messages, QStringList {QStringLiteral("Файл не загружен!")});
    EXPECT_EQ(app::TMain::PanelColor(m->PanelBoot), app::ColorFailure);
    EXPECT_EQ(count(CMD_BOOT_ERASE_PAGE), 0);
    EXPECT_EQ(count(CMD_BOOT_RUN_APP), 1);
}

TEST_F(Unattended, CloseWhileWaitingForTheBootloaderEndsTheRun)
{
    KD718_SKIP_ON_WORKERS("closes the window inside the second wait for the bootloader");
    writeFile(inWork(QStringLiteral("KD718.cbin")), image(100));
    // The device never takes the switch command.
    rig->device->faults = [](Phase phase, const uint8_t* request, int) {
        return phase == Phase::Send && request[1] == CMD_APP_RUN_BOOT ? Fault::FailSend : Fault::None;
    };
    rig->wait.onWait = [this](uint32_t) {
        if (rig->wait.waits.size() == 2)
            m->close();
        stopRunaway(rig->wait.waits.size());
    };
    run();
    EXPECT_EQ(rig->wait.waits.size(), 2u);
    EXPECT_EQ(count(CMD_APP_RUN_BOOT), 2 * 3) << "two switch commands of three tries, none after the close";
    EXPECT_EQ(countAll(), 2 * 3) << "and nothing else";
}

TEST_F(UnattendedFromBootloader, TickInsideAnotherOperationWaitsForIt)
{
    writeFile(inWork(QStringLiteral("KD718.cbin")), image(100));
    rig->Attach();
    testing_support::DuringDeviceOperation(*rig, [&] {
        m->PROGTimer();
        EXPECT_EQ(countAll(), 0);
    });
    ASSERT_TRUE(testing_support::WaitUntil([&] { return m->CloseRequested(); }, 30000));
    WindowRig::Pump(5);
    EXPECT_TRUE(flashHolds(image(100)));
}

// --- the two switch buttons ---

TEST(PersonalitySwitch, ButtonsSwitchTheDeviceAndNothingElse)
{
    KD718_SKIP_ON_WORKERS("counts the exchanges between the click and the device's return");
    WindowRig rig;
    rig.Attach();
    auto& m = *rig.main;
    rig.device->keepLog = true;
    const QColor appColour = app::TMain::PanelColor(m.PanelApp);
    const QColor bootColour = app::TMain::PanelColor(m.PanelBoot);

    m.PanelAppRunBoot->click();
    ASSERT_EQ(rig.device->log.size(), 2u);
    EXPECT_EQ(rig.device->log[0].report[1], CMD_APP_RUN_BOOT);
    WindowRig::Pump(5);
    EXPECT_TRUE(m.PanelBoot->isVisibleTo(&m));

    rig.device->log.clear();
    m.PanelBootRunAPP->click();
    ASSERT_EQ(rig.device->log.size(), 2u);
    EXPECT_EQ(rig.device->log[0].report[1], CMD_BOOT_RUN_APP);
    WindowRig::Pump(5);
    EXPECT_TRUE(m.PanelApp->isVisibleTo(&m));

    EXPECT_EQ(app::TMain::PanelColor(m.PanelApp), appColour);
    EXPECT_EQ(app::TMain::PanelColor(m.PanelBoot), bootColour);
    EXPECT_EQ(m.PanelBootRunAPP->text(), QStringLiteral("Пропустить"));
    EXPECT_TRUE(rig.ui.messages.isEmpty());
    EXPECT_TRUE(rig.wait.waits.empty());
}

TEST(PersonalitySwitch, ClicksInsideTheClosingWaitOfAProgrammingRunDoNothing)
{
    KD718_SKIP_ON_WORKERS("clicks inside the closing wait");
    auto state = WindowRig::DefaultState();
    state.boot = true;
    WindowRig rig({}, state);
    rig.Attach();
    auto& m = *rig.main;
    rig.device->keepLog = true;
    rig.wait.onWait = [&](uint32_t) {
        // The panel is enabled again here, so the clicks get through.
        m.PanelBootRunAPP->click();
        m.PanelBootLoadFile->click();
        m.PanelBootUpdateAPP->click();
        EXPECT_TRUE(rig.device->log.empty());
    };
    m.PanelBootUpdateAPP->click(); // no image: straight to the closing wait
    EXPECT_EQ(rig.wait.waits.size(), 1u);
    EXPECT_EQ(rig.ui.messages.size(), 1) << "only the run's own message";
    EXPECT_TRUE(rig.ui.openRequests.empty());
    ASSERT_EQ(rig.device->log.size(), 2u);
    EXPECT_EQ(rig.device->log[0].report[1], CMD_BOOT_RUN_APP);
}

} // namespace
