// SPDX-License-Identifier: GPL-3.0-or-later
#include "http/CurlHttpClient.h"
#include "http/CurlLibrary.h"

#include <QSocketNotifier>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <utility>

namespace http {

namespace {

std::atomic<bool> libcurlStarted {false};

// libcurl is set up for the first client that makes a request and cleaned up
// once no client holds a multi handle any more; where it is loaded on
// demand, it is unloaded then: the version check's libraries and their
// memory do not stay for the rest of the program.
std::mutex curlUsersLock;
int curlUsers = 0;

void acquireCurl()
{
    std::lock_guard lock(curlUsersLock);
    if (curlUsers++ == 0)
        curl_global_init(CURL_GLOBAL_DEFAULT);
    libcurlStarted = true;
}

void releaseCurl()
{
    std::lock_guard lock(curlUsersLock);
    if (--curlUsers > 0)
        return;
    curl_global_cleanup();
#ifdef KD718_LIBCURL_UNLOADABLE
    UnloadLibcurl();
#endif
}

HttpFailure failureOf(CURLcode code)
{
    switch (code) {
    case CURLE_OK: return HttpFailure::None;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT: return HttpFailure::Unreachable;
    case CURLE_OPERATION_TIMEDOUT: return HttpFailure::Stalled;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING: return HttpFailure::Broken;
    case CURLE_FILESIZE_EXCEEDED: return HttpFailure::TooLarge;
    case CURLE_WRITE_ERROR: return HttpFailure::NotStored;
    default: return HttpFailure::Other;
    }
}

} // namespace

CurlHttpClient::CurlHttpClient(HttpTimeouts timeouts) : timeouts_(timeouts)
{
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, &context_, [this] { drive(CURL_SOCKET_TIMEOUT, 0); });
}

CurlHttpClient::~CurlHttpClient()
{
    Cancel();
    stop();
}

void CurlHttpClient::stop()
{
    if (multi_) {
        CURLM* multi = std::exchange(multi_, nullptr);
        curl_multi_cleanup(multi); // may still call onSocket and onTimer
        releaseCurl();
    }
    timer_.stop();
    watches_.clear();
    retired_.clear();
}

bool CurlHttpClient::LibcurlStarted()
{
    return libcurlStarted;
}

// libcurl's global set-up loads its TLS library and its configuration: it is
// done for the first request, not at program start.
void CurlHttpClient::start()
{
    if (multi_)
        return;
    acquireCurl();
    multi_ = curl_multi_init();
    if (!multi_) {
        releaseCurl();
        return;
    }
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlHttpClient::onSocket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlHttpClient::onTimer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
}

int CurlHttpClient::onSocket(CURL*, curl_socket_t socket, int what, void* client, void*)
{
    static_cast<CurlHttpClient*>(client)->watch(socket, what);
    return 0;
}

int CurlHttpClient::onTimer(CURLM*, long timeoutMs, void* client)
{
    auto* self = static_cast<CurlHttpClient*>(client);
    // Never call back into curl from here: the timer fires from the event loop.
    if (timeoutMs < 0)
        self->timer_.stop();
    else
        self->timer_.start(int(std::min<long>(timeoutMs, 24L * 3600 * 1000)));
    return 0;
}

size_t CurlHttpClient::onWrite(char* data, size_t size, size_t count, void* client)
{
    auto* self = static_cast<CurlHttpClient*>(client);
    if (self->storeFailed_)
        return 0; // makes curl end the transfer with a write error
    const size_t bytes = size * count;
    const long long room = self->maxBody_ - self->received_;
    if ((long long)bytes > room) {
        // The part up to the limit is stored, the rest refused.
        self->pending_.append(data, qsizetype(room));
        self->received_ = self->maxBody_;
        self->tooLarge_ = true;
        return 0;
    }
    self->received_ += (long long)bytes;
    self->pending_.append(data, qsizetype(bytes));
    return bytes;
}

void CurlHttpClient::watch(curl_socket_t socket, int what)
{
    if (what == CURL_POLL_REMOVE) {
        auto it = watches_.find(socket);
        if (it == watches_.end())
            return;
        for (auto* notifier : {&it->second.read, &it->second.write}) {
            if (*notifier) {
                (*notifier)->setEnabled(false);
                retired_.push_back(std::move(*notifier));
            }
        }
        watches_.erase(it);
        return;
    }
    Watch& w = watches_[socket];
    auto ensure = [this, socket](std::unique_ptr<QSocketNotifier>& notifier, QSocketNotifier::Type type, int events) {
        if (notifier)
            return;
        notifier = std::make_unique<QSocketNotifier>(qintptr(socket), type);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, &context_,
                         [this, socket, events] { drive(socket, events); });
    };
    const bool in = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
    const bool out = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
    if (in)
        ensure(w.read, QSocketNotifier::Read, CURL_CSELECT_IN);
    if (out)
        ensure(w.write, QSocketNotifier::Write, CURL_CSELECT_OUT);
    if (w.read)
        w.read->setEnabled(in);
    if (w.write)
        w.write->setEnabled(out);
}

void CurlHttpClient::drive(curl_socket_t socket, int events)
{
    if (!multi_)
        return;
    int running = 0;
    curl_multi_socket_action(multi_, socket, events, &running);
    bool ended = false;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg == CURLMSG_DONE && easy_ && message->easy_handle == easy_ && !done_) {
            code_ = message->data.result;
            done_ = ended = true;
        }
    }
    if (!easy_)
        return;
    // Outside curl now: hand over what arrived.
    deliver();
    if (ended && easy_) {
        // The end is reported from an event of its own: its handler may
        // destroy the notifier or timer whose signal runs this.
        const quint64 serial = serial_;
        QMetaObject::invokeMethod(
            &context_,
            [this, serial] {
                if (easy_ && serial == serial_)
                    finish();
            },
            Qt::QueuedConnection);
    }
}

void CurlHttpClient::begin()
{
    begun_ = true;
    // A copy: the handler may drop the request, and the request with it.
    const auto open = request_.begin;
    stream_ = open ? open() : nullptr;
}

void CurlHttpClient::deliver()
{
    if (pending_.isEmpty())
        return;
    if (!begun_) {
        const quint64 serial = serial_;
        begin();
        if (!easy_ || serial != serial_)
            return; // the handler dropped the request
    }
    if (stream_ && !storeFailed_ && stream_->write(pending_) != pending_.size())
        storeFailed_ = true;
    pending_.resize(0); // keeps the buffer for the next bytes
}

bool CurlHttpClient::Get(HttpRequest request)
{
    if (easy_)
        return false;
    retired_.clear();
    start();
    if (!multi_)
        return false;
    CURL* e = curl_easy_init();
    if (!e)
        return false;
    request_ = std::move(request);
    done_ = begun_ = storeFailed_ = tooLarge_ = false;
    received_ = 0;
    maxBody_ = std::max<qint64>(request_.maxBodyBytes, 0);
    code_ = CURLE_OK;
    pending_.clear();
    stream_ = nullptr;
    errorText_[0] = '\0';
    url_ = request_.url.toUtf8();
    headers_ = curl_slist_append(nullptr, (std::string("Accept: ") + AcceptTypes).c_str());

    curl_easy_setopt(e, CURLOPT_URL, url_.constData());
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(e, CURLOPT_USERAGENT, UserAgent);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, MaxRedirects);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_PROXY, "");        // direct, whatever the environment says
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L); // no idle socket outlives the request
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, timeouts_.connectMs);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, timeouts_.stallSeconds);
    curl_easy_setopt(e, CURLOPT_TIMEOUT, timeouts_.totalSeconds);
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(maxBody_));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CurlHttpClient::onWrite);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText_);

    easy_ = e;
    ++serial_;
    // Adding the handle arms the timer: the transfer starts from the event
    // loop, after Get has returned.
    if (curl_multi_add_handle(multi_, e) != CURLM_OK) {
        release();
        return false;
    }
    return true;
}

HttpResult CurlHttpClient::result() const
{
    HttpResult r;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &r.status);
    r.document = begun_;
    r.bytes = received_;
    if (tooLarge_)
        r.failure = HttpFailure::TooLarge;
    else if (storeFailed_)
        r.failure = HttpFailure::NotStored;
    else if (code_ != CURLE_OK)
        r.failure = failureOf(code_);
    else if (r.status >= 400 && r.status != 401 && r.status != 407)
        r.failure = HttpFailure::Status;
    const QString url = QString::fromUtf8(url_);
    switch (r.failure) {
    case HttpFailure::None: break;
    case HttpFailure::Status: r.error = QStringLiteral("GET %1: HTTP status %2").arg(url).arg(r.status); break;
    case HttpFailure::TooLarge: r.error = QStringLiteral("GET %1: the body is longer than allowed").arg(url); break;
    case HttpFailure::NotStored: r.error = QStringLiteral("GET %1: the body could not be stored").arg(url); break;
    default:
        r.error = QStringLiteral("GET %1: %2")
                      .arg(url, QString::fromUtf8(errorText_[0] ? errorText_ : curl_easy_strerror(code_)));
    }
    return r;
}

void CurlHttpClient::finish()
{
    deliver();
    if (!easy_)
        return; // dropped by `begin`
    // A successful answer with an empty body is still a document.
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    if (!begun_ && code_ == CURLE_OK && status > 0 && status < 400) {
        const quint64 serial = serial_;
        begin();
        if (!easy_ || serial != serial_)
            return;
    }
    const HttpResult r = result();
    auto end = std::move(request_.end);
    release();
    retired_.clear();
    if (end)
        end(r);
    // No request follows at once: libcurl goes until the next one.
    if (!easy_)
        QTimer::singleShot(0, &context_, [this] {
            if (!easy_)
                stop();
        });
}

void CurlHttpClient::release()
{
    if (easy_) {
        curl_multi_remove_handle(multi_, easy_);
        curl_easy_cleanup(easy_);
        easy_ = nullptr;
    }
    if (headers_) {
        curl_slist_free_all(headers_);
        headers_ = nullptr;
    }
    timer_.stop();
    stream_ = nullptr;
    pending_.clear();
    request_ = {};
    ++serial_;
}

void CurlHttpClient::Cancel()
{
    release();
}

} // namespace http
