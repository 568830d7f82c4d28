// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QIODevice>
#include <QString>

#include <functional>

namespace http {

// How a request ended.
enum class HttpFailure {
    None,        // the whole answer arrived, with a status below 400 (or 401 or 407)
    Status,      // the whole answer arrived, with an error status (400 or above, but 401 and 407)
    Unreachable, // no connection: the name is unknown, the connection refused or not made in time
    Stalled,     // the transfer stood still (or the whole request took too long)
    Broken,      // the connection ended before the answer was complete
    TooLarge,    // the body is longer than the request allows
    NotStored,   // the body could not be written where it was to go
    Other,       // anything else libcurl refused (endless redirections, a protocol error)
};

// The network failed before the answer was complete (as opposed to an
// answer that arrived whole but is not wanted).
inline bool IsTransferFailure(HttpFailure failure)
{
    return failure == HttpFailure::Unreachable || failure == HttpFailure::Stalled || failure == HttpFailure::Broken
        || failure == HttpFailure::Other;
}

struct HttpResult {
    HttpFailure failure = HttpFailure::None;
    long status = 0;       // the status of the last answer; 0 when none came
    bool document = false; // the body began to arrive (the request's `begin` ran)
    qint64 bytes = 0;      // body bytes received
    QString error;         // what failed, for the log
    bool Ok() const { return failure == HttpFailure::None; }
};

// Limits that keep a request from hanging for ever.
struct HttpTimeouts {
    long connectMs = 15000;   // name lookup and TCP connection
    long stallSeconds = 30;   // less than 1 byte/s for this long: the transfer has stalled
    long totalSeconds = 1800; // the whole request, body included
};

struct HttpRequest {
    QString url;
    // The longest body the request takes; a longer one fails the request
    // (TooLarge) after its first maxBodyBytes bytes went to the stream.
    qint64 maxBodyBytes = 256LL * 1024 * 1024;
    // Runs when the body of the final answer starts to arrive (for an empty
    // body of a successful answer: when the answer is complete). Returns the
    // stream that receives the body, byte for byte as it arrives; nullptr
    // drops it.
    std::function<QIODevice*()> begin;
    // Runs once when the request is over, whatever its outcome. The stream
    // from `begin` is not written to afterwards.
    std::function<void(const HttpResult&)> end;
};

// HTTP GET on the thread that owns the client (the GUI thread), without
// blocking it and without a nested event loop: Get starts the request and
// returns, and the handlers run later from the event loop, never inside Get
// or Cancel. One request at a time.
class IHttpClient {
public:
    virtual ~IHttpClient() = default;
    // Starts the request; false, and no handler runs, when one is running.
    virtual bool Get(HttpRequest request) = 0;
    // Drops the running request, if any: none of its handlers runs any more.
    virtual void Cancel() = 0;
    virtual bool Busy() const = 0;
};

} // namespace http
