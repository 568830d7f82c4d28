#pragma once
#include "platform/Http.h"

#include <QByteArray>
#include <QTimer>

#include <curl/curl.h>

#include <exception>
#include <map>
#include <memory>
#include <vector>

class QEventLoop;
class QSocketNotifier;

namespace platform {

// Limits that keep a request from hanging for ever.
struct HttpTimeouts {
    long connectMs = 15000;   // name lookup and TCP connection
    long stallSeconds = 30;   // less than 1 byte/s for this long: the transfer has stalled
    long totalSeconds = 1800; // the whole request, body included
};

// IHttpClient on libcurl's multi interface, driven by the Qt event loop of
// the GUI thread. libcurl (and its TLS library) is initialised by the first
// Get, not by the constructor: a program start does none of that work. On
// the GUI thread: curl's sockets are watched by socket notifiers and its
// time-outs by a timer, so there is no second thread. Get runs a nested event
// loop until the transfer is over. The body bytes are handed to RcvdStream,
// and OnDocBegin/OnDocEnd are called, outside curl's callbacks, so a handler
// may do anything (even pump events) without re-entering curl.
//
// Request: HTTP/1.0, GET, the User-Agent and Accept texts below, redirections
// followed (at most MaxRedirects, http and https only), no proxy (the proxy
// variables of the environment are ignored), no cache headers.
class CurlHttpClient : public IHttpClient {
public:
    static constexpr const char* UserAgent = "Mozilla/4.0 (compatible; ICS)";
    static constexpr const char* AcceptTypes = "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";
    static constexpr long MaxRedirects = 10;

    explicit CurlHttpClient(HttpTimeouts timeouts = {});
    ~CurlHttpClient() override;
    CurlHttpClient(const CurlHttpClient&) = delete;
    CurlHttpClient& operator=(const CurlHttpClient&) = delete;

    // OnDocBegin runs when the body of the final answer starts to arrive (for
    // an empty body of a successful answer: when the answer is complete);
    // OnDocEnd once the request is over, whenever OnDocBegin ran. Throws
    // HttpError afterwards for a failed connection or transfer, a time-out,
    // and a status of 400 or above other than 401 and 407. When the
    // application quits during the request, the transfer is dropped, no
    // further event is called and HttpError is thrown. A body longer than
    // MaxBodyBytes is cut there while it arrives (a declared longer one is
    // refused before it starts), so that a server that lies about its file
    // cannot fill the disk.
    void Get() override;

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

    HttpTimeouts timeouts_;
    CURLM* multi_ = nullptr;
    QTimer timer_;
    std::map<curl_socket_t, Watch> watches_;
    // Notifiers of removed sockets: disabled at once, destroyed only outside
    // curl's and Qt's callbacks.
    std::vector<std::unique_ptr<QSocketNotifier>> retired_;

    // State of the running request.
    CURL* easy_ = nullptr;
    QEventLoop* loop_ = nullptr;
    bool busy_ = false;
    bool done_ = false;
    bool begun_ = false;
    bool storeFailed_ = false;
    bool tooLarge_ = false;
    long long received_ = 0;
    long long maxBody_ = 0;
    bool abort_ = false;
    CURLcode result_ = CURLE_OK;
    QByteArray pending_; // received, not yet handed to RcvdStream
    std::exception_ptr handlerError_;
    char errorText_[CURL_ERROR_SIZE] = {};
};

} // namespace platform
