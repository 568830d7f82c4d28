// SPDX-License-Identifier: GPL-3.0-or-later
// An update download, timed in-process against libcurl on its own: the tool's
// HTTP client (libcurl's multi interface driven by the Qt event loop) writing
// into a QFile as the update does, and a plain libcurl transfer
// (curl_easy_perform writing with fwrite, which is what `curl -o` does once
// its process has started), with the same request settings. Neither includes
// a process start. One untimed run of each first (libcurl initialises on the
// first request), then five of each, alternating; the best of each is printed.
// The window makes its requests through a child process (the same client in
// a process of its own, the body handed back through a pipe): that is timed
// too, the child's start included, as child_ms.
//   bench_download URL OUTPUT  ->  "tool_ms N libcurl_ms M child_ms C bytes B"
#include "http/CurlHttpClient.h"
#include "http/ProcessHttpClient.h"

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
template<typename Client> qint64 toolDownload(const QString& url, const QString& output)
{
    Client client;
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
    if (http::IsHttpRequestChild(argc, argv))
        return http::RunHttpRequestChild(argc, argv);
    QCoreApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_download URL OUTPUT\n");
        return 2;
    }
    const QByteArray url = argv[1];
    const QByteArray output = argv[2];
    const QByteArray plainOutput = output + ".libcurl";
    const QString toolUrl = QString::fromLocal8Bit(url);
    const QString toolOutput = QString::fromLocal8Bit(output);
    if (toolDownload<http::CurlHttpClient>(toolUrl, toolOutput) < 0 || libcurlDownload(url, plainOutput) < 0
        || toolDownload<http::ProcessHttpClient>(toolUrl, toolOutput) < 0)
        return 1;
    qint64 tool = -1, plain = -1, child = -1;
    const auto best = [](qint64& b, qint64 t) { b = b < 0 ? t : std::min(b, t); };
    for (int i = 0; i < 5; ++i) {
        const qint64 t = toolDownload<http::CurlHttpClient>(toolUrl, toolOutput);
        const qint64 p = libcurlDownload(url, plainOutput);
        const qint64 c = toolDownload<http::ProcessHttpClient>(toolUrl, toolOutput);
        if (t < 0 || p < 0 || c < 0)
            return 1;
        best(tool, t);
        best(plain, p);
        best(child, c);
    }
    std::printf("tool_ms %lld libcurl_ms %lld child_ms %lld bytes %lld\n", static_cast<long long>(tool),
                static_cast<long long>(plain), static_cast<long long>(child),
                static_cast<long long>(QFile(toolOutput).size()));
    QFile::remove(QString::fromLocal8Bit(plainOutput));
    return 0;
}
