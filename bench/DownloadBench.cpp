// SPDX-License-Identifier: GPL-3.0-or-later
// An update download, timed in-process against libcurl on its own: the tool's
// HTTP client (libcurl's multi interface driven by the Qt event loop) writing
// into a QFile as the update does, and a plain libcurl transfer
// (curl_easy_perform writing with fwrite, which is what `curl -o` does once
// its process has started), with the same request settings. Neither includes
// a process start. One untimed run of each first (libcurl initialises on the
// first request), then five of each, alternating; the best of each is printed:
//   bench_download URL OUTPUT  ->  "tool_ms N libcurl_ms M bytes B"
#include "http/CurlHttpClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

// The tool's request into the file, the event loop running until it ends;
// milliseconds, or -1 on failure.
qint64 toolDownload(const QString& url, const QString& output)
{
    http::CurlHttpClient client;
    std::unique_ptr<QFile> file;
    http::HttpRequest request;
    request.url = url;
    request.begin = [&] {
        file = std::make_unique<QFile>(output);
        return file->open(QIODevice::WriteOnly | QIODevice::Truncate) ? file.get() : nullptr;
    };
    http::HttpResult result;
    QEventLoop loop;
    request.end = [&](const http::HttpResult& r) {
        result = r;
        file.reset();
        loop.quit();
    };
    QElapsedTimer clock;
    clock.start();
    if (!client.Get(std::move(request)))
        return -1;
    loop.exec();
    if (!result.Ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(result.error));
        return -1;
    }
    return clock.elapsed();
}

size_t writeToFile(char* data, size_t size, size_t count, void* file)
{
    return std::fwrite(data, size, count, static_cast<FILE*>(file));
}

// The same request with libcurl's easy interface into a FILE.
qint64 libcurlDownload(const QByteArray& url, const QByteArray& output)
{
    QElapsedTimer clock;
    clock.start();
    FILE* file = std::fopen(output.constData(), "wb");
    CURL* easy = curl_easy_init();
    if (!file || !easy)
        return -1;
    curl_easy_setopt(easy, CURLOPT_URL, url.constData());
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &writeToFile);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, file);
    const CURLcode result = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    if (std::fclose(file) != 0 || result != CURLE_OK)
        return -1;
    return clock.elapsed();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_download URL OUTPUT\n");
        return 2;
    }
    const QByteArray url = argv[1];
    const QByteArray output = argv[2];
    const QByteArray plainOutput = output + ".libcurl";
    if (toolDownload(QString::fromLocal8Bit(url), QString::fromLocal8Bit(output)) < 0
        || libcurlDownload(url, plainOutput) < 0)
        return 1;
    qint64 tool = -1, plain = -1;
    for (int i = 0; i < 5; ++i) {
        const qint64 t = toolDownload(QString::fromLocal8Bit(url), QString::fromLocal8Bit(output));
        const qint64 p = libcurlDownload(url, plainOutput);
        if (t < 0 || p < 0)
            return 1;
        tool = tool < 0 ? t : std::min(tool, t);
        plain = plain < 0 ? p : std::min(plain, p);
    }
    std::printf("tool_ms %lld libcurl_ms %lld bytes %lld\n", static_cast<long long>(tool),
                static_cast<long long>(plain), static_cast<long long>(QFile(QString::fromLocal8Bit(output)).size()));
    QFile::remove(QString::fromLocal8Bit(plainOutput));
    return 0;
}
