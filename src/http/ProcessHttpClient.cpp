// SPDX-License-Identifier: GPL-3.0-or-later
#include "http/ProcessHttpClient.h"
#include "http/CurlHttpClient.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace http {

namespace {

// Runs an HTTP GET in a child process, so that the parent does no libcurl work for it. The child
// drives a CurlHttpClient and writes records to its standard output: one begin letter, data
// records with body bytes, one end record with the result as JSON. In the parent, Get launches the
// child, read and take turn its output into calls of the request's handlers, and childEnded or
// fail settles the outcome that finish reports later. The serial number ties signals and queued
// calls to their request; dropChild raises it, so late ones do nothing.
constexpr char BeginRecord = 'B';
constexpr char DataRecord = 'D';
constexpr char EndRecord = 'E';
// Data and end records have this header; a begin record is the bare letter, with no length after
// it.
constexpr qsizetype HeaderBytes = 5;             // the record's letter and its length
constexpr quint32 MaxResultBytes = 64 * 1024;    // an end record is a short JSON object
constexpr qsizetype MaxChunkBytes = 1024 * 1024; // the child writes what curl hands it, 16 KiB or so

// Lowest byte first, whatever the machine's byte order: 300 (0x012C) is written as 2C 01 00 00.
void putLength(char* at, quint32 length)
{
    for (int i = 0; i < 4; ++i)
        at[i] = char((length >> (8 * i)) & 0xFF);
}

quint32 lengthAt(const char* at)
{
    quint32 length = 0;
    // The cast to quint8 matters where char is signed: a byte 0x80 would otherwise widen to
    // 0xFFFFFF80 and set the higher bytes too.
    for (int i = 0; i < 4; ++i)
        length |= quint32(quint8(at[i])) << (8 * i);
    return length;
}

// The failure travels as its enum number, so both ends must agree on the order of HttpFailure.
// Numbers go as doubles, exact up to 2^53.
QJsonObject toJson(const HttpResult& r)
{
    return {{QStringLiteral("failure"), int(r.failure)},
            {QStringLiteral("status"), double(r.status)},
            {QStringLiteral("document"), r.document},
            {QStringLiteral("bytes"), double(r.bytes)},
            {QStringLiteral("error"), r.error}};
}

// Only `failure` is required: if it is missing or not a whole number it reads as -1 and the text
// is rejected, as is JSON that is not an object. Other missing fields become 0, false or empty.
std::optional<HttpResult> fromJson(const QByteArray& text)
{
    QJsonParseError error {};
    const QJsonObject o = QJsonDocument::fromJson(text, &error).object();
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    const int failure = o.value(QStringLiteral("failure")).toInt(-1);
    if (failure < int(HttpFailure::None) || failure > int(HttpFailure::Other))
        return std::nullopt;
    HttpResult r;
    r.failure = HttpFailure(failure);
    r.status = long(o.value(QStringLiteral("status")).toDouble());
    r.document = o.value(QStringLiteral("document")).toBool();
    r.bytes = qint64(o.value(QStringLiteral("bytes")).toDouble());
    r.error = o.value(QStringLiteral("error")).toString();
    return r;
}

// The child's standard output, written whole or not at all: the parent reads
// it as it comes, so a slow reader holds the transfer up, and a parent that
// is gone ends the child (SIGPIPE, or the write's error).
bool writeAll(const char* data, qsizetype length)
{
    while (length > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, data, size_t(length));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // A pipe may take only part of the data; the loop goes on with the rest.
        data += n;
        length -= n;
    }
    return true;
}

bool writeRecord(char letter, const char* data, qsizetype length)
{
    char header[HeaderBytes];
    header[0] = letter;
    putLength(header + 1, quint32(length));
    return writeAll(header, HeaderBytes) && writeAll(data, length);
}

// The body's stream in the child: every write is a data record.
class RecordStream : public QIODevice {
public:
    RecordStream() { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 length) override
    {
        // Splits long writes so that no record exceeds what take accepts: 2.5 MiB becomes records
        // of 1, 1 and 0.5 MiB.
        for (qint64 done = 0; done < length;) {
            const qsizetype chunk = qsizetype(std::min<qint64>(length - done, MaxChunkBytes));
            // The -1 makes QIODevice::write return something other than the length, which
            // CurlHttpClient treats as a body that could not be stored.
            if (!writeRecord(DataRecord, data + done, chunk))
                return -1;
            done += chunk;
        }
        return length;
    }
};

} // namespace

ProcessHttpClient::ProcessHttpClient(HttpTimeouts timeouts, QString program, QStringList arguments)
    : timeouts_(timeouts), program_(std::move(program)), arguments_(std::move(arguments))
{
}

ProcessHttpClient::~ProcessHttpClient()
{
    Cancel();
}

// False only while a request is running. A child that fails to start is reported through the end
// handler, not by the return value.
bool ProcessHttpClient::Get(HttpRequest request)
{
    if (child_)
        return false;
    // The state of the last request went with its child (dropChild).
    request_ = std::move(request);
    const quint64 serial = ++serial_;

    child_ = new QProcess(&context_);
    QProcess* child = child_;
    // What the child says on stderr (its warnings) goes where the program's own goes.
    child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child->setStandardInputFile(QProcess::nullDevice());
    QObject::connect(child, &QProcess::readyReadStandardOutput, &context_, [this, serial] {
        if (serial == serial_)
            read();
    });
    QObject::connect(child, &QProcess::finished, &context_, [this, serial] {
        if (serial == serial_)
            childEnded();
    });
    // QProcess emits no `finished` for a process that never started, so this case needs its own
    // signal. Other errors are left to childEnded.
    QObject::connect(child, &QProcess::errorOccurred, &context_, [this, serial](QProcess::ProcessError error) {
        if (serial == serial_ && error == QProcess::FailedToStart)
            fail(HttpFailure::Other,
                 QStringLiteral("the request's process could not be started (%1)")
                     .arg(child_ ? child_->errorString() : QString()));
    });
    QStringList arguments = arguments_;
    // RunHttpRequestChild reads these by position, so the order here and there must change
    // together.
    arguments << QString::fromLatin1(ChildArgument) << request_.url << QString::number(request_.maxBodyBytes)
              << QString::number(timeouts_.connectMs) << QString::number(timeouts_.stallSeconds)
              << QString::number(timeouts_.totalSeconds);
    // Started from the event loop: a child that cannot be started ends the
    // request there too, never inside Get.
    QMetaObject::invokeMethod(
        &context_,
        [this, serial, arguments] {
            // A Cancel between Get and this event has already dropped the child; it must not be
            // started then.
            if (serial != serial_ || !child_)
                return;
            child_->start(program_, arguments, QIODevice::ReadOnly);
        },
        Qt::QueuedConnection);
    return true;
}

void ProcessHttpClient::read()
{
    if (!child_)
        return;
    buffer_.append(child_->readAllStandardOutput());
    const quint64 serial = serial_;
    // Each take consumes one record. The loop ends at an incomplete record, a result, a failure,
    // or when the begin handler drops the request.
    while (serial == serial_ && child_ && !result_ && !outcome_ && take()) { }
    if (serial != serial_ || !child_)
        return;
    // Consumed bytes are removed once, after the loop, so the pointers take holds into the buffer
    // stay valid. After a drop this is skipped: dropChild has reset buffer_ and taken_, which may
    // belong to a new request.
    buffer_.remove(0, taken_);
    taken_ = 0;
}

// Handles the record at taken_ and returns true if the next may follow. An incomplete record
// leaves taken_ alone and is tried again when more arrives: a data record of 3 bytes needs 5 + 3 =
// 8, so with 6 present it waits.
bool ProcessHttpClient::take()
{
    const qsizetype left = buffer_.size() - taken_;
    if (left < 1)
        return false;
    const char* at = buffer_.constData() + taken_;
    if (at[0] == BeginRecord) {
        ++taken_;
        if (begun_) {
            fail(HttpFailure::Other, QStringLiteral("the request's process began the body twice"));
            return false;
        }
        begun_ = true;
        // A copy: the handler may drop the request, and the request with it.
        const quint64 serial = serial_;
        const auto open = request_.begin;
        QIODevice* stream = open ? open() : nullptr;
        // The handler may have cancelled and even started another request; its stream must not end
        // up in that one's state.
        if (serial != serial_)
            return false;
        stream_ = stream;
        return true;
    }
    if (at[0] != DataRecord && at[0] != EndRecord) {
        fail(HttpFailure::Other, QStringLiteral("the request's process wrote something else than its records"));
        return false;
    }
    if (left < HeaderBytes)
        return false;
    const quint32 length = lengthAt(at + 1);
    // Checked before waiting for the contents, so that a wrong length cannot make the buffer grow
    // towards 4 GiB.
    if ((at[0] == EndRecord && length > MaxResultBytes) || (at[0] == DataRecord && length > MaxChunkBytes)) {
        fail(HttpFailure::Other, QStringLiteral("the request's process wrote a record too long"));
        return false;
    }
    if (left < HeaderBytes + qsizetype(length))
        return false;
    const char* data = at + HeaderBytes;
    taken_ += HeaderBytes + qsizetype(length);
    if (at[0] == EndRecord) {
        result_ = fromJson(QByteArray(data, length));
        if (!result_)
            fail(HttpFailure::Other, QStringLiteral("the request's process wrote a result that cannot be read"));
        // The end is given once the child has ended.
        return false;
    }
    if (!begun_) {
        fail(HttpFailure::Other, QStringLiteral("the request's process sent body bytes before the body began"));
        return false;
    }
    received_ += length;
    // The child's client applies the same limit; this checks what really arrives. With a limit of
    // 100 and 90 received, 10 more bytes pass and 11 fail. A negative limit counts as 0.
    if (received_ > std::max<qint64>(request_.maxBodyBytes, 0)) {
        fail(HttpFailure::TooLarge, QStringLiteral("the body is longer than allowed"));
        return false;
    }
    if (stream_ && stream_->write(data, length) != qint64(length)) {
        fail(HttpFailure::NotStored, QStringLiteral("the body could not be stored"));
        return false;
    }
    return true;
}

void ProcessHttpClient::childEnded()
{
    // After a failure the killed child also finishes; the outcome is already settled then.
    if (!child_ || outcome_)
        return;
    read(); // what is left in the pipe
    if (!child_)
        return;
    // If read has just failed the request, for instance over an unreadable result, the fail below
    // does nothing and the first reason stands.
    if (!result_) {
        const QString how = child_->exitStatus() == QProcess::CrashExit
            ? QStringLiteral("was stopped")
            : QStringLiteral("ended with status %1").arg(child_->exitCode());
        fail(HttpFailure::Other, QStringLiteral("the request's process %1 before its result").arg(how));
        return;
    }
    HttpResult r = *result_;
    // What the parent itself saw replaces the child's own account of the body.
    r.document = begun_;
    r.bytes = received_;
    finish(r);
}

void ProcessHttpClient::fail(HttpFailure failure, const QString& why)
{
    if (!child_ || outcome_)
        return;
    HttpResult r;
    r.failure = failure;
    r.document = begun_;
    r.bytes = received_;
    r.error = QStringLiteral("GET %1: %2").arg(request_.url, why);
    // finish only queues the report, so the child is stopped here rather than left transferring
    // until then.
    child_->kill();
    finish(r);
}

// The end handler runs from an event of its own: it may start the next
// request or destroy what it likes. A Cancel before that event drops it too.
void ProcessHttpClient::finish(HttpResult result)
{
    outcome_ = std::move(result);
    const quint64 serial = serial_;
    QMetaObject::invokeMethod(
        &context_,
        [this, serial] {
            if (serial != serial_ || !outcome_)
                return;
            // Result and handler are taken out first, because dropChild clears both. It runs
            // before the handler so that the handler finds the client idle and can call Get; no
            // member is touched after the call.
            const HttpResult r = *outcome_;
            auto end = std::move(request_.end);
            dropChild();
            if (end)
                end(r);
        },
        Qt::QueuedConnection);
}

// Resets the client to idle; harmless without a child. The object is never deleted directly, as
// this can run inside one of its own signals, such as when the begin handler cancels.
void ProcessHttpClient::dropChild()
{
    ++serial_;
    stream_ = nullptr;
    request_ = {};
    buffer_.clear();
    taken_ = 0;
    begun_ = false;
    received_ = 0;
    result_.reset();
    outcome_.reset();
    QProcess* child = std::exchange(child_, nullptr);
    if (!child)
        return;
    child->disconnect(&context_);
    if (child->state() == QProcess::NotRunning) {
        child->deleteLater();
        return;
    }
    // Stopped now and reaped from the event loop: nothing here waits for it
    // (a client destroyed first reaps it then).
    QObject::connect(child, &QProcess::finished, child, &QObject::deleteLater);
    child->kill();
}

void ProcessHttpClient::Cancel()
{
    dropChild();
}

bool IsHttpRequestChild(int argc, char** argv)
{
    return argc >= 2 && std::strcmp(argv[1], ProcessHttpClient::ChildArgument) == 0;
}

// Exit status: 0 once the end record is written, even for a failed request; 2 for unusable
// arguments or a lost parent; 3 if the request did not start or its result could not be written.
int RunHttpRequestChild(int argc, char** argv)
{
#if defined(__linux__)
    // The child goes with its parent, however the parent ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that ends after the prctl call; one that ended earlier
    // shows as parent 1.
    if (::getppid() == 1)
        return 2;
#endif
    if (argc != 7)
        return 2;
    QCoreApplication application(argc, argv);
    bool ok[4] = {};
    HttpTimeouts timeouts;
    HttpRequest request;
    request.url = QString::fromUtf8(argv[2]);
    request.maxBodyBytes = QByteArray(argv[3]).toLongLong(&ok[0]);
    timeouts.connectMs = QByteArray(argv[4]).toLong(&ok[1]);
    timeouts.stallSeconds = QByteArray(argv[5]).toLong(&ok[2]);
    timeouts.totalSeconds = QByteArray(argv[6]).toLong(&ok[3]);
    if (!std::all_of(std::begin(ok), std::end(ok), [](bool b) { return b; }))
        return 2;

    // Declared before the client, so that it outlives the client that writes to it.
    RecordStream body;
    CurlHttpClient client(timeouts);
    int status = 3;
    request.begin = [&body]() -> QIODevice* {
        if (!writeAll(&BeginRecord, 1))
            return nullptr;
        return &body;
    };
    request.end = [&status](const HttpResult& result) {
        const QByteArray text = QJsonDocument(toJson(result)).toJson(QJsonDocument::Compact);
        status = writeRecord(EndRecord, text.constData(), text.size()) ? 0 : 3;
        QCoreApplication::exit(0);
    };
    if (!client.Get(std::move(request)))
        return 3;
    // The client's handlers run only from this loop, and the end handler leaves it. The loop's own
    // return value is not used; `status` carries the outcome.
    QCoreApplication::exec();
    return status;
}

} // namespace http
