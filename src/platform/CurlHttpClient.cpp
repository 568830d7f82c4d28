/*
 * Runs one HTTP GET at a time on libcurl inside the Qt event loop. Get sets up the transfer and
 * waits in a nested loop; curl tells onSocket and onTimer which sockets and time-out it wants
 * watched, and the notifiers and the timer then call drive, which lets curl work. Body bytes go
 * from onWrite into pending_, and deliver hands them on once curl has returned, with OnDocBegin
 * ahead of the first. Failures during the transfer are noted in flags, which Get turns into
 * exceptions when the transfer is over.
 */
#include "platform/CurlHttpClient.h"

#include <QEventLoop>
#include <QScopeGuard>
#include <QSocketNotifier>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>

namespace platform {

namespace {

std::atomic<bool> libcurlStarted{false};

void initCurlOnce()
{
    static std::once_flag once;
    // The set-up is process-wide, so all clients share this one run.
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        libcurlStarted = true;
    });
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

} // namespace

CurlHttpClient::CurlHttpClient(HttpTimeouts timeouts)
    : timeouts_(timeouts)
{
    timer_.setSingleShot(true);
    // CURL_SOCKET_TIMEOUT tells curl that time has passed, not that a socket is ready. The timer
    // is single-shot because curl asks for the next time-out through onTimer.
    QObject::connect(&timer_, &QTimer::timeout, [this] { drive(CURL_SOCKET_TIMEOUT, 0); });
}

CurlHttpClient::~CurlHttpClient()
{
    timer_.stop();
    // The clean-up may still report sockets to onSocket, which changes watches_ and retired_, so
    // both are emptied only after it.
    if (multi_)
        curl_multi_cleanup(multi_);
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
    initCurlOnce();
    multi_ = curl_multi_init();
    if (!multi_)
        throw HttpError("libcurl could not be initialised");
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
    // A negative time-out means that curl wants no timer. Long ones are capped at 24 hours,
    // 86,400,000 ms, which fits the int QTimer takes.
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
    if (self->abort_ || self->storeFailed_)
        return 0; // makes curl end the transfer with a write error
    const size_t bytes = size * count;
    // With a limit of 100 and 90 bytes received, a block of 16 has room for 10: those are kept,
    // tooLarge_ is set and the 0 returned ends the transfer.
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
        // curl may ask for the removal while this very notifier's activated signal is running, by
        // way of drive. Destroying it here would pull it from under its own call, so it is
        // switched off and parked in retired_.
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
    auto ensure = [this, socket](std::unique_ptr<QSocketNotifier>& notifier, QSocketNotifier::Type type,
                                 int events) {
        if (notifier)
            return;
        notifier = std::make_unique<QSocketNotifier>(qintptr(socket), type);
        QObject::connect(notifier.get(), &QSocketNotifier::activated,
                         [this, socket, events] { drive(socket, events); });
    };
    const bool in = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
    const bool out = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
    if (in)
        ensure(w.read, QSocketNotifier::Read, CURL_CSELECT_IN);
    if (out)
        ensure(w.write, QSocketNotifier::Write, CURL_CSELECT_OUT);
    // Notifiers are kept and switched as curl's wishes change. From CURL_POLL_INOUT to
    // CURL_POLL_IN the write one must go off, or a writable socket would wake the loop again and
    // again.
    if (w.read)
        w.read->setEnabled(in);
    if (w.write)
        w.write->setEnabled(out);
}

void CurlHttpClient::drive(curl_socket_t socket, int events)
{
    int running = 0;
    curl_multi_socket_action(multi_, socket, events, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg == CURLMSG_DONE && easy_ && message->easy_handle == easy_) {
            result_ = message->data.result;
            done_ = true;
        }
    }
    // Outside a request there is nobody to deliver to and no loop to end.
    if (!easy_)
        return;
    // Outside curl now: hand over what arrived.
    deliver();
    if ((done_ || abort_) && loop_)
        loop_->quit();
}

void CurlHttpClient::begin()
{
    // Set before the handler runs, so that a handler that pumps events does not get a second
    // OnDocBegin, and so that OnDocEnd follows even when OnDocBegin throws.
    begun_ = true;
    try {
        if (OnDocBegin)
            OnDocBegin();
    } catch (...) {
        handlerError_ = std::current_exception();
        abort_ = true;
    }
}

void CurlHttpClient::deliver()
{
    if (pending_.isEmpty() || abort_)
        return;
    if (!begun_)
        begin();
    if (abort_)
        return;
    // A short write counts as a failure; onWrite then refuses the next block, which ends the
    // transfer. Without a RcvdStream the bytes are dropped.
    if (RcvdStream && !storeFailed_ && RcvdStream->write(pending_) != pending_.size())
        storeFailed_ = true;
    pending_.resize(0); // keeps the buffer for the next bytes
}

void CurlHttpClient::Get()
{
    if (busy_)
        throw HttpError("a request is already running");
    // Comes before busy_ is set: if it throws, no guard exists yet to clear the flag.
    start();
    busy_ = true;
    done_ = begun_ = storeFailed_ = abort_ = tooLarge_ = false;
    received_ = 0;
    // A negative limit becomes 0, and then onWrite refuses the first body byte.
    maxBody_ = std::max<qint64>(MaxBodyBytes, 0);
    result_ = CURLE_OK;
    pending_.clear();
    handlerError_ = nullptr;
    errorText_[0] = '\0';
    // Every way out from here on, exceptions included, leaves the client ready for another Get.
    auto idle = qScopeGuard([this] {
        busy_ = false;
        easy_ = nullptr;
        loop_ = nullptr;
        pending_.clear();
    });

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy)
        throw HttpError("libcurl could not start a request");
    // curl keeps a pointer to this list instead of copying it, so it has to live until the
    // transfer is over.
    std::unique_ptr<curl_slist, ListDeleter> headers(
        curl_slist_append(nullptr, (std::string("Accept: ") + AcceptTypes).c_str()));
    const QByteArray url = URL.toUtf8();
    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, url.constData());
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(e, CURLOPT_USERAGENT, UserAgent);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, MaxRedirects);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_PROXY, ""); // direct, whatever the environment says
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
    // Adding the handle makes curl ask for a time-out through onTimer; the transfer gets going
    // when that timer fires in the loop below.
    if (curl_multi_add_handle(multi_, e) != CURLM_OK)
        throw HttpError("libcurl could not start a request");
    bool cancelled = false;
    while (!done_ && !abort_) {
        QEventLoop loop;
        loop_ = &loop;
        const int exitCode = loop.exec();
        loop_ = nullptr;
        // exec() gives -1 at once while the application is quitting.
        if (exitCode != 0 && !done_) {
            cancelled = true;
            break;
        }
    }
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    // Removing the handle can still close sockets through onSocket and retire their notifiers, so
    // retired_ is emptied after it, when the nested loop has ended and none of their signals is
    // running.
    curl_multi_remove_handle(multi_, e);
    easy_ = nullptr;
    timer_.stop();
    retired_.clear();
    if (cancelled)
        throw HttpError("request cancelled: the program is closing");

    if (!abort_)
        deliver();
    // A successful answer with an empty body is still a document.
    if (!begun_ && !abort_ && result_ == CURLE_OK && status > 0 && status < 400)
        begin();
    if (begun_) {
        try {
            if (OnDocEnd)
                OnDocEnd();
        } catch (...) {
            // The first exception wins: one from OnDocBegin is not replaced by one from OnDocEnd.
            if (!handlerError_)
                handlerError_ = std::current_exception();
        }
    }
    if (handlerError_)
        std::rethrow_exception(handlerError_);
    // Checked before result_, which holds only curl's general write error after onWrite has
    // refused a block.
    if (tooLarge_)
        throw HttpError(std::string("GET ") + url.constData() + ": the body is longer than allowed");
    if (result_ != CURLE_OK) {
        const char* text = errorText_[0] ? errorText_ : curl_easy_strerror(result_);
        throw HttpError(std::string("GET ") + url.constData() + ": " + text);
    }
    // Reached when the store failed on bytes after which curl had no more to write, so that curl
    // itself reports success.
    if (storeFailed_)
        throw HttpError(std::string("GET ") + url.constData() + ": the body could not be stored");
    // The body of an error answer has already gone to RcvdStream by now: a 404 page is stored,
    // OnDocEnd runs, and then this throws.
    if (status >= 400 && status != 401 && status != 407)
        throw HttpError(std::string("GET ") + url.constData() + ": HTTP status " + std::to_string(status));
}

} // namespace platform
