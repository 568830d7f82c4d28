// SPDX-License-Identifier: GPL-3.0-or-later
// The updater on its own, without a window, against a server process: the
// states of its two roads, and steps asked for out of turn.
#include <QDir>
#include <QFileInfo>
#include "UpdateWindowSupport.h"
#include "update/Updater.h"

#include <QFile>
#include "os/Logging.h"
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using namespace update_test;

// The lines of kd718.update (at info level) while it lives.
class UpdateLog {
public:
    // Empties the shared list before the handler goes in, so a test sees no lines left by an
    // earlier UpdateLog.
    UpdateLog()
    {
        lines().clear();
        os::SetLogRules(QStringLiteral("kd718.update.info=true"));
        // qInstallMessageHandler takes a plain function pointer, so the lambda can't capture
        // anything and reaches its list through the static lines(). Messages of other categories
        // are dropped while it is installed, not passed on to the previous handler.
        previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& text) {
            if (QLatin1String(context.category) == QLatin1String("kd718.update"))
                lines() << text;
        });
    }
    // Puts back the handler found at construction. The collected lines stay in the list until the
    // next UpdateLog clears them.
    ~UpdateLog()
    {
        qInstallMessageHandler(previous_);
        os::SetLogRules(QString());
    }
    static QStringList& lines()
    {
        static QStringList all;
        return all;
    }

private:
    QtMessageHandler previous_ = nullptr;
};
using State = update::Updater::State;

// Holds what an updater borrows: make() passes plain pointers to `client` and `starter`, and its
// callbacks capture the fixture. The tests keep the updater in a local variable, so it is gone
// before these members are destroyed.
class UpdaterAlone : public SharedServerTest {
protected:
    std::unique_ptr<update::Updater> make()
    {
        update::UpdaterSettings settings;
        settings.programFolder = folder.path();
        settings.updateServer = server.Url();
        settings.publisherKey = PublicKey(key);
        // An announced 4 is newer than this 3, and the saved copy takes its name from it:
        // KD718_V3.exe.
        settings.programVersion = 3;
        auto updater = std::make_unique<update::Updater>(settings, &client, &starter);
        // Notes the length asked for and goes on at the next turn of the event loop, so no real
        // time is spent waiting. With `u` as the timer's context, Qt drops the continuation if the
        // updater is destroyed first.
        updater->SetPause([this, u = updater.get()](uint32_t ms, std::function<void()> then) {
            pauses.push_back(ms);
            QTimer::singleShot(0, u, std::move(then));
        });
        // loopLevel() counts the event loops running in this thread, so a value above 0 means that
        // the state changed under a QEventLoop. The flag stays set once that has happened,
        // whatever later changes bring.
        QObject::connect(updater.get(), &update::Updater::stateChanged, [this](State s) {
            states.push_back(s);
            nestedLoop = nestedLoop || QThread::currentThread()->loopLevel() > 0;
        });
        return updater;
    }
    // Compares the present state, so it suits states in which the updater rests until the next
    // call. Passing ones such as Verifying are proven by the `states` list instead.
    bool reaches(const update::Updater& updater, State state)
    {
        return testing_support::WaitUntil([&] { return updater.state() == state; }, 60000);
    }
    // A file that can't be opened reads like an empty one, so the tests compare with content that
    // isn't empty.
    QByteArray read(const QString& name) const
    {
        QFile file(folder.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    http::CurlHttpClient client {TestTimeouts};
    testing_support::RecordingStarter starter;
    QTemporaryDir folder;
    // GoogleTest builds a new fixture for each test, so each has its own pair. Downloads are
    // signed with it, and make() gives the updater the matching public key.
    signer::Key key = signer::GenerateKey();
    std::vector<State> states;
    std::vector<uint32_t> pauses;
    bool nestedLoop = false; // a step ran inside a nested event loop
};

TEST_F(UpdaterAlone, StatesOfBothRoads)
{
    const UpdateLog log;
    const QByteArray download = Signed(key, "new program");
    server.Put("version", Document({"KD718", "4", ReferenceCrc(download), "note"}));
    server.Put("KD718.exe", download);
    {
        QFile old(folder.filePath("KD718.exe"));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old program");
    }

    // The old instance: check, offer, download, verify, hand over.
    auto updater = make();
    // Calls out of turn must return false and change no state. The full list of states compared
    // further down would show a step that one of them had set off.
    EXPECT_FALSE(updater->Download()) << "nothing offered yet";
    EXPECT_FALSE(updater->HandOver());
    updater->Check();
    ASSERT_TRUE(reaches(*updater, State::Offered));
    // Check() returns nothing, so a refused second check shows in the state: a new one would leave
    // Offered for Checking.
    updater->Check();
    EXPECT_EQ(updater->state(), State::Offered) << "one check per run";
    EXPECT_EQ(updater->AnnouncedVersion(), 4);
    EXPECT_EQ(updater->Notes(), QStringList {"note"});
    EXPECT_FALSE(updater->HandOver()) << "nothing verified yet";
    ASSERT_TRUE(updater->Download());
    // No events are handled between the two calls, so the first download is still under way here.
    EXPECT_FALSE(updater->Download()) << "one download at a time";
    ASSERT_TRUE(reaches(*updater, State::Verified));
    ASSERT_TRUE(updater->HandOver());
    ASSERT_TRUE(reaches(*updater, State::HandedOver));
    // An exact comparison: a state that is repeated, skipped or out of order fails it.
    EXPECT_EQ(states,
              (std::vector<State> {State::Checking, State::Offered, State::Downloading, State::Verifying,
                                   State::Verified, State::HandingOver, State::HandedOver}));
    EXPECT_EQ(read("KD718_V3.exe"), "old program");
    ASSERT_EQ(starter.started.size(), 1u);
    EXPECT_EQ(starter.started[0].first, folder.filePath("KD718_V3.exe"));
    EXPECT_EQ(starter.started[0].second, QStringList {"UPDATE"});
    // The first updater must be gone before `states` is cleared, or it could still add to the list
    // of the second.
    updater.reset();

    // The saved copy, started as the updater: pause, replace, start.
    states.clear();
    // Plays the second process: a new updater that shares nothing with the first but the settings,
    // the folder on disk and the fixture's helpers.
    auto step = make();
    step->RunReplacement(true);
    ASSERT_TRUE(reaches(*step, State::Replaced));
    EXPECT_EQ(states, (std::vector<State> {State::Replacing, State::Replaced}));
    EXPECT_FALSE(nestedLoop);
    // Two pauses of five seconds were asked for; through the replaced pause function they cost no
    // time.
    EXPECT_EQ(pauses, (std::vector<uint32_t> {5000, 5000}));
    EXPECT_EQ(read("KD718.exe"), download);
    EXPECT_FALSE(QFile::exists(folder.filePath("version")));
    // The starter is shared by both updaters: entry 0 is the saved copy from the hand-over, entry
    // 1 the new program, started without arguments.
    ASSERT_EQ(starter.started.size(), 2u);
    EXPECT_EQ(starter.started[1].first, folder.filePath("KD718.exe"));
    EXPECT_TRUE(starter.started[1].second.isEmpty());

    // Each step leaves its line in kd718.update.
    const QString written = UpdateLog::lines().join(QLatin1Char('\n'));
    for (const char* line : {"version check: version 4 announced", "download verified: version 4",
                             "saved the program as", "started the updater", "replaced"})
        EXPECT_TRUE(written.contains(QLatin1String(line))) << line << " in:\n" << written.toStdString();
}

// No hand-over without a saved copy that started: a folder planted as the
// saved copy, or a copy that does not start, leaves the program running, says
// why (handOverFailed) and offers the download again.
TEST_F(UpdaterAlone, HandOverOnlyWithASavedCopyThatStarts)
{
    const QByteArray download = Signed(key, "new program");
    server.Put("version", Document({"KD718", "4", ReferenceCrc(download), "note"}));
    server.Put("KD718.exe", download);
    {
        QFile old(folder.filePath("KD718.exe"));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old program");
    }
    // A folder under the very name the copy needs makes the saving fail, before anything is
    // started.
    ASSERT_TRUE(QDir(folder.path()).mkdir("KD718_V3.exe"));
    auto updater = make();
    std::vector<update::Updater::HandOverFailure> failures;
    bool handedOver = false;
    QObject::connect(updater.get(), &update::Updater::handOverFailed,
                     [&](const update::Updater::HandOverFailure& f) { failures.push_back(f); });
    QObject::connect(updater.get(), &update::Updater::handedOver, [&] { handedOver = true; });
    updater->Check();
    ASSERT_TRUE(reaches(*updater, State::Offered));
    ASSERT_TRUE(updater->Download());
    ASSERT_TRUE(reaches(*updater, State::Verified));

    // Saving fails within the call: HandOver() returns false, and the signal has already come,
    // with no wait in between. `starting` is false because the copy was never made.
    EXPECT_FALSE(updater->HandOver());
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_FALSE(failures[0].starting);
    EXPECT_EQ(failures[0].failure, os::FileFailure::Folder);
    EXPECT_EQ(failures[0].file, folder.filePath("KD718_V3.exe"));
    EXPECT_TRUE(QFileInfo(folder.filePath("KD718_V3.exe")).isDir()) << "left alone";
    // Back in Offered and not in Verified, so the next try has to download again before it can
    // hand over.
    EXPECT_EQ(updater->state(), State::Offered);
    EXPECT_TRUE(starter.started.empty());

    // The folder gone, the copy is saved, but it does not start.
    ASSERT_TRUE(QDir(folder.path()).rmdir("KD718_V3.exe"));
    // Makes the recording starter report a failed start from here on.
    starter.result = false;
    ASSERT_TRUE(updater->Download());
    ASSERT_TRUE(reaches(*updater, State::Verified));
    // True this time, since the copy could be saved. The failed start is reported later through
    // handOverFailed, so the test waits for the second entry.
    ASSERT_TRUE(updater->HandOver());
    ASSERT_TRUE(testing_support::WaitUntil([&] { return failures.size() == 2; }, 10000));
    EXPECT_TRUE(failures[1].starting);
    EXPECT_FALSE(handedOver);
    EXPECT_EQ(updater->state(), State::Offered);
    // The saved copy stays in the folder although its start failed.
    EXPECT_EQ(read("KD718_V3.exe"), "old program");
}

} // namespace
