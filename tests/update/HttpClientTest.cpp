// The libcurl client against a real HTTP server process on loopback.
#include "UpdateTestSupport.h"
#include "platform/CurlHttpClient.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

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

TEST_F(HttpClient, BodyLongerThanAllowedEndsTheRequest)
{
    // Runs a request with the given body limit: did it fail, and how much was stored?
    const auto fetch = [&](long long limit, const QString& url) {
        platform::HttpTimeouts limits = TestTimeouts;
        limits.maxBodyBytes = limit;
        platform::CurlHttpClient limited(limits);
        QBuffer sink;
        limited.OnDocBegin = [&] {
            sink.open(QIODevice::WriteOnly);
            limited.RcvdStream = &sink;
        };
        limited.OnDocEnd = [&] { limited.RcvdStream = nullptr; };
        limited.URL = url;
        bool failed = false;
        try {
            limited.Get();
        } catch (const platform::HttpError&) {
            failed = true;
        }
        return std::pair{failed, sink.data().size()};
    };
    // A server that never ends its body, and a file longer than the limit.
    for (const auto& [limit, path] : {std::pair{1024LL * 1024, QStringLiteral("/endless/x")},
                                       std::pair{100000LL, QStringLiteral("/KD718/KD718.exe")}}) {
        const auto [failed, stored] = fetch(limit, server.Url(path));
        EXPECT_TRUE(failed) << qPrintable(path);
        EXPECT_LE(stored, limit) << qPrintable(path);
    }
    const auto [failed, stored] = fetch(300000, server.Url("/KD718/KD718.exe"));
    EXPECT_FALSE(failed) << "a body of exactly the limit is fine";
    EXPECT_EQ(stored, 300000);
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

} // namespace
