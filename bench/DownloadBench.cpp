// Wall time of a download through the tool's HTTP client into a file, as the
// update writes it: bench_download URL OUTPUT  ->  "download_ms N bytes M".
#include "platform/CurlHttpClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <memory>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_download URL OUTPUT\n");
        return 2;
    }
    platform::CurlHttpClient client;
    std::unique_ptr<QFile> file;
    client.URL = QString::fromLocal8Bit(argv[1]);
    client.OnDocBegin = [&] {
        file = std::make_unique<QFile>(QString::fromLocal8Bit(argv[2]));
        if (file->open(QIODevice::WriteOnly | QIODevice::Truncate))
            client.RcvdStream = file.get();
    };
    client.OnDocEnd = [&] {
        client.RcvdStream = nullptr;
        file.reset();
    };
    QElapsedTimer clock;
    clock.start();
    try {
        client.Get();
    } catch (const platform::HttpError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const qint64 ms = clock.elapsed();
    std::printf("download_ms %lld bytes %lld\n", static_cast<long long>(ms),
                static_cast<long long>(QFile(QString::fromLocal8Bit(argv[2])).size()));
    return 0;
}
