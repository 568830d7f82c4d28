#pragma once
#include <QIODevice>
#include <QString>

#include <functional>
#include <stdexcept>

namespace platform {

// Raised by Get for a connection failure or an error status.
class HttpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// HTTP GET of URL into RcvdStream, with a document begin and end event on the
// GUI thread. Get returns when the request is over and keeps the window's
// events flowing meanwhile.
class IHttpClient {
public:
    virtual ~IHttpClient() = default;
    QString URL;
    // The longest body a request takes; a longer one fails the request after
    // its first MaxBodyBytes bytes went to RcvdStream. Read by each Get.
    qint64 MaxBodyBytes = 256LL * 1024 * 1024;
    QIODevice* RcvdStream = nullptr;
    std::function<void()> OnDocBegin;
    std::function<void()> OnDocEnd;
    // Throws HttpError as its last act when the request failed.
    virtual void Get() = 0;
};

} // namespace platform
