// SPDX-License-Identifier: GPL-3.0-or-later
// The download of the old instance: the Yes/No box, the checks of the file,
// the copy of itself and the hand-over to the updater.
#include "UpdateWindowSupport.h"
#include "update/SignedProgram.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QRegularExpression>

#include <sodium.h>

#include <gtest/gtest.h>

namespace {

using namespace update_test;
using testing_support::WindowRig;

const QString ChecksumError = QStringLiteral("Ошибка контрольной суммы файла обновления!");
const QString BrokenOff = QStringLiteral("Ошибка загрузки обновления: связь с сервером прервана!");
using State = update::Updater::State;
const auto OldMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
    | QFileDevice::ExeGroup;

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class Download : public SharedServerTest {
protected:
    Download()
    {
        // A program whose checksum has letters in it (for the lower-case case).
        for (int i = 0; !ReferenceCrc(signedProgram).contains(QRegularExpression("[A-F]")); ++i)
            signedProgram = Signed(key, program + QByteArray::number(i));
    }

    // A window that found version 4 with `checksumLine` and `notes`; the
    // server offers `served` (nothing: no program file on the server).
    void offer(const QString& checksumLine, const std::optional<QByteArray>& served,
               const QStringList& notes = {"note"})
    {
        offerFrom(server, checksumLine, served, notes);
    }
    void offerFrom(UpdateServer& host, const QString& checksumLine, const std::optional<QByteArray>& served,
                   const QStringList& notes = {"note"}, const QString& publisherKey = QString())
    {
        ASSERT_TRUE(host.Running());
        host.Put("version", Document(QStringList {"KD718", "4", checksumLine} + notes));
        if (served)
            host.Put("KD718.exe", *served);
        else
            host.Remove("KD718.exe");
        offerFromUrl(host.Url(), publisherKey);
    }
    void offerFromUrl(const QString& updateServer, const QString& publisherKey = QString())
    {
        rig = MakeWindow(client, updateServer, publisherKey.isEmpty() ? PublicKey(key) : publisherKey);
        QFile old(rig->folder.filePath("KD718.exe"));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old program");
        old.close();
        QFile::setPermissions(old.fileName(), OldMode);
        // The pause before the hand-over: recorded, and over at once.
        pauses.clear();
        rig->main->SelfUpdate->SetPause([this](uint32_t ms, std::function<void()> then) {
            pauses.push_back(ms);
            if (onPause)
                onPause(ms);
            QTimer::singleShot(0, rig->main.get(), std::move(then));
        });
        rig->main->TimerHTTPGetVersionTimer();
        ASSERT_TRUE(testing_support::WaitUntil([&] { return rig->main->SelfUpdate->state() == State::Offered; }));
        ASSERT_TRUE(rig->main->PanelAppRunUpdate->isEnabled());
    }
    // Answers the question of a click; after a Yes, lets the download, its
    // checks and a hand-over run to their end.
    void answer(bool yes, QPushButton* button = nullptr)
    {
        rig->ui.yesNoAnswers.push_back(yes);
        (button ? button : rig->main->PanelAppRunUpdate)->click();
        const auto settled = [&] {
            const State s = rig->main->SelfUpdate->state();
            return s == State::Offered || s == State::Rejected || s == State::HandedOver;
        };
        EXPECT_TRUE(testing_support::WaitUntil(settled, 60000));
        testing_support::WindowRig::Pump();
    }
    bool buttonsEnabled() const
    {
        EXPECT_EQ(rig->main->PanelAppRunUpdate->isEnabled(), rig->main->PanelAppRunUpdate2->isEnabled());
        return rig->main->PanelAppRunUpdate->isEnabled();
    }
    QString inFolder(const QString& name) const { return rig->folder.filePath(name); }
    int programRequests() const { return int(server.RequestLog().count("GET /KD718/KD718.exe HTTP/1.0\n")); }

    http::CurlHttpClient client {TestTimeouts};
    std::vector<uint32_t> pauses;
    std::function<void(uint32_t)> onPause;
    signer::Key key = signer::GenerateKey();
    QByteArray program = QByteArray("new program ") + QByteArray(20000, 'x');
    QByteArray signedProgram = Signed(key, program);
    std::unique_ptr<WindowRig> rig;
};

// A saved copy that cannot be made (a folder planted under its name) or
// does not start: the user is told why, the window stays, and the update can
// be tried again.
TEST_F(Download, NoHandOverWithoutASavedCopyThatStarts)
{
    offer(ReferenceCrc(signedProgram), signedProgram);
    ASSERT_TRUE(QDir(rig->folder.path()).mkdir("KD718_V3.exe"));
    answer(true);
    ASSERT_EQ(rig->ui.messages.size(), 1) << rig->ui.messages.join('|').toStdString();
    EXPECT_TRUE(rig->ui.messages[0].startsWith(
        QStringLiteral("Не удалось сохранить копию программы \"%1\":\nэто папка").arg(inFolder("KD718_V3.exe"))))
        << rig->ui.messages[0].toStdString();
    EXPECT_TRUE(
        rig->ui.messages[0].endsWith(QStringLiteral("Обновление не установлено, программа продолжает работу.")));
    EXPECT_TRUE(rig->processes.started.empty());
    EXPECT_FALSE(rig->main->CloseRequested());
    EXPECT_TRUE(rig->main->InstanceHeld());
    EXPECT_TRUE(buttonsEnabled());
    EXPECT_TRUE(QFileInfo(inFolder("KD718_V3.exe")).isDir());

    ASSERT_TRUE(QDir(rig->folder.path()).rmdir("KD718_V3.exe"));
    rig->processes.result = false;
    rig->ui.messages.clear();
    answer(true);
    testing_support::WaitUntil([&] { return rig->ui.messages.size() >= 2; }, 10000);
    ASSERT_EQ(rig->ui.messages.size(), 2) << rig->ui.messages.join('|').toStdString();
    EXPECT_EQ(rig->ui.messages[1],
              QStringLiteral("Не удалось запустить \"%1\".\nОбновление не установлено, программа "
                             "продолжает работу.")
                  .arg(inFolder("KD718_V3.exe")));
    EXPECT_FALSE(rig->main->CloseRequested());
    EXPECT_TRUE(buttonsEnabled());
}

TEST_F(Download, VerifiedDownloadHandsOverToTheSavedCopy)
{
    offer(ReferenceCrc(signedProgram), signedProgram);
    // At the 5 s pause the copy is made and nothing is started yet.
    bool copiedBeforeWait = false, startedBeforeWait = true;
    onPause = [&](uint32_t) {
        copiedBeforeWait = readFile(inFolder("KD718_V3.exe")) == "old program";
        startedBeforeWait = !rig->processes.started.empty();
    };
    answer(true, rig->main->PanelAppRunUpdate2);

    EXPECT_EQ(rig->ui.yesNoTexts, QStringList {"note\n"});
    EXPECT_EQ(rig->ui.yesNoCaptions, QStringList {QStringLiteral("Загрузка обновления :")});
    EXPECT_EQ(programRequests(), 1);
    EXPECT_EQ(rig->ui.beeps, 1);
    EXPECT_EQ(rig->main->LastBalloon(), QStringLiteral("Загрузка обновления завершена.\nТребуется перезапуск."));
    EXPECT_EQ(rig->ui.messages,
              QStringList {QStringLiteral("Загрузка обновления завершена. Программа будет перезапущена.\n"
                                          "Старая версия программы будет сохранена как KD718_V3.exe")});
    EXPECT_TRUE(copiedBeforeWait);
    EXPECT_FALSE(startedBeforeWait);
    EXPECT_EQ(pauses, std::vector<uint32_t> {5000});
    EXPECT_EQ(QFile::permissions(inFolder("KD718_V3.exe")) & 0x7077, OldMode);
    ASSERT_EQ(rig->processes.started.size(), 1u);
    EXPECT_EQ(rig->processes.started[0].first, inFolder("KD718_V3.exe"));
    EXPECT_EQ(rig->processes.started[0].second, QStringList {"UPDATE"});
    EXPECT_TRUE(rig->main->CloseRequested());
    EXPECT_FALSE(rig->main->InstanceHeld());
    // The download stays for the updater; the program file is not touched yet.
    EXPECT_EQ(readFile(inFolder("version")), signedProgram);
    EXPECT_EQ(readFile(inFolder("KD718.exe")), "old program");
    EXPECT_FALSE(buttonsEnabled());
}

TEST_F(Download, RejectedDownloads)
{
    const signer::Key otherKey = signer::GenerateKey();
    const QByteArray otherSigned = Signed(otherKey, program);
    const QByteArray truncated = signedProgram.chopped(1);
    // What the publisher signed before, offered again as version 4.
    const QByteArray oldBuild = Signed(key, program, 3);
    const QByteArray laterBuild = Signed(key, program, 5);
    struct Case {
        const char* name;
        QByteArray served;
        QString checksumLine;
    };
    const Case cases[] = {
        {"wrong checksum", signedProgram, "0A1B2C3D"},
        {"lower-case checksum line", signedProgram, ReferenceCrc(signedProgram).toLower()},
        {"blank after the checksum", signedProgram, ReferenceCrc(signedProgram) + " "},
        {"right checksum, unsigned", program, ReferenceCrc(program)},
        {"right checksum, signed with another key", otherSigned, ReferenceCrc(otherSigned)},
        {"right checksum, truncated", truncated, ReferenceCrc(truncated)},
        {"an old signed build announced as version 4", oldBuild, ReferenceCrc(oldBuild)},
        {"signed as version 5, announced as 4", laterBuild, ReferenceCrc(laterBuild)},
        {"empty file with 00000000", QByteArray(), "00000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        offer(c.checksumLine, c.served);
        answer(true);
        EXPECT_EQ(programRequests(), 1);
        EXPECT_EQ(rig->ui.beeps, 1);
        EXPECT_EQ(rig->ui.messages, QStringList {ChecksumError});
        EXPECT_FALSE(QFile::exists(inFolder("version")));
        EXPECT_FALSE(QFile::exists(inFolder("KD718_V3.exe")));
        EXPECT_TRUE(rig->processes.started.empty());
        EXPECT_FALSE(rig->main->CloseRequested());
        EXPECT_FALSE(buttonsEnabled()) << "they stay disabled until the next start";
        EXPECT_EQ(readFile(inFolder("KD718.exe")), "old program");
        rig.reset();
        server.ClearLog();
    }
}

// Under the neutral point as publisher key the signature R = base point,
// S = 1 passes a plain Ed25519 check for any file: such a build takes nothing.
TEST_F(Download, ForgeryUnderAWeakKeyIsRefused)
{
    QByteArray forged = program;
    signer::Bytes trailer(update::TrailerSize, 0);
    trailer[3] = 4; // version 4
    const unsigned char one[32] = {1};
    ASSERT_GE(sodium_init(), 0);
    ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(trailer.data() + 4, one), 0);
    trailer[4 + 32] = 1;
    std::copy(update::TrailerMagic.begin(), update::TrailerMagic.end(), trailer.end() - 8);
    forged += QByteArray(reinterpret_cast<const char*>(trailer.data()), qsizetype(trailer.size()));

    offerFrom(server, ReferenceCrc(forged), forged, {"note"}, "01" + QString(62, QLatin1Char('0')));
    answer(true);
    EXPECT_EQ(rig->ui.messages, QStringList {ChecksumError});
    EXPECT_FALSE(QFile::exists(inFolder("version")));
    EXPECT_TRUE(rig->processes.started.empty());
    EXPECT_FALSE(rig->main->CloseRequested());
}

TEST_F(Download, ConnectionFailureEnablesTheButtonsAgain)
{
    UpdateServer own;
    offerFrom(own, ReferenceCrc(signedProgram), signedProgram);
    own.Stop();
    answer(true);
    EXPECT_TRUE(buttonsEnabled());
    EXPECT_TRUE(rig->ui.messages.isEmpty());
    EXPECT_EQ(rig->ui.beeps, 0);
    EXPECT_FALSE(QFile::exists(inFolder("version")));
    EXPECT_TRUE(rig->processes.started.empty());
}

// A transfer that stalls or breaks while the file arrives is a network
// failure: its own message, the part is deleted, the buttons come back.
TEST_F(Download, TransferBrokenOffMidFile)
{
    const char* prefixes[] = {"/program-stalls", "/program-breaks"};
    for (const char* prefix : prefixes) {
        SCOPED_TRACE(prefix);
        server.Put("version", Document({"KD718", "4", ReferenceCrc(signedProgram), "note"}));
        server.Put("KD718.exe", signedProgram);
        offerFromUrl(server.Url(prefix));
        answer(true);
        EXPECT_EQ(programRequests(), 0) << "asked through the prefix";
        EXPECT_TRUE(server.RequestLog().contains(QStringLiteral("GET %1/KD718/KD718.exe HTTP/1.0\n").arg(prefix)));
        EXPECT_EQ(rig->ui.beeps, 1);
        EXPECT_EQ(rig->ui.messages, QStringList {BrokenOff});
        EXPECT_TRUE(buttonsEnabled());
        EXPECT_FALSE(QFile::exists(inFolder("version")));
        EXPECT_FALSE(QFile::exists(inFolder("KD718_V3.exe")));
        EXPECT_TRUE(rig->processes.started.empty());
        EXPECT_FALSE(rig->main->CloseRequested());
        rig.reset();
        server.ClearLog();
    }
}

// Closed in the pause before the hand-over, the program still hands over:
// the saved copy is started as it ends.
TEST_F(Download, ClosedDuringThePauseStillHandsOver)
{
    offer(ReferenceCrc(signedProgram), signedProgram);
    std::function<void()> pending;
    rig->main->SelfUpdate->SetPause([&](uint32_t, std::function<void()> then) { pending = std::move(then); });
    rig->ui.yesNoAnswers.push_back(true);
    rig->main->PanelAppRunUpdate->click();
    ASSERT_TRUE(testing_support::WaitUntil([&] { return bool(pending); }, 60000));
    EXPECT_TRUE(rig->processes.started.empty());
    rig->main->close();
    rig->main.reset();
    ASSERT_EQ(rig->processes.started.size(), 1u);
    EXPECT_EQ(rig->processes.started[0].first, inFolder("KD718_V3.exe"));
    EXPECT_EQ(rig->processes.started[0].second, QStringList {"UPDATE"});
    EXPECT_EQ(readFile(inFolder("version")), signedProgram);
}

// An error page goes through the checksum like a file, then the error
// enables the buttons again, and the next Yes downloads again.
TEST_F(Download, ErrorPageThenRetry)
{
    offer(ReferenceCrc(signedProgram), std::nullopt);
    answer(true);
    EXPECT_EQ(rig->ui.messages, QStringList {ChecksumError});
    EXPECT_FALSE(QFile::exists(inFolder("version")));
    EXPECT_TRUE(buttonsEnabled());

    server.Put("KD718.exe", signedProgram);
    answer(true);
    EXPECT_EQ(programRequests(), 2);
    ASSERT_EQ(rig->processes.started.size(), 1u);
    EXPECT_EQ(readFile(inFolder("version")), signedProgram);
}

TEST_F(Download, AnsweringNoChangesNothing)
{
    offer(ReferenceCrc(signedProgram), signedProgram, {"first", "", "third"});
    answer(false);
    EXPECT_EQ(rig->ui.yesNoTexts, QStringList {"first\n\nthird\n"});
    EXPECT_TRUE(buttonsEnabled());
    EXPECT_EQ(programRequests(), 0);
    EXPECT_EQ(rig->ui.beeps, 0);
    EXPECT_FALSE(QFile::exists(inFolder("version")));
    // The user can ask again.
    answer(true);
    EXPECT_EQ(programRequests(), 1);
    EXPECT_EQ(rig->processes.started.size(), 1u);
}

} // namespace
