// The libcurl client against a real HTTP server process on loopback.
#include "UpdateTestSupport.h"
#include "platform/CurlHttpClient.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

namespace {

using namespace update_test;

class HttpClient : public SharedServerTest {
protected:
    HttpClient()
    {
        server.Put("version", Document({"KD718", "4", "0A1B2C3D", "note"}));
        QByteArray big(300000, '\0');
        for (int i = 0; i < big.size(); ++i)
            big[i] = char(i * 7 + i / 1000);
        server.Put("KD718.exe", big);
        body = big;
        client.OnDocBegin = [this] {
            events << "begin";
            onGuiThread = onGuiThread && QThread::currentThread() == qApp->thread();
            buffer.setData(QByteArray());
            buffer.open(QIODevice::WriteOnly);
            client.RcvdStream = &buffer;
        };
        client.OnDocEnd = [this] {
            events << "end";
            onGuiThread = onGuiThread && QThread::currentThread() == qApp->thread();
            buffer.close();
            client.RcvdStream = nullptr;
        };
    }

    // Runs Get; the error text, or nothing when it returned normally.
    std::optional<std::string> get(const QString& url)
    {
        client.URL = url;
        try {
            client.Get();
        } catch (const platform::HttpError& e) {
            events << "error";
            return std::string(e.what());
        }
        return std::nullopt;
    }

    platform::CurlHttpClient client{TestTimeouts};
    QBuffer buffer;
    QByteArray body;
    QStringList events;
    bool onGuiThread = true;
};

TEST_F(HttpClient, RequestHeadersAndBody)
{
    EXPECT_EQ(get(server.Url("/KD718/KD718.exe")), std::nullopt);
    EXPECT_EQ(events, (QStringList{"begin", "end"}));
    EXPECT_EQ(buffer.data(), body);
    EXPECT_TRUE(onGuiThread);
    const QString log = server.RequestLog();
    EXPECT_TRUE(log.startsWith("GET /KD718/KD718.exe HTTP/1.0\n")) << log.toStdString();
    EXPECT_TRUE(log.contains("\nUser-Agent: Mozilla/4.0 (compatible; ICS)\n")) << log.toStdString();
    EXPECT_TRUE(log.contains("\nAccept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\n"))
        << log.toStdString();
    EXPECT_FALSE(log.contains("Pragma")) << log.toStdString();
    EXPECT_FALSE(log.contains("Cache-Control")) << log.toStdString();
}

struct Outcome {
    const char* name;
    QString path;      // appended to the server's URL
    QStringList events;
    QByteArray stored; // what reached the stream
};

TEST_F(HttpClient, AnswersAndFailures)
{
    const QByteArray page = "<html><body><h1>404 Not Found</h1></body></html>\n";
    server.Put("empty", QByteArray());
    const Outcome cases[] = {
        {"redirect followed", "/redirect/KD718/KD718.exe", {"begin", "end"}, body},
        {"empty body", "/KD718/empty", {"begin", "end"}, QByteArray()},
        {"404 with a body: the page, then the error", "/KD718/missing", {"begin", "end", "error"}, page},
        {"404 without a body", "/bare404/KD718/version", {"error"}, QByteArray()},
        {"redirects without end", "/loop/KD718/version", {"error"}, QByteArray()},
        {"stall after half the body", "/stall/KD718/KD718.exe", {"begin", "end", "error"}, body.left(body.size() / 2)},
    };
    for (const Outcome& c : cases) {
        events.clear();
        buffer.setData(QByteArray());
        get(server.Url(c.path));
        EXPECT_EQ(events, c.events) << c.name;
        EXPECT_EQ(buffer.data(), c.stored) << c.name;
    }
}

TEST_F(HttpClient, ConnectionRefused)
{
    const std::optional<std::string> error = get(QStringLiteral("http://127.0.0.1:%1/KD718/version").arg(ClosedPort()));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(events, QStringList{"error"});
}

// The window keeps living while a request waits: timers fire, and a server
// that never answers is left at the client's time-out.
TEST_F(HttpClient, EventsFlowWhileWaiting)
{
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    const std::optional<std::string> error = get(server.Url("/hang/KD718/version"));
    ticker.stop();
    ASSERT_TRUE(error.has_value());
    EXPECT_GT(ticks, 5);
    EXPECT_NE(error->find("GET http://127.0.0.1"), std::string::npos) << *error;
}

TEST_F(HttpClient, StreamThatCannotStoreFailsTheRequest)
{
    client.OnDocBegin = [this] {
        events << "begin";
        buffer.open(QIODevice::ReadOnly); // writes fail
        client.RcvdStream = &buffer;
    };
    const std::optional<std::string> error = get(server.Url("/KD718/KD718.exe"));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(events, (QStringList{"begin", "end", "error"}));
}

// Each request has its own limit; a longer body is cut at the limit while it
// arrives, one that says it is longer is not taken at all.
TEST_F(HttpClient, BodyLongerThanAllowedEndsTheRequest)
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
        buffer.setData(QByteArray());
        client.MaxBodyBytes = c.limit;
        EXPECT_EQ(get(server.Url(c.path)).has_value(), c.fails);
        EXPECT_EQ(buffer.data().size(), c.stored);
    }
}

TEST_F(HttpClient, OneRequestAtATime)
{
    std::optional<std::string> nested;
    const auto begin = client.OnDocBegin;
    client.OnDocBegin = [&] {
        begin();
        try {
            client.Get();
        } catch (const platform::HttpError& e) {
            nested = e.what();
        }
    };
    EXPECT_EQ(get(server.Url("/KD718/version")), std::nullopt);
    EXPECT_TRUE(nested.has_value());
    EXPECT_EQ(buffer.data(), Document({"KD718", "4", "0A1B2C3D", "note"}));
}

// Nothing of libcurl is set up before the first request (a start of the
// program pays nothing for it); in a process of its own, so that no other
// test has made a request before.
TEST(HttpClientStart, LibcurlStartsWithTheFirstRequest)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            platform::CurlHttpClient client{TestTimeouts};
            const auto rig = MakeWindow(client, QStringLiteral("http://127.0.0.1:%1").arg(ClosedPort()),
                                        QString());
            rig->main->show();
            QCoreApplication::processEvents();
            const bool before = platform::CurlHttpClient::LibcurlStarted();
            rig->main->TimerHTTPGetVersionTimer();
            const bool after = platform::CurlHttpClient::LibcurlStarted();
            std::fprintf(stderr, "started before the first request: %d, after it: %d\n", before, after);
            std::exit(!before && after ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "before the first request: 0, after it: 1");
}

} // namespace
