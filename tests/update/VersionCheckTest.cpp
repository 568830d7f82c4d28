// SPDX-License-Identifier: GPL-3.0-or-later
// The version check of the window against a real server process.
#include "UpdateWindowSupport.h"

#include "update/VersionDocument.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

using namespace update_test;
using testing_support::WindowRig;

// The balloon text expected when a newer version is offered; in the other cases LastBalloon() must
// be empty.
const QString NewVersion = QStringLiteral("Доступна новая версия программы!");

// Runs one whole check in a new window and hands the window back, so that a test can look at what
// the check left. What holds for every outcome is tested in check() itself, the rest in the tests.
class VersionCheck : public SharedServerTest {
protected:
    // A fresh window asks `updateServer` for the document.
    std::unique_ptr<WindowRig> check(const QString& updateServer)
    {
        auto rig = MakeWindow(client, updateServer, QString(64, QLatin1Char('1')));
        // The timer is armed in a new window. Its handler is called directly instead of waiting
        // for it to fire, and must stop the timer, or the check would be asked for again.
        EXPECT_TRUE(rig->main->TimerHTTPGetVersion->isActive());
        rig->main->TimerHTTPGetVersionTimer();
        EXPECT_FALSE(rig->main->TimerHTTPGetVersion->isActive());
        EXPECT_TRUE(checked(*rig));
        // Every outcome is silent, and the document never stays behind.
        EXPECT_TRUE(rig->ui.messages.isEmpty());
        EXPECT_EQ(rig->ui.beeps, 0);
        EXPECT_FALSE(QFile::exists(rig->folder.filePath("version")));
        return rig;
    }
    // Lets the check run to its end.
    static bool checked(const WindowRig& rig)
    {
        using State = update::Updater::State;
        // A check ends in one of two states. Current stands for more than an equal version: a
        // malformed document and a server in trouble end there too. False after 60 seconds without
        // either.
        return testing_support::WaitUntil(
            [&] {
                return rig.main->SelfUpdate->state() == State::Current
                    || rig.main->SelfUpdate->state() == State::Offered;
            },
            60000);
    }
    // The two panels must agree, so the answer can be read from the first.
    static bool offered(const WindowRig& rig)
    {
        EXPECT_EQ(rig.main->PanelAppRunUpdate->isEnabled(), rig.main->PanelAppRunUpdate2->isEnabled());
        return rig.main->PanelAppRunUpdate->isEnabled();
    }

    // Shared by the windows of a test and declared in the fixture, so it outlives them.
    http::CurlHttpClient client {TestTimeouts};
};

TEST_F(VersionCheck, Documents)
{
    // The note as raw Windows-1251 bytes; the last case holds the text they must turn into.
    const QByteArray russianNote
        = QByteArray::fromHex("c8f1eff0e0e2ebe5edfb20eef8e8e1eae83a20aba8ebeae0bb20b820b92035209720e3eef2eee2ee");
    struct Case {
        const char* name;
        QByteArray document;
        bool offered;
        QStringList listVersion; // the checksum line and the notes, checked when offered
    };
    // A document needs four lines, an exact tag and a whole number as its version. Versions
    // compare as numbers: as text, "10" would sort before "3". A NUL ends the document: before the
    // checksum it leaves two lines, too few to offer, while in the notes it leaves four, the last
    // cut to "no".
    const Case cases[] = {
        {"newer", Document({"KD718", "4", "0A1B2C3D", "note"}), true, {"0A1B2C3D", "note"}},
        {"same version", Document({"KD718", "3", "0A1B2C3D", "note"}), false, {}},
        {"older version", Document({"KD718", "2", "0A1B2C3D", "note"}), false, {}},
        {"version 10 is newer than 3", Document({"KD718", "10", "0A1B2C3D", "note"}), true, {"0A1B2C3D", "note"}},
        {"three lines", Document({"KD718", "4", "0A1B2C3D"}), false, {}},
        {"lower-case tag", Document({"kd718", "4", "0A1B2C3D", "note"}), false, {}},
        {"tag with a blank", Document({"KD718 ", "4", "0A1B2C3D", "note"}), false, {}},
        {"version 4.1", Document({"KD718", "4.1", "0A1B2C3D", "note"}), false, {}},
        {"version four", Document({"KD718", "four", "0A1B2C3D", "note"}), false, {}},
        {"LF", Document({"KD718", "4", "0A1B2C3D", "note", "", "more"}, "\n"), true, {"0A1B2C3D", "note", "", "more"}},
        {"CR", Document({"KD718", "4", "0A1B2C3D", "note"}, "\r"), true, {"0A1B2C3D", "note"}},
        {"CR LF without a last break", QByteArray("KD718\r\n4\r\n0A1B2C3D\r\nnote"), true, {"0A1B2C3D", "note"}},
        {"NUL before the checksum", QByteArray("KD718\r\n4\r\n") + '\0' + "0A1B2C3D\r\nnote\r\n", false, {}},
        {"NUL in the notes",
         QByteArray("KD718\r\n4\r\n0A1B2C3D\r\nno") + '\0' + "te\r\nmore\r\n",
         true,
         {"0A1B2C3D", "no"}},
        {"Windows-1251 notes",
         "KD718\r\n4\r\n0A1B2C3D\r\n" + russianNote + "\r\n",
         true,
         {"0A1B2C3D", QStringLiteral("Исправлены ошибки: «Ёлка» ё № 5 — готово")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.Put("version", c.document);
        // A new window for the case, because an updater makes one check per run.
        const auto rig = check(server.Url());
        EXPECT_EQ(offered(*rig), c.offered);
        EXPECT_EQ(rig->main->LastBalloon(), c.offered ? NewVersion : QString());
        if (c.offered) {
            // The tag and the version have been taken off the list by now. Of KD718, 4, 0A1B2C3D,
            // note there remain the checksum line and the notes, which are joined again here for
            // the comparison.
            EXPECT_EQ(QStringList {rig->main->SelfUpdate->ChecksumLine()} + rig->main->SelfUpdate->Notes(),
                      c.listVersion);
        }
    }
}

TEST_F(VersionCheck, ServerTroubleIsSilent)
{
    // The fifth line of 40 letters is longer than the first four together, which take 22 bytes
    // with LF or 26 with CR LF. Half of the document therefore reaches past the fourth line, as
    // the last two cases need.
    server.Put("version", Document({"KD718", "4", "0A1B2C3D", "note", QString(40, QLatin1Char('n'))}));
    struct Case {
        const char* name;
        QString updateServer;
    };
    // Where the server goes silent, the client has to give up by itself within the 60 seconds that
    // checked() allows.
    const Case cases[] = {
        {"404 with an error page", server.Url("/elsewhere")},
        {"404 without a body", server.Url("/bare404")},
        {"connection refused", QStringLiteral("http://127.0.0.1:%1").arg(ClosedPort())},
        {"server accepts and stalls", server.Url("/hang")},
        // The first half holds four lines of a good document: a document
        // that did not arrive whole is none.
        {"document stalls after its fourth line", server.Url("/stall")},
        {"connection closed after its fourth line", server.Url("/break")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rig = check(c.updateServer);
        EXPECT_FALSE(offered(*rig));
        EXPECT_EQ(rig->main->LastBalloon(), QString());
    }
}

// An answer that never ends is cut while it arrives: the document file never
// grows beyond what a document may be, and the check stays silent.
TEST_F(VersionCheck, EndlessAnswerIsCutWhileItArrives)
{
    // Not through check(): the watch on the file has to run before the check begins.
    const auto rig = MakeWindow(client, server.Url("/endless"), QString(64, QLatin1Char('1')));
    const QString file = rig->folder.filePath("version");
    qint64 largest = 0;
    QTimer watch;
    // Looks at the file from the same event loop that drives the check. A file that doesn't exist
    // counts as 0 bytes.
    QObject::connect(&watch, &QTimer::timeout, [&] { largest = std::max(largest, QFileInfo(file).size()); });
    watch.start(1);
    rig->main->TimerHTTPGetVersionTimer();
    EXPECT_TRUE(checked(*rig));
    watch.stop();
    // One byte above the limit is enough to tell that an answer is too long, so the file may reach
    // that size but no more.
    EXPECT_LE(largest, update::MaxDocumentBytes + 1);
    EXPECT_FALSE(offered(*rig));
    EXPECT_TRUE(rig->ui.messages.isEmpty());
    EXPECT_FALSE(QFile::exists(file));
}

TEST_F(VersionCheck, RedirectIsFollowed)
{
    server.Put("version", Document({"KD718", "4", "0A1B2C3D", "note"}));
    const auto rig = check(server.Url("/redirect"));
    EXPECT_TRUE(offered(*rig));
    // Both requests must be in the log: the first to the redirecting address, the second to the
    // place it points to. An offer alone would not show which way the document came.
    EXPECT_TRUE(server.RequestLog().contains("GET /redirect/KD718/version HTTP/1.0\n"));
    EXPECT_TRUE(server.RequestLog().contains("GET /KD718/version HTTP/1.0\n"));
}

} // namespace
