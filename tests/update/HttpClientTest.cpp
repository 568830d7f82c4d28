// SPDX-License-Identifier: GPL-3.0-or-later
// The HTTP clients against a real HTTP server process on loopback: the
// libcurl client in this process, and the same in a child process.
#include "UpdateWindowSupport.h"
#include "http/CurlHttpClient.h"
#include "http/ProcessHttpClient.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

namespace {

using namespace update_test;
using http::HttpFailure;

constexpr int RequestTimeoutMs = 60000;

enum class Where { InProcess, ChildProcess };

std::unique_ptr<http::IHttpClient> makeClient(Where where)
{
    if (where == Where::InProcess)
        return std::make_unique<http::CurlHttpClient>(TestTimeouts);
    return std::make_unique<http::ProcessHttpClient>(TestTimeouts, QStringLiteral(HTTP_REQUEST_CHILD));
}

class HttpClient : public SharedServerTest, public ::testing::WithParamInterface<Where> {
protected:
    HttpClient()
    {
        server.Put("version", Document({"KD718", "4", "0A1B2C3D", "note"}));
        QByteArray big(300000, '\0');
        for (int i = 0; i < big.size(); ++i)
            big[i] = char(i * 7 + i / 1000);
        server.Put("KD718.exe", big);
        body = big;
    }

    http::HttpRequest request(const QString& url, qint64 limit = 256LL * 1024 * 1024)
    {
        http::HttpRequest r;
        r.url = url;
        r.maxBodyBytes = limit;
        r.begin = [this]() -> QIODevice* {
            events << "begin";
            onGuiThread = onGuiThread && QThread::currentThread() == qApp->thread();
            nestedLoop = nestedLoop || QThread::currentThread()->loopLevel() > 0;
            buffer.close();
            buffer.setData(QByteArray());
            buffer.open(QIODevice::WriteOnly);
            return &buffer;
        };
        r.end = [this](const http::HttpResult& result) {
            events << "end";
            onGuiThread = onGuiThread && QThread::currentThread() == qApp->thread();
            nestedLoop = nestedLoop || QThread::currentThread()->loopLevel() > 0;
            buffer.close();
            last = result;
        };
        return r;
    }

    // Runs a request to its end; its result.
    http::HttpResult get(http::HttpRequest r)
    {
        events.clear();
        last.reset();
        buffer.close();
        buffer.setData(QByteArray());
        EXPECT_TRUE(client.Get(std::move(r)));
        // Nothing runs inside Get: its handlers come from the event loop.
        EXPECT_TRUE(events.isEmpty());
        EXPECT_TRUE(testing_support::WaitUntil([&] { return last.has_value(); }, RequestTimeoutMs));
        EXPECT_FALSE(client.Busy());
        return last.value_or(http::HttpResult {});
    }
    http::HttpResult get(const QString& url) { return get(request(url)); }

    std::unique_ptr<http::IHttpClient> owned = makeClient(GetParam());
    http::IHttpClient& client = *owned;
    QBuffer buffer;
    QByteArray body;
    QStringList events;
    std::optional<http::HttpResult> last;
    bool onGuiThread = true;
    bool nestedLoop = false; // a handler ran inside a nested event loop
};

TEST_P(HttpClient, RequestHeadersAndBody)
{
    const http::HttpResult result = get(server.Url("/KD718/KD718.exe"));
    EXPECT_TRUE(result.Ok()) << result.error.toStdString();
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.bytes, body.size());
    EXPECT_EQ(events, (QStringList {"begin", "end"}));
    EXPECT_EQ(buffer.data(), body);
    EXPECT_TRUE(onGuiThread);
    EXPECT_FALSE(nestedLoop);
    const QString log = server.RequestLog();
    EXPECT_TRUE(log.startsWith("GET /KD718/KD718.exe HTTP/1.0\n")) << log.toStdString();
    EXPECT_TRUE(log.contains("\nUser-Agent: Mozilla/4.0 (compatible; ICS)\n")) << log.toStdString();
    EXPECT_TRUE(log.contains("\nAccept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\n"))
        << log.toStdString();
    EXPECT_FALSE(log.contains("Pragma")) << log.toStdString();
    EXPECT_FALSE(log.contains("Cache-Control")) << log.toStdString();
}

// How each answer ends: what reached the stream, and the failure named.
TEST_P(HttpClient, AnswersAndFailures)
{
    const QByteArray page = "<html><body><h1>404 Not Found</h1></body></html>\n";
    server.Put("empty", QByteArray());
    struct Case {
        const char* name;
        QString url;
        HttpFailure failure;
        QStringList events;
        QByteArray stored;
    };
    const Case cases[] = {
        {"redirect followed", server.Url("/redirect/KD718/KD718.exe"), HttpFailure::None, {"begin", "end"}, body},
        {"empty body", server.Url("/KD718/empty"), HttpFailure::None, {"begin", "end"}, QByteArray()},
        {"404 with a body: the page, then the failure",
         server.Url("/KD718/missing"),
         HttpFailure::Status,
         {"begin", "end"},
         page},
        {"404 without a body", server.Url("/bare404/KD718/version"), HttpFailure::Status, {"end"}, QByteArray()},
        {"redirects without end", server.Url("/loop/KD718/version"), HttpFailure::Other, {"end"}, QByteArray()},
        {"connection refused",
         QStringLiteral("http://127.0.0.1:%1/KD718/version").arg(ClosedPort()),
         HttpFailure::Unreachable,
         {"end"},
         QByteArray()},
        {"no answer", server.Url("/hang/KD718/version"), HttpFailure::Stalled, {"end"}, QByteArray()},
        {"stall after half the body",
         server.Url("/stall/KD718/KD718.exe"),
         HttpFailure::Stalled,
         {"begin", "end"},
         body.left(body.size() / 2)},
        {"connection closed after half the body",
         server.Url("/break/KD718/KD718.exe"),
         HttpFailure::Broken,
         {"begin", "end"},
         body.left(body.size() / 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const http::HttpResult result = get(c.url);
        EXPECT_EQ(int(result.failure), int(c.failure)) << result.error.toStdString();
        EXPECT_EQ(result.document, c.events.contains("begin"));
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(buffer.data(), c.stored);
        if (!result.Ok()) {
            EXPECT_TRUE(result.error.startsWith("GET " + c.url.left(20))) << result.error.toStdString();
        }
    }
}

// The event loop is all a request needs: timers keep firing while a server
// that never answers is left at the client's time-out.
TEST_P(HttpClient, EventsFlowWhileWaiting)
{
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    const http::HttpResult result = get(server.Url("/hang/KD718/version"));
    ticker.stop();
    EXPECT_FALSE(result.Ok());
    EXPECT_GT(ticks, 5);
}

TEST_P(HttpClient, StreamThatCannotStoreFailsTheRequest)
{
    http::HttpRequest r = request(server.Url("/KD718/KD718.exe"));
    r.begin = [this]() -> QIODevice* {
        events << "begin";
        buffer.open(QIODevice::ReadOnly); // writes fail
        return &buffer;
    };
    EXPECT_EQ(int(get(std::move(r)).failure), int(HttpFailure::NotStored));
    EXPECT_EQ(events, (QStringList {"begin", "end"}));
}

// Each request has its own limit; a longer body is cut at the limit while it
// arrives, one that says it is longer is not taken at all.
TEST_P(HttpClient, BodyLongerThanAllowedEndsTheRequest)
{
    struct Case {
        const char* name;
        QString path;
        qint64 limit;
        bool fails;
        qint64 stored;
    };
    const Case cases[] = {
        {"endless body", "/endless/x", 1024 * 1024, true, 1024 * 1024},
        {"a file longer than the limit", "/KD718/KD718.exe", 100000, true, 0},
        {"a body of exactly the limit", "/KD718/KD718.exe", 300000, false, 300000},
        {"the next request has its own limit", "/KD718/KD718.exe", 300001, false, 300000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const http::HttpResult result = get(request(server.Url(c.path), c.limit));
        EXPECT_EQ(result.failure == HttpFailure::TooLarge, c.fails) << result.error.toStdString();
        EXPECT_EQ(buffer.data().size(), c.stored);
    }
}

// One request at a time; a dropped request calls nothing any more, and the
// next one runs as usual (also when started from a handler).
TEST_P(HttpClient, OneRequestAtATimeAndCancel)
{
    EXPECT_TRUE(client.Get(request(server.Url("/hang/KD718/version"))));
    EXPECT_TRUE(client.Busy());
    EXPECT_FALSE(client.Get(request(server.Url("/KD718/version"))));
    client.Cancel();
    EXPECT_FALSE(client.Busy());
    QTest::qWait(200);
    EXPECT_TRUE(events.isEmpty());

    // Dropped while its body arrives, from its own begin handler.
    http::HttpRequest dropped = request(server.Url("/stall/KD718/KD718.exe"));
    dropped.begin = [this]() -> QIODevice* {
        events << "begin";
        client.Cancel();
        return nullptr;
    };
    EXPECT_TRUE(client.Get(std::move(dropped)));
    EXPECT_TRUE(testing_support::WaitUntil([&] { return !events.isEmpty(); }, RequestTimeoutMs));
    QTest::qWait(200);
    EXPECT_EQ(events, QStringList {"begin"});

    // The next request, started from the end handler of another.
    std::optional<http::HttpResult> second;
    http::HttpRequest first = request(server.Url("/KD718/version"));
    first.end = [&](const http::HttpResult&) {
        http::HttpRequest next = request(server.Url("/KD718/version"));
        next.end = [&](const http::HttpResult& r) { second = r; };
        EXPECT_TRUE(client.Get(std::move(next)));
    };
    EXPECT_TRUE(client.Get(std::move(first)));
    EXPECT_TRUE(testing_support::WaitUntil([&] { return second.has_value(); }, RequestTimeoutMs));
    EXPECT_TRUE(second && second->Ok());
    EXPECT_EQ(buffer.data(), Document({"KD718", "4", "0A1B2C3D", "note"}));
}

bool libcurlMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/libcurl.so");
}

// Where libcurl is loaded on demand, it goes again once the requests are over
// (the version check's memory does not stay for the rest of the program), and
// the next request loads it again; a request that follows from the end
// handler keeps it.
// Through the child process, libcurl is never loaded here at all.
TEST_P(HttpClient, LibcurlIsUnloadedOnceTheRequestsAreOver)
{
    if (!KD718_LIBCURL_ON_DEMAND)
        GTEST_SKIP() << "libcurl is linked with the program";
    ASSERT_TRUE(testing_support::WaitUntil([] { return !libcurlMapped(); }, RequestTimeoutMs)) << "before";
    for (int round = 0; round < 2; ++round) {
        bool mappedMeanwhile = false;
        auto r = request(server.Url("/KD718/version"));
        r.begin = [&, open = r.begin] {
            mappedMeanwhile = libcurlMapped();
            return open();
        };
        EXPECT_TRUE(get(std::move(r)).Ok());
        EXPECT_EQ(mappedMeanwhile, GetParam() == Where::InProcess) << round;
        EXPECT_TRUE(testing_support::WaitUntil([] { return !libcurlMapped(); }, RequestTimeoutMs)) << round;
    }
    std::optional<http::HttpResult> second;
    auto first = request(server.Url("/KD718/version"));
    first.end = [&](const http::HttpResult&) {
        auto next = request(server.Url("/KD718/KD718.exe"));
        next.end = [&](const http::HttpResult& r) { second = r; };
        EXPECT_TRUE(client.Get(std::move(next)));
    };
    EXPECT_TRUE(client.Get(std::move(first)));
    EXPECT_TRUE(testing_support::WaitUntil([&] { return second.has_value(); }, RequestTimeoutMs));
    EXPECT_TRUE(second && second->Ok());
    EXPECT_EQ(buffer.data(), body);
}

INSTANTIATE_TEST_SUITE_P(Clients, HttpClient, ::testing::Values(Where::InProcess, Where::ChildProcess),
                         [](const ::testing::TestParamInfo<Where>& kind) {
                             return kind.param == Where::InProcess ? "InProcess" : "ChildProcess";
                         });

// A child that does not do its part ends the request as a failure, with its
// end handler run once and the client free for the next request. The child
// here is a shell that gets the request's arguments as $1 to $6.
class HttpChild : public SharedServerTest { };

TEST_F(HttpChild, ChildThatFailsEndsTheRequest)
{
    struct Case {
        const char* name;
        QString program;
        QString script;
        HttpFailure failure;
        const char* said;
    };
    const QString sh = QStringLiteral("/bin/sh");
    const Case cases[] = {
        {"no such program", QStringLiteral("/nonexistent/kd718"), QString(), HttpFailure::Other,
         "could not be started"},
        {"ends without a result", sh, QStringLiteral("printf B; exit 0"), HttpFailure::Other, "ended with status 0"},
        {"stopped", sh, QStringLiteral("printf B; kill -9 $$"), HttpFailure::Other, "was stopped"},
        {"writes something else", sh, QStringLiteral("echo hello"), HttpFailure::Other, "something else"},
        {"body bytes before the body", sh, QStringLiteral("printf 'D\\001\\000\\000\\000x'"), HttpFailure::Other,
         "before the body began"},
        {"a result that cannot be read", sh, QStringLiteral("printf 'E\\002\\000\\000\\000{x'"), HttpFailure::Other,
         "cannot be read"},
        {"more body than allowed ($2 is the limit)", sh,
         QStringLiteral("printf 'BD\\020\\000\\000\\0000123456789abcdef'; sleep 5"), HttpFailure::TooLarge,
         "longer than allowed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList arguments
            = c.script.isEmpty() ? QStringList() : QStringList {QStringLiteral("-c"), c.script, sh};
        http::ProcessHttpClient client(TestTimeouts, c.program, arguments);
        int ends = 0;
        http::HttpResult last;
        QBuffer body;
        body.open(QIODevice::WriteOnly);
        http::HttpRequest r;
        r.url = server.Url("/KD718/version");
        r.maxBodyBytes = 8;
        r.begin = [&]() -> QIODevice* { return &body; };
        r.end = [&](const http::HttpResult& result) {
            ++ends;
            last = result;
        };
        ASSERT_TRUE(client.Get(std::move(r)));
        EXPECT_TRUE(testing_support::WaitUntil([&] { return ends > 0; }, RequestTimeoutMs));
        QTest::qWait(50);
        EXPECT_EQ(ends, 1);
        EXPECT_FALSE(client.Busy());
        EXPECT_EQ(int(last.failure), int(c.failure)) << last.error.toStdString();
        EXPECT_TRUE(last.error.contains(QLatin1String(c.said))) << last.error.toStdString();
        EXPECT_TRUE(last.error.startsWith("GET " + server.Url("/KD718/version"))) << last.error.toStdString();
        EXPECT_LE(body.data().size(), 8);
    }
}

// This process's children, running or not yet reaped (from /proc/PID/stat:
// the parent's id is the field after the state, behind the name's ")").
int children()
{
    const QByteArray self = QByteArray::number(QCoreApplication::applicationPid());
    int n = 0;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!pid.at(0).isDigit() || !f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = f.readAll();
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        n += fields.size() > 1 && fields[1] == self;
    }
    return n;
}

// A request dropped while its child waits for the server, or a client
// destroyed meanwhile, leaves no process behind.
TEST_F(HttpChild, DroppedRequestLeavesNoProcess)
{
    for (const bool destroyed : {false, true}) {
        SCOPED_TRACE(destroyed ? "client destroyed" : "request cancelled");
        // A child left to itself would wait for the server for ten minutes.
        const http::HttpTimeouts patient {5000, 600, 1200};
        auto client = std::make_unique<http::ProcessHttpClient>(patient, QStringLiteral(HTTP_REQUEST_CHILD));
        bool ended = false;
        http::HttpRequest r;
        r.url = server.Url("/hang/KD718/version");
        r.end = [&](const http::HttpResult&) { ended = true; };
        const int before = children(); // the server's process
        ASSERT_TRUE(client->Get(std::move(r)));
        ASSERT_TRUE(testing_support::WaitUntil([&] { return children() > before; }, RequestTimeoutMs));
        if (destroyed)
            client.reset();
        else
            client->Cancel();
        EXPECT_TRUE(testing_support::WaitUntil([&] { return children() == before; }, RequestTimeoutMs));
        QTest::qWait(50);
        EXPECT_FALSE(ended);
    }
}

// Nothing of libcurl is set up before the first request (a start of the
// program pays nothing for it); in a process of its own, so that no other
// test has made a request before.
TEST(HttpClientStart, LibcurlStartsWithTheFirstRequest)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            http::CurlHttpClient client {TestTimeouts};
            const auto rig = MakeWindow(client, QStringLiteral("http://127.0.0.1:%1").arg(ClosedPort()), QString());
            rig->main->show();
            QCoreApplication::processEvents();
            const bool before = http::CurlHttpClient::LibcurlStarted();
            rig->main->TimerHTTPGetVersionTimer();
            const bool after = http::CurlHttpClient::LibcurlStarted();
            std::fprintf(stderr, "started before the first request: %d, after it: %d\n", before, after);
            std::exit(!before && after ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "before the first request: 0, after it: 1");
}

} // namespace
