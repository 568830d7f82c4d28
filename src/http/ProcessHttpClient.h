// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "http/Http.h"

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QStringList>

#include <optional>

namespace http {

// IHttpClient that makes each request in a child process: the program starts
// itself with ChildArgument, the child makes the request with the libcurl
// client and hands the answer back through a pipe. libcurl, its TLS library
// and what they allocate live and die with the child, so a window that asks
// its update server once keeps none of it (OpenSSL, once loaded, cannot be
// unloaded again). The request is the libcurl client's, with the same
// limits; its handlers run on the thread that owns this client, from the
// event loop, never inside Get or Cancel; `end` from an event of its own.
//
// The child writes records to its standard output: "B" when the body
// begins, "D" with a 4-byte little-endian length and that many body bytes,
// and "E" with a 4-byte length and a JSON object, the result. A child that
// ends without its result, or writes anything else, ends the request as
// HttpFailure::Other.
class ProcessHttpClient : public IHttpClient {
public:
    static constexpr const char* ChildArgument = "--http-request-child";

    // `program` started with `arguments`, then ChildArgument and the
    // request's, is the child; by default the running program itself.
    explicit ProcessHttpClient(HttpTimeouts timeouts = {}, QString program = QStringLiteral("/proc/self/exe"),
                               QStringList arguments = {});
    ~ProcessHttpClient() override;
    ProcessHttpClient(const ProcessHttpClient&) = delete;
    ProcessHttpClient& operator=(const ProcessHttpClient&) = delete;

    bool Get(HttpRequest request) override;
    void Cancel() override;
    bool Busy() const override { return child_ != nullptr; }

private:
    void read();
    bool take(); // one record from buffer_; false when it needs more bytes
    void fail(HttpFailure failure, const QString& why);
    void childEnded();
    void finish(HttpResult result);
    void dropChild();

    HttpTimeouts timeouts_;
    QString program_;
    QStringList arguments_;
    QObject context_; // queued calls die with the client; owns the children

    // State of the running request.
    HttpRequest request_;
    QProcess* child_ = nullptr; // a child of context_: stopped and reaped with the client at the latest
    QByteArray buffer_;         // read from the child, not yet taken
    qsizetype taken_ = 0;
    QIODevice* stream_ = nullptr;
    bool begun_ = false;
    qint64 received_ = 0;
    quint64 serial_ = 0;                // which request a queued end belongs to
    std::optional<HttpResult> result_;  // the child's end record
    std::optional<HttpResult> outcome_; // how the request ended; its end handler is on its way
};

// True when the program was started as the child of a ProcessHttpClient:
// its first argument is ProcessHttpClient::ChildArgument.
bool IsHttpRequestChild(int argc, char** argv);

// The child's side: makes the request its arguments name, writes its records
// to the standard output, and returns the exit status (0 when the result was
// written, whatever it says). Makes a QCoreApplication of its own.
int RunHttpRequestChild(int argc, char** argv);

} // namespace http
