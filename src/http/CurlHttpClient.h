// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "http/Http.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <curl/curl.h>

#include <map>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace http {

// IHttpClient on libcurl's multi interface, driven by the event loop of the
// thread that made it: curl's sockets are watched by socket notifiers and its
// time-outs by a timer, so there is no second thread and no nested loop.
// libcurl (and its TLS library) is initialised by the first Get, not by the
// constructor: a program start does none of that work; once a request has
// ended and no other follows at once, the client lets libcurl go again. The body bytes are
// handed to the stream, and the handlers called, outside curl's callbacks;
// `end` is called from an event of its own, so a handler may start the next
// request or destroy what it likes.
//
// Request: HTTP/1.0, GET, the User-Agent and Accept texts below, redirections
// followed (at most MaxRedirects, http and https only), no proxy (the proxy
// variables of the environment are ignored), no cache headers. A body longer
// than the request's limit is cut there while it arrives (a declared longer
// one is refused before it starts), so that a server that lies about its
// file cannot fill the disk.
class CurlHttpClient : public IHttpClient {
public:
    static constexpr const char* UserAgent = "Mozilla/4.0 (compatible; ICS)";
    static constexpr const char* AcceptTypes = "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";
    static constexpr long MaxRedirects = 10;

    explicit CurlHttpClient(HttpTimeouts timeouts = {});
    ~CurlHttpClient() override;
    CurlHttpClient(const CurlHttpClient&) = delete;
    CurlHttpClient& operator=(const CurlHttpClient&) = delete;

    bool Get(HttpRequest request) override;
    void Cancel() override;
    bool Busy() const override { return easy_ != nullptr; }

    // True once a client of this process has initialised libcurl.
    static bool LibcurlStarted();

private:
    struct Watch {
        std::unique_ptr<QSocketNotifier> read;
        std::unique_ptr<QSocketNotifier> write;
    };
    static int onSocket(CURL* easy, curl_socket_t socket, int what, void* client, void* socketData);
    static int onTimer(CURLM* multi, long timeoutMs, void* client);
    static size_t onWrite(char* data, size_t size, size_t count, void* client);
    void start();
    void watch(curl_socket_t socket, int what);
    void drive(curl_socket_t socket, int events);
    void deliver();
    void begin();
    void finish();
    void release();
    void stop(); // ends the multi handle and this client's use of libcurl
    HttpResult result() const;

    HttpTimeouts timeouts_;
    CURLM* multi_ = nullptr;
    QObject context_; // queued calls die with the client
    QTimer timer_;
    std::map<curl_socket_t, Watch> watches_;
    // Notifiers of removed sockets: disabled at once, destroyed only outside
    // curl's and Qt's callbacks.
    std::vector<std::unique_ptr<QSocketNotifier>> retired_;

    // State of the running request.
    HttpRequest request_;
    CURL* easy_ = nullptr;
    curl_slist* headers_ = nullptr;
    QByteArray url_;
    QIODevice* stream_ = nullptr;
    quint64 serial_ = 0; // which request a queued finish belongs to
    bool done_ = false;
    bool begun_ = false;
    bool storeFailed_ = false;
    bool tooLarge_ = false;
    long long received_ = 0;
    long long maxBody_ = 0;
    CURLcode code_ = CURLE_OK;
    QByteArray pending_; // received, not yet handed to the stream
    char errorText_[CURL_ERROR_SIZE] = {};
};

} // namespace http
