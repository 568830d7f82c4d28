// SPDX-License-Identifier: GPL-3.0-or-later
#include "trace/TraceFile.h"

#include "os/Files.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace trace {

namespace {

// Turns events of the HID layer into JSON lines and writes them through zlib, plain or compressed.
// Open checks and locks the file, writes the header line and starts the flusher thread. Write
// stamps an event and queues it in pending_; the flusher, or an urgent Write itself, swaps that
// queue out and hands it to writeEvents. The two mutexes are taken in a fixed order, mutex_ for
// the queue and then fileMutex_ for the file, which keeps batches in sequence. Finish stops the
// thread, writes what is left and closes the file.
constexpr const char* HeaderKey = "kd718_trace";

const char* kindName(Event::Kind kind)
{
    switch (kind) {
    case Event::Arrive: return "arrive";
    case Event::Remove: return "remove";
    case Event::Open: return "open";
    case Event::Close: return "close";
    case Event::Set: return "set";
    case Event::Get: return "get";
    case Event::Pause: return "pause";
    }
    return "?";
}

QByteArray jsonString(const QString& s)
{
    // The string is wrapped in an array because a QJsonDocument holds an array or an object, not a
    // bare string. Cutting off the first and last byte leaves the string with its quotes and
    // escapes: ["a"] becomes "a".
    QByteArray a = QJsonDocument(QJsonArray {s}).toJson(QJsonDocument::Compact);
    return a.mid(1, a.size() - 2);
}

} // namespace

QString Describe(const Event& e)
{
    switch (e.kind) {
    case Event::Set: return QStringLiteral("set %1").arg(QString::fromLatin1(e.data.toHex(' ')));
    case Event::Get: return QStringLiteral("get of report %1 (%2 bytes)").arg(e.GetReportId()).arg(e.data.size());
    case Event::Pause: return QStringLiteral("pause of %1 ms").arg(e.ms);
    case Event::Open: return QStringLiteral("open");
    case Event::Close: return QStringLiteral("close");
    // The three texts go in with one arg call, so a "%2" inside a device path is not taken for a
    // place marker.
    case Event::Arrive: return QStringLiteral("arrival of %1 (\"%2\", \"%3\")").arg(e.path, e.vendor, e.product);
    case Event::Remove: return QStringLiteral("removal");
    }
    return {};
}

void AppendEvent(QByteArray& line, const Event& e)
{
    // Builds the digits from the back of the buffer: 305 gives 5, then 0, then 3. The longest
    // int64_t takes 19 digits and a sign, so 24 bytes are enough, and the do loop makes 0 come out
    // as "0".
    auto number = [&line](int64_t n) {
        char digits[24];
        char* end = digits + sizeof digits;
        char* p = end;
        const bool negative = n < 0;
        // Negated as unsigned, because -n would overflow for the smallest int64_t.
        uint64_t u = negative ? uint64_t(0) - uint64_t(n) : uint64_t(n);
        do
            *--p = char('0' + u % 10);
        while (u /= 10);
        if (negative)
            *--p = '-';
        line.append(p, end - p);
    };
    line += "{\"";
    // The kind is the key and the device number its value, so an open of device 1 starts with
    // {"open":1.
    line += kindName(e.kind);
    line += "\":";
    number(e.device);
    line += ",\"t\":";
    number(e.t);
    if (e.kind == Event::Arrive) {
        line += ",\"path\":" + jsonString(e.path);
        line += ",\"vendor\":" + jsonString(e.vendor);
        line += ",\"product\":" + jsonString(e.product);
    }
    if (e.kind == Event::Open || e.kind == Event::Set || e.kind == Event::Get) {
        line += ",\"us\":";
        number(e.us);
    }
    if (e.kind == Event::Set || e.kind == Event::Get) {
        static const char hex[] = "0123456789abcdef";
        line += ",\"data\":\"";
        for (const char c : e.data) {
            line += hex[uint8_t(c) >> 4];
            line += hex[uint8_t(c) & 15];
        }
        line += '"';
    }
    // A reportId of -1 means the ID asked for is data[0]. The key is then left out, and the reader
    // falls back to the same -1.
    if (e.kind == Event::Get && e.reportId >= 0) {
        line += ",\"id\":";
        number(e.reportId);
    }
    if (e.kind == Event::Pause) {
        line += ",\"ms\":";
        number(e.ms);
    }
    // A call that succeeded writes none of these keys: their absence reads back as ok true, error
    // 0 and closed false, which keeps the common line short.
    if (e.IsCall() && e.kind != Event::Pause && !e.ok) {
        line += ",\"ok\":false";
        if (e.error) {
            line += ",\"errno\":";
            number(e.error);
        }
        if (e.closed)
            line += ",\"closed\":true";
    }
    line += '}';
}

QByteArray FormatEvent(const Event& e)
{
    QByteArray line;
    line.reserve(96);
    AppendEvent(line, e);
    return line;
}

// --- writing ---

TraceWriter::~TraceWriter()
{
    // After an explicit Finish this second one finds no thread to join, no file and an empty
    // queue, so it changes nothing.
    Finish();
}

QString TraceWriter::Open(const QString& file, const QString& program, int version, const QString& replayed)
{
    // Both locks are held until Open returns: the flusher started below blocks on mutex_ until the
    // header is written and error_ has been copied into the result.
    std::lock_guard lock(mutex_);
    std::lock_guard fileLock(fileMutex_);
    name_ = file;
    auto refuse
        = [&file](const QString& why) { return QStringLiteral("The trace %1 is not written: %2").arg(file, why); };
    if (file.isEmpty())
        return QStringLiteral("The trace cannot be written: no file is named");
    const QByteArray name = QFile::encodeName(file);
    // Only a new name or a regular file (or a link to one) may become the
    // trace: a FIFO, a device or a socket is refused before it is opened
    // (opening one can wait for ever or have effects of its own), and again
    // once open, non-blocking, in case the name changed meanwhile.
    struct stat info { };
    if (::stat(name.constData(), &info) == 0) {
        if (!S_ISREG(info.st_mode))
            return refuse(QStringLiteral("it is %1; a trace is written only into a regular file or a new one")
                              .arg(os::EnglishKindOf(info.st_mode)));
    } else if (errno != ENOENT) {
        return QStringLiteral("The trace %1 cannot be written: %2").arg(file, os::EnglishSystemErrorText(errno));
    } else if (::lstat(name.constData(), &info) == 0) {
        // A link to nothing would make a file wherever it points.
        return refuse(QStringLiteral("it is a symbolic link to nothing; name a new file or a trace"));
    }
    // A new file is made only where the name is (no link may appear meanwhile).
    const bool made = ::lstat(name.constData(), &info) != 0;
    // With O_EXCL the open fails if something, even a link, took the name after the lstat above.
    // An existing file is opened without truncation, because its content still has to be checked.
    const int fd
        = ::open(name.constData(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (made ? O_EXCL : 0), 0666);
    if (fd < 0)
        return QStringLiteral("The trace %1 cannot be written: %2").arg(file, os::EnglishSystemErrorText(errno));
    // The text is an argument, so it is built, errno included, before close can change errno.
    auto closeAnd = [fd](const QString& text) {
        ::close(fd);
        return text;
    };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return closeAnd(refuse(QStringLiteral("it is not a regular file")));
    // Device and inode are compared, not names, so another path or a link to the replayed trace is
    // caught too. This has to come before the truncation below.
    if (!replayed.isEmpty()) {
        struct stat source { };
        if (::stat(QFile::encodeName(replayed).constData(), &source) == 0 && source.st_dev == info.st_dev
            && source.st_ino == info.st_ino)
            return closeAnd(refuse(QStringLiteral("it is the trace being replayed; record into another file")));
    }
    // Held until the trace is closed: a second program recording into the
    // same file is refused instead of writing over this one.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return closeAnd(errno == EWOULDBLOCK
                            ? refuse(QStringLiteral("another program is recording into it now; name another file"))
                            : refuse(os::EnglishSystemErrorText(errno)));
    if (info.st_size > 0) {
        // Only a trace is replaced: a file given by mistake stays as it is.
        const int probeFd = ::dup(fd);
        gzFile probe = probeFd >= 0 ? gzdopen(probeFd, "rb") : nullptr;
        if (!probe && probeFd >= 0)
            ::close(probeFd);
        char first[64] = {};
        const int got = probe ? gzread(probe, first, sizeof first - 1) : -1;
        if (probe)
            gzclose(probe);
        // gzread hands back plain text as it is and unpacks gzip, so one check of the first bytes
        // covers both forms. An unreadable probe gives -1 and is refused as well.
        if (got <= 0 || !QByteArray(first, got).startsWith(QByteArray("{\"") + HeaderKey + "\""))
            return closeAnd(refuse(QStringLiteral("that file exists and is not a trace; name a new file")));
        // The duplicate shares its file offset with fd, so the probe has moved it. Without the
        // seek, writing would start there and leave a gap of zero bytes at the front.
        if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
            return closeAnd(refuse(os::EnglishSystemErrorText(errno)));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const bool compress = file.endsWith(QLatin1String(".gz"));
    // "T" makes zlib write the text unchanged, without a gzip wrapper. From here on the gzFile
    // owns fd, and closing it also ends the lock.
    gzFile out = gzdopen(fd, compress ? "wb6" : "wbT");
    if (!out)
        return closeAnd(
            QStringLiteral("The trace %1 cannot be written: %2").arg(file, os::EnglishSystemErrorText(ENOMEM)));
    file_ = out;
    open_ = true;
    last_ = Clock::now();
    const QByteArray header = QByteArray("{\"") + HeaderKey + "\":" + QByteArray::number(FormatVersion)
        + ",\"program\":" + jsonString(program) + ",\"version\":" + QByteArray::number(version) + "}\n";
    writeText(header);
    // Pushes the header out of zlib's buffer at once, so a program killed before its first event
    // still leaves a file that reads as a trace.
    gzflush(out, Z_SYNC_FLUSH);
    flusher_ = std::thread([this] { flushLoop(); });
    return error_;
}

void TraceWriter::flushLoop()
{
    std::vector<Event> batch; // swapped with the queue: both keep their room
    std::unique_lock lock(mutex_);
    for (;;) {
        // Two waits: the first sleeps until something is queued, the second gathers events for up
        // to 250 ms. Only stop_ cuts the second one short.
        wake_.wait(lock, [this] { return stop_ || unflushed_; });
        // What comes meanwhile goes out with it.
        wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return stop_; });
        unflushed_ = false;
        batch.swap(pending_);
        // Read while mutex_ is held: if stop_ was set by then, the batch just taken is this
        // thread's last, and Finish writes whatever is queued later.
        const bool last = stop_;
        {
            // This lock ends with its block, before mutex_ is taken again. Holding it longer would
            // reverse the lock order and could deadlock with Write.
            std::lock_guard fileLock(fileMutex_);
            lock.unlock();
            writeEvents(batch);
        }
        if (last)
            return;
        lock.lock();
    }
}

void TraceWriter::writeEvents(std::vector<Event>& events)
{
    if (!events.empty() && file_ && error_.isEmpty()) {
        constexpr qsizetype chunk = 64 << 10;
        text_.clear(); // keeps its room: no allocation per batch
        for (const Event& e : events) {
            AppendEvent(text_, e);
            text_ += '\n';
            // Long batches go out in pieces of about 64 KiB, so text_ does not grow with the
            // length of the queue.
            if (text_.size() >= chunk) {
                writeText(text_);
                text_.clear();
            }
        }
        if (!text_.isEmpty())
            writeText(text_);
        if (file_ && error_.isEmpty())
            gzflush(static_cast<gzFile>(file_), Z_SYNC_FLUSH);
    }
    events.clear();
}

void TraceWriter::writeText(const QByteArray& text)
{
    // After the first error nothing more is written and error_ keeps the first reason, which
    // Finish returns.
    if (!file_ || !error_.isEmpty())
        return;
    if (gzwrite(static_cast<gzFile>(file_), text.constData(), unsigned(text.size())) != int(text.size())) {
        int code = 0;
        const char* what = gzerror(static_cast<gzFile>(file_), &code);
        error_ = QStringLiteral("The trace %1 could not be written completely: %2")
                     .arg(name_,
                          code == Z_ERRNO ? QString::fromLocal8Bit(std::strerror(errno)) : QString::fromLatin1(what));
    }
}

void TraceWriter::Write(Event e)
{
    // A pause counts as a call, but its ok stays true unless set, so it normally waits in the
    // queue.
    const bool urgent = e.kind == Event::Arrive || e.kind == Event::Remove || (e.IsCall() && !e.ok);
    std::unique_lock lock(mutex_);
    if (!open_)
        return;
    // The time is taken under mutex_, so the gaps follow the order of the queue. The first event
    // counts from Open, later ones from the event before.
    const Clock::time_point now = Clock::now();
    e.t = Micros(now - last_);
    last_ = now;
    pending_.push_back(std::move(e));
    if (urgent) {
        // In the file before the call returns, behind everything before it.
        std::vector<Event> batch;
        // Takes everything queued, not only this event. If unflushed_ was set, the flusher later
        // finds an empty batch and writes nothing for it.
        batch.swap(pending_);
        std::lock_guard fileLock(fileMutex_);
        lock.unlock();
        writeEvents(batch);
    } else if (!unflushed_) {
        unflushed_ = true;
        wake_.notify_all();
    }
}

QString TraceWriter::Finish()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    // Joined with no lock held, since the flusher needs both mutexes for its last batch.
    if (flusher_.joinable())
        flusher_.join();
    std::vector<Event> rest; // what came after the writer's thread took its last batch
    std::unique_lock lock(mutex_);
    // Cleared in the same locked step that takes the rest, so a Write either gets into this last
    // batch or returns without queuing.
    open_ = false;
    rest.swap(pending_);
    std::lock_guard fileLock(fileMutex_);
    lock.unlock();
    writeEvents(rest);
    if (file_) {
        if (gzclose(static_cast<gzFile>(file_)) != Z_OK && error_.isEmpty())
            error_ = QStringLiteral("The trace %1 could not be written completely").arg(name_);
        file_ = nullptr;
    }
    return error_;
}

} // namespace trace
